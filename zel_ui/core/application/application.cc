/*
 * Sets up the UI thread and lets other threads reach it. The first application registers itself,
 * stores its thread's task runner and prepares the command line and logging; Exec then runs that
 * thread's loop until a quit request. Posting and thread checks go through the stored runner, not
 * the application object. One lock guards both the registered pointer and the runner, and it is
 * not held while tasks run.
 */
#include "zel_ui/core/application/application.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/run_loop.h"

namespace zel_ui {
namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

Application* g_application = nullptr;

scoped_refptr<base::SingleThreadTaskRunner>& UIRunner() {
  // The holder is allocated and not freed, so no destructor takes the runner away from threads
  // still posting at process exit.
  static auto* runner = new scoped_refptr<base::SingleThreadTaskRunner>();
  return *runner;
}

// The process's own arguments, as main received them.
void InitCommandLineFromProcess() {
  // Arguments set earlier, for instance by main, are kept.
  if (base::CommandLine::InitializedForCurrentProcess()) return;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    // Each argument ends in a NUL: "app", NUL, "--x", NUL is cut at 3 and 7, and start then
    // reaches the size 8, so no empty argument is added at the end.
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> argv;
  // These pointers lead into args, which must not change until Init has returned.
  for (const auto& a : args) argv.push_back(a.c_str());
  base::CommandLine::Init(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

Application::Application()
    : at_exit_(std::make_unique<base::AtExitManager>()),
      executor_(std::make_unique<base::SingleThreadTaskExecutor>(base::MessagePumpType::UI)) {
  {
    std::lock_guard<std::mutex> hold(Lock());
    // A second application keeps its executor but is not registered.
    if (g_application) return;
    g_application = this;
    registered_ = true;
  }
  InitCommandLineFromProcess();
  // Called after the block above has released the lock, because SetUITaskRunner takes the same
  // non-recursive one.
  SetUITaskRunner(base::SingleThreadTaskRunner::GetCurrentDefault());
  // Standard error only; the file log comes later.
  logging::LoggingSettings settings;
  settings.logging_dest = logging::LOG_TO_STDERR;
  logging::InitLogging(settings);
}

Application::~Application() {
  if (registered_) {
    std::lock_guard<std::mutex> hold(Lock());
    g_application = nullptr;
  }
  // The executor goes first, so exit callbacks run once the loop is gone.
  executor_.reset();
  at_exit_.reset();
}

int Application::Exec() {
  {
    std::lock_guard<std::mutex> hold(Lock());
    // Only checked under the lock; holding it during Run would block the first task that posts.
    if (!g_application) return 1;
  }
  auto loop = std::make_unique<base::RunLoop>();
  loop->Run(FROM_HERE);
  loop.reset();
  return 0;
}

void Application::QuitWhenIdle() { base::RunLoop::QuitCurrentWhenIdleDeprecated(); }

Application* Application::GetRegistered() {
  std::lock_guard<std::mutex> hold(Lock());
  return g_application;
}

void SetUITaskRunner(scoped_refptr<base::SingleThreadTaskRunner> runner) {
  std::lock_guard<std::mutex> hold(Lock());
  UIRunner() = std::move(runner);
}

bool PostUITask(const base::Location& from_here, base::OnceClosure task) {
  // Works on its own reference, so the lock is free again before posting.
  scoped_refptr<base::SingleThreadTaskRunner> runner = GetUITaskRunner();
  if (!runner) return false;
  return runner->PostTask(from_here, std::move(task));
}

bool IsUIThread() {
  // Asked first because a thread without a loop has no default runner to fetch.
  if (!base::SingleThreadTaskRunner::HasCurrentDefault()) return false;
  const auto& current = base::SingleThreadTaskRunner::GetCurrentDefault();
  std::lock_guard<std::mutex> hold(Lock());
  return current && current == UIRunner();
}

scoped_refptr<base::SingleThreadTaskRunner> GetUITaskRunner() {
  std::lock_guard<std::mutex> hold(Lock());
  return UIRunner();
}

}  // namespace zel_ui
