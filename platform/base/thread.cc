#include "base/thread.h"

#include <atomic>

#include <condition_variable>

#include "base/logging.h"
#include "base/run_loop.h"
#include "base/task_loop.h"

namespace base {

Thread::Thread(std::string name) : name_(std::move(name)) {}

Thread::~Thread() { Stop(); }

bool Thread::Start() { return StartWithOptions(Options()); }

bool Thread::StartWithOptions(Options options) {
  std::lock_guard stop_lock(stop_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (running_) return false;
  }
  auto loop = std::make_unique<internal::TaskLoop>(options.message_pump_type);
  internal::TaskLoop* raw = loop.get();

  std::mutex started_mutex;
  std::condition_variable started_cv;
  bool started = false;
  PlatformThreadId id = 0;
  std::thread t([this, raw, hook = std::move(options.init_hook), &started_mutex,
                 &started_cv, &started, &id]() mutable {
    PlatformThread::SetName(name_);
    raw->BindToCurrentThread();
    {
      // Notified under the lock: the starter destroys the condition
      // variable as soon as it sees the flag.
      std::lock_guard lock(started_mutex);
      id = PlatformThread::CurrentId();
      started = true;
      started_cv.notify_one();
    }
    ThreadMain(raw, std::move(hook));
  });
  {
    std::unique_lock lock(started_mutex);
    started_cv.wait(lock, [&] { return started; });
  }
  std::lock_guard lock(mutex_);
  thread_ = std::move(t);
  loop_ = std::move(loop);
  runner_ = raw->task_runner();
  id_ = id;
  running_ = true;
  return true;
}

namespace {
std::atomic<void (*)()> g_process_start_hook{nullptr};
}  // namespace

void Thread::SetProcessStartHook(void (*hook)()) { g_process_start_hook.store(hook); }

void Thread::ThreadMain(internal::TaskLoop* loop, std::function<void()> init_hook) {
  if (auto hook = g_process_start_hook.load()) hook();
  if (init_hook) init_hook();
  Init();
  {
    RunLoop run_loop;
    run_loop.Run(FROM_HERE);
  }
  // Tasks that were taken while the loop was finding itself idle still run.
  loop->Shutdown(true);
  CleanUp();
  loop->UnbindFromCurrentThread();
}

void Thread::Stop() {
  std::lock_guard stop_lock(stop_mutex_);
  scoped_refptr<SingleThreadTaskRunner> runner;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    runner = runner_;
  }
  CHECK(!runner->BelongsToCurrentThread()) << "a thread cannot stop itself";
  // The quit request is a task like any other, so everything posted before
  // it runs first; quitting when idle also runs what those tasks post.
  runner->PostTask(FROM_HERE, OnceClosure([] {
    internal::TaskLoop::Current()->OutermostRunLoop()->QuitWhenIdle();
  }));
  thread_.join();
  std::lock_guard lock(mutex_);
  runner_ = nullptr;
  id_ = 0;
  running_ = false;
}

bool Thread::IsRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

scoped_refptr<SingleThreadTaskRunner> Thread::task_runner() const {
  std::lock_guard lock(mutex_);
  return runner_;
}

asio::io_context& Thread::io_context() {
  std::lock_guard lock(mutex_);
  CHECK(loop_) << "thread " << name_ << " was never started";
  return loop_->io_context();
}

PlatformThreadId Thread::GetThreadId() const {
  std::lock_guard lock(mutex_);
  return id_;
}

}  // namespace base
