#ifndef BASE_TASK_LOOP_H_
#define BASE_TASK_LOOP_H_

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "base/message_pump_type.h"
#include "base/task_runner.h"

namespace base {

class RunLoop;

namespace internal {

struct LoopShared;

// The loop of one thread: an asio io_context that runs posted tasks in FIFO
// order, delayed tasks in order of due time (posting order for equal times),
// and whatever asio work the thread's code puts on it. Created anywhere,
// bound to and run on exactly one thread.
class TaskLoop {
 public:
  explicit TaskLoop(MessagePumpType type);
  ~TaskLoop();
  TaskLoop(const TaskLoop&) = delete;
  TaskLoop& operator=(const TaskLoop&) = delete;

  // Makes this the calling thread's loop and its runner the thread's default.
  void BindToCurrentThread();
  // On the bound thread, once it no longer runs the loop.
  void UnbindFromCurrentThread();
  static TaskLoop* Current();

  asio::io_context& io_context() { return io_; }
  const scoped_refptr<SingleThreadTaskRunner>& task_runner() const { return runner_; }
  MessagePumpType type() const { return type_; }

  // No immediate task is waiting.
  bool IsIdle() const;
  // The innermost run loop was told to quit (not when idle).
  bool QuitRequested() const;

  // Runs one handler, blocking until there is one.
  void RunOne();
  // Wakes a blocked RunOne from any thread.
  void Wake();

  // The run loops active on this thread, outermost first.
  void PushRunLoop(RunLoop* run_loop) { run_loops_.push_back(run_loop); }
  void PopRunLoop() { run_loops_.pop_back(); }
  RunLoop* InnermostRunLoop() const {
    return run_loops_.empty() ? nullptr : run_loops_.back();
  }
  RunLoop* OutermostRunLoop() const {
    return run_loops_.empty() ? nullptr : run_loops_.front();
  }

  // Refuses new tasks and drops delayed ones. With run_accepted, the
  // immediate tasks already taken still run, in order; otherwise they are
  // destroyed unrun.
  void Shutdown(bool run_accepted);

 private:
  friend struct LoopShared;
  void ScheduleDelayed();

  MessagePumpType type_;
  // No concurrency hint of one: that keeps a thread's own posts private
  // until its handler returns, which would starve nested run loops.
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  // Made on first delayed task: until a thread uses timers or descriptors,
  // asio waits on a condition variable, which wakes faster than epoll.
  std::optional<asio::steady_timer> timer_;
  std::shared_ptr<LoopShared> shared_;
  scoped_refptr<SingleThreadTaskRunner> runner_;
  std::vector<RunLoop*> run_loops_;
  std::optional<SingleThreadTaskRunner::CurrentDefaultHandle> default_handle_;
  TaskLoop* previous_current_ = nullptr;
  bool bound_ = false;
  bool shut_down_ = false;
};

}  // namespace internal
}  // namespace base

#endif  // BASE_TASK_LOOP_H_
