#ifndef BASE_THREAD_H_
#define BASE_THREAD_H_

#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/message_pump_type.h"
#include "base/platform_thread.h"
#include "base/task_runner.h"

namespace base {

namespace internal {
class TaskLoop;
}

// A named thread running a task loop. Tasks run one after another in posting
// order. Stop() lets every task already posted (and those they post) run, then
// ends the loop and joins the thread; delayed tasks not yet due are dropped.
// A subclass that overrides Init or CleanUp calls Stop() in its own
// destructor, before its members go.
class Thread {
 public:
  struct Options {
    Options() = default;
    explicit Options(MessagePumpType type) : message_pump_type(type) {}

    MessagePumpType message_pump_type = MessagePumpType::DEFAULT;
    // Runs on the new thread before its first task, e.g. per-thread set-up.
    std::function<void()> init_hook;
  };

  explicit Thread(std::string name);
  // Stops the thread.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread; returns once its loop takes tasks. False when it is
  // already running.
  bool Start();
  bool StartWithOptions(Options options);

  // Drains, ends and joins. No effect when not running. Not on the thread
  // itself.
  void Stop();

  bool IsRunning() const;

  // Runs on every thread a Thread starts, before its own init hook (e.g. the
  // crash handler's per-thread set-up). Set it before starting threads.
  static void SetProcessStartHook(void (*hook)());

  // Null before Start and after Stop. Safe from any thread.
  scoped_refptr<SingleThreadTaskRunner> task_runner() const;

  // The thread's loop, for sockets, descriptors and timers; valid from Start
  // until the Thread object is destroyed or started again.
  asio::io_context& io_context();

  const std::string& thread_name() const { return name_; }
  // The thread's id while running, 0 otherwise.
  PlatformThreadId GetThreadId() const;

 protected:
  // Run on the thread: before the first task and after the last one.
  virtual void Init() {}
  virtual void CleanUp() {}

 private:
  void ThreadMain(internal::TaskLoop* loop, std::function<void()> init_hook);

  const std::string name_;
  mutable std::mutex mutex_;
  std::mutex stop_mutex_;
  std::thread thread_;
  std::unique_ptr<internal::TaskLoop> loop_;
  scoped_refptr<SingleThreadTaskRunner> runner_;
  PlatformThreadId id_ = 0;
  bool running_ = false;
};

}  // namespace base

#endif  // BASE_THREAD_H_
