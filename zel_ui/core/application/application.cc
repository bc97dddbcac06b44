#include "zel_ui/core/application/application.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include "zel_ui/core/log/log.h"

namespace zel_ui {
namespace {

thread_local std::shared_ptr<TaskRunner> g_current_runner;
thread_local RunLoop* g_current_loop = nullptr;

std::mutex& GlobalLock() {
  static std::mutex lock;
  return lock;
}
Application* g_application = nullptr;
std::shared_ptr<TaskRunner>& UIRunner() {
  static auto* runner = new std::shared_ptr<TaskRunner>();
  return *runner;
}

}  // namespace

AtExitManager::~AtExitManager() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard<std::mutex> hold(lock_);
    callbacks.swap(callbacks_);
  }
  for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it) (*it)();
}

void AtExitManager::RegisterCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> hold(lock_);
  if (callback) callbacks_.push_back(std::move(callback));
}

TaskRunner::TaskRunner(asio::io_context* context) : context_(context), thread_(std::this_thread::get_id()) {}

bool TaskRunner::PostTask(std::function<void()> task) {
  asio::io_context* context = context_.load();
  if (!task || !context) return false;
  asio::post(*context, std::move(task));
  return true;
}

bool TaskRunner::BelongsToCurrentThread() const { return std::this_thread::get_id() == thread_; }

std::shared_ptr<TaskRunner> TaskRunner::GetCurrentDefault() { return g_current_runner; }

TaskExecutor::TaskExecutor() : runner_(std::make_shared<TaskRunner>(&context_)) {
  previous_ = g_current_runner;
  g_current_runner = runner_;
}

TaskExecutor::~TaskExecutor() {
  // Later posts are dropped; the loop's pending work goes with it.
  runner_->context_ = nullptr;
  if (g_current_runner == runner_) g_current_runner = previous_;
}

RunLoop::RunLoop() {
  auto runner = g_current_runner;
  context_ = runner ? runner->context_.load() : nullptr;
}

RunLoop::~RunLoop() = default;

RunLoop* RunLoop::Current() { return g_current_loop; }

void RunLoop::Run() {
  if (!context_) return;
  outer_ = g_current_loop;
  g_current_loop = this;
  auto guard = asio::make_work_guard(*context_);
  context_->restart();
  while (!quit_) {
    if (quit_when_idle_) {
      while (!quit_ && context_->poll_one() > 0) {
      }
      break;
    }
    context_->run_one();
    if (context_->stopped()) context_->restart();
  }
  g_current_loop = outer_;
}

void RunLoop::QuitWhenIdle() {
  quit_when_idle_ = true;
  // Wakes a loop that waits for work.
  if (context_) asio::post(*context_, [] {});
}

void RunLoop::Quit() {
  quit_ = true;
  if (context_) asio::post(*context_, [] {});
}

Application::Application()
    : at_exit_(std::make_unique<AtExitManager>()), executor_(std::make_unique<TaskExecutor>()) {
  {
    std::lock_guard<std::mutex> hold(GlobalLock());
    if (g_application) return;
    g_application = this;
    registered_ = true;
    UIRunner() = TaskRunner::GetCurrentDefault();
  }
  // Logging to standard error until the file log takes over.
  SetLogSink(nullptr);
}

Application::~Application() {
  if (registered_) {
    std::lock_guard<std::mutex> hold(GlobalLock());
    g_application = nullptr;
  }
  executor_.reset();
  at_exit_.reset();
}

int Application::Exec() {
  {
    std::lock_guard<std::mutex> hold(GlobalLock());
    if (!g_application) return 1;
  }
  RunLoop loop;
  loop.Run();
  return 0;
}

void Application::QuitWhenIdle() {
  if (RunLoop* loop = RunLoop::Current()) loop->QuitWhenIdle();
}

Application* Application::GetRegistered() {
  std::lock_guard<std::mutex> hold(GlobalLock());
  return g_application;
}

bool Application::PostUITask(std::function<void()> task) {
  std::shared_ptr<TaskRunner> runner;
  {
    std::lock_guard<std::mutex> hold(GlobalLock());
    runner = UIRunner();
  }
  return runner && runner->PostTask(std::move(task));
}

bool Application::IsUIThread() {
  auto current = TaskRunner::GetCurrentDefault();
  if (!current) return false;
  std::lock_guard<std::mutex> hold(GlobalLock());
  return current == UIRunner();
}

std::shared_ptr<TaskRunner> Application::GetUITaskRunner() {
  std::lock_guard<std::mutex> hold(GlobalLock());
  return UIRunner();
}

}  // namespace zel_ui
