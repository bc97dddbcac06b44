#ifndef BASE_RUN_LOOP_H_
#define BASE_RUN_LOOP_H_

#include <atomic>
#include <memory>

#include "base/callback.h"
#include "base/location.h"
#include "base/task_runner.h"

namespace base {

namespace internal {
class TaskLoop;
}

// Runs the calling thread's loop until told to quit. Made and run on a thread
// that has a loop (a base::Thread, or one with a SingleThreadTaskExecutor).
// Run loops nest: a loop run from inside a task runs the same queue.
class RunLoop {
 public:
  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Returns at once when Quit was called before.
  void Run();
  void Run(const Location& location);
  // Runs the tasks that are ready and those they post, then returns.
  void RunUntilIdle();

  // Both may be called from any thread. Quit ends Run after the current task;
  // QuitWhenIdle lets every ready task (and tasks they post) run first.
  void Quit();
  void QuitWhenIdle();
  // Closures for the above; safe to run after the RunLoop is gone.
  RepeatingClosure QuitClosure();
  RepeatingClosure QuitWhenIdleClosure();

  bool AnyQuitCalled() const;
  bool quit_requested() const { return state_->quit.load(std::memory_order_acquire); }

  static bool IsRunningOnCurrentThread();
  // QuitWhenIdle on the innermost run loop running on the calling thread.
  static void QuitCurrentWhenIdleDeprecated();
  static void QuitCurrentDeprecated();

 private:
  struct State {
    std::atomic<bool> quit{false};
    std::atomic<bool> quit_when_idle{false};
  };
  static void QuitState(const std::shared_ptr<State>& state,
                        const scoped_refptr<SingleThreadTaskRunner>& runner,
                        bool when_idle);

  internal::TaskLoop* loop_;
  scoped_refptr<SingleThreadTaskRunner> runner_;
  std::shared_ptr<State> state_;
  bool running_ = false;
};

}  // namespace base

#endif  // BASE_RUN_LOOP_H_
