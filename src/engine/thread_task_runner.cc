#include "src/engine/thread_task_runner.h"

#include <future>
#include <mutex>
#include <utility>

#include "base/location.h"
#include "base/task_runner.h"
#include "base/platform_thread.h"
#include "base/thread.h"
#include "src/engine/plugin_object.h"

namespace zel {
namespace {

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& Hook() {
  static std::function<void()> hook;
  return hook;
}

thread_local bool t_runner_thread = false;

}  // namespace

bool ThreadTaskRunner::OnAnyRunnerThread() { return t_runner_thread; }

void ThreadTaskRunner::SetThreadInitHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

ThreadTaskRunner::ThreadTaskRunner(std::string name)
    : name_(std::move(name)), thread_(std::make_unique<base::Thread>(name_)) {}

std::shared_ptr<ThreadTaskRunner> ThreadTaskRunner::Start(const std::string& name, std::function<void()> init) {
  std::shared_ptr<ThreadTaskRunner> runner(new ThreadTaskRunner(name));
  std::function<void()> common;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    common = Hook();
  }
  std::promise<std::thread::id> started;
  base::Thread::Options options(base::MessagePumpType::UI);
  options.init_hook = [&started, common = std::move(common), init = std::move(init)]() {
    t_runner_thread = true;
    if (common) common();
    if (init) init();
    started.set_value(std::this_thread::get_id());
  };
  runner->thread_->StartWithOptions(std::move(options));
  runner->thread_id_ = started.get_future().get();
  return runner;
}

bool ThreadTaskRunner::PostTask(Task task) {
  auto runner = thread_->task_runner();
  if (!runner || !task) return false;
  // Tasks here are plug-in code: one that throws is logged and dropped.
  return runner->PostTask(FROM_HERE, base::OnceClosure([task = std::move(task)]() {
    RunPluginCode("task on", base::PlatformThread::GetName(), task);
  }));
}

bool ThreadTaskRunner::IsOnCurrentThread() { return std::this_thread::get_id() == thread_id_; }

ThreadTaskRunner::~ThreadTaskRunner() {
  // A stopped thread's id can be handed to a new thread, so only a running
  // thread counts as this one.
  if (thread_->IsRunning() && IsOnCurrentThread()) {
    // The last reference went away on the thread itself, which cannot join
    // itself: let it finish on its own.
    thread_.release();
    return;
  }
  thread_->Stop();
}

void ThreadTaskRunner::Stop() {
  if (thread_ && !IsOnCurrentThread()) thread_->Stop();
}

}  // namespace zel
