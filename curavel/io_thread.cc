/*
 * Provides one process-wide worker thread, a start that takes effect once, and a bounded wait for
 * its queue. The thread object is created on first use, but StartIOThread has to run before it can
 * take work.
 */
#include "curavel/io_thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/no_destructor.h"
#include "crash/exception_handler.h"

namespace curavel {

base::Thread* GetIOThread() {
  // NoDestructor skips destruction at exit, when tasks may still be using the thread.
  static base::NoDestructor<base::Thread> thread("IO Thread");
  return thread.get();
}

void StartIOThread() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::Thread::Options options;
    options.init_hook = [] { crash::PrepareCurrentThread(); };
    GetIOThread()->StartWithOptions(std::move(options));
  });
}

scoped_refptr<base::SingleThreadTaskRunner> GetIOTaskRunner() {
  return GetIOThread()->task_runner();
}

bool IsIOThreadRunning() { return GetIOThread()->IsRunning(); }

bool WaitForIOThreadIdle(base::TimeDelta timeout) {
  scoped_refptr<base::SingleThreadTaskRunner> runner = GetIOTaskRunner();
  if (!runner) return false;
  // Waiting here would block the thread that must run the signalling task. True is returned with
  // later tasks possibly still queued.
  if (runner->BelongsToCurrentThread()) return true;
  struct Signal {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared ownership lets the task signal even after a timeout has made this function return.
  auto signal = std::make_shared<Signal>();
  if (!runner->PostTask(FROM_HERE, base::BindOnce([](std::shared_ptr<Signal> s) {
                          std::lock_guard<std::mutex> lock(s->mutex);
                          s->done = true;
                          s->cv.notify_all();
                        },
                                                  signal)))
    return false;
  std::unique_lock<std::mutex> lock(signal->mutex);
  // Testing `done` covers a task that finished before the wait began, as well as spurious wakeups.
  return signal->cv.wait_for(lock, std::chrono::microseconds(timeout.InMicroseconds()),
                             [&] { return signal->done; });
}

}  // namespace curavel
