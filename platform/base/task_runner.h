#ifndef BASE_TASK_RUNNER_H_
#define BASE_TASK_RUNNER_H_

#include <memory>
#include <utility>

#include "base/bind.h"
#include "base/callback.h"
#include "base/location.h"
#include "base/ref_counted.h"
#include "base/time.h"

namespace base {

class SequencedTaskRunner;

// Something that runs posted tasks. Posting is safe from any thread; a false
// answer means the task was not taken (it is destroyed, never run).
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;

  bool PostTask(const Location& from_here, OnceClosure task) {
    return PostDelayedTask(from_here, std::move(task), TimeDelta());
  }
  virtual bool PostDelayedTask(const Location& from_here, OnceClosure task,
                               TimeDelta delay) = 0;

  // Whether a task running now on the calling thread belongs to this runner.
  virtual bool RunsTasksInCurrentSequence() const = 0;

  // Runs task here, then reply on the calling thread's current default
  // runner (which must exist). When task is not run, neither is reply.
  bool PostTaskAndReply(const Location& from_here, OnceClosure task,
                        OnceClosure reply);

  // As above, handing task's result to reply.
  template <typename TaskReturn, typename ReplyArg>
  bool PostTaskAndReplyWithResult(const Location& from_here,
                                  OnceCallback<TaskReturn()> task,
                                  OnceCallback<void(ReplyArg)> reply);
};

class SequencedTaskRunner : public TaskRunner {
 public:
  // The runner of the task running on this thread, or null on a thread that
  // has none.
  static const scoped_refptr<SequencedTaskRunner>& GetCurrentDefault();
  static bool HasCurrentDefault();

  // Destroys the object in a task of this runner.
  template <typename T>
  bool DeleteSoon(const Location& from_here, std::unique_ptr<T> object) {
    return PostTask(from_here,
                    OnceClosure([o = std::move(object)]() mutable { o.reset(); }));
  }

  // Makes runner the calling thread's current default while alive.
  class CurrentDefaultHandle {
   public:
    explicit CurrentDefaultHandle(scoped_refptr<SequencedTaskRunner> runner);
    ~CurrentDefaultHandle();
    CurrentDefaultHandle(const CurrentDefaultHandle&) = delete;
    CurrentDefaultHandle& operator=(const CurrentDefaultHandle&) = delete;

   private:
    scoped_refptr<SequencedTaskRunner> previous_;
  };
};

class SingleThreadTaskRunner : public SequencedTaskRunner {
 public:
  bool BelongsToCurrentThread() const { return RunsTasksInCurrentSequence(); }

  // The calling thread's default runner, or null when it has none.
  static const scoped_refptr<SingleThreadTaskRunner>& GetCurrentDefault();
  static bool HasCurrentDefault();

  // Makes runner the calling thread's current default (for both this class
  // and SequencedTaskRunner) while alive; handles nest.
  class CurrentDefaultHandle {
   public:
    explicit CurrentDefaultHandle(scoped_refptr<SingleThreadTaskRunner> runner);
    ~CurrentDefaultHandle();
    CurrentDefaultHandle(const CurrentDefaultHandle&) = delete;
    CurrentDefaultHandle& operator=(const CurrentDefaultHandle&) = delete;

   private:
    scoped_refptr<SingleThreadTaskRunner> previous_;
    SequencedTaskRunner::CurrentDefaultHandle sequenced_;
  };
};

namespace internal {
// The runner a reply goes to; CHECKs that the calling thread has one.
scoped_refptr<SequencedTaskRunner> ReplyRunnerForCurrentThread();
}  // namespace internal

template <typename TaskReturn, typename ReplyArg>
bool TaskRunner::PostTaskAndReplyWithResult(const Location& from_here,
                                            OnceCallback<TaskReturn()> task,
                                            OnceCallback<void(ReplyArg)> reply) {
  scoped_refptr<SequencedTaskRunner> origin =
      internal::ReplyRunnerForCurrentThread();
  return PostTask(
      from_here,
      OnceClosure([from_here, origin = std::move(origin), task = std::move(task),
                   reply = std::move(reply)]() mutable {
        TaskReturn result = std::move(task).Run();
        origin->PostTask(from_here,
                         BindOnce(std::move(reply), std::move(result)));
      }));
}

// Free form of TaskRunner::PostTaskAndReplyWithResult.
template <typename TaskReturn, typename ReplyArg>
bool PostTaskAndReplyWithResult(TaskRunner* runner, const Location& from_here,
                                OnceCallback<TaskReturn()> task,
                                OnceCallback<void(ReplyArg)> reply) {
  return runner->PostTaskAndReplyWithResult(from_here, std::move(task),
                                            std::move(reply));
}

}  // namespace base

#endif  // BASE_TASK_RUNNER_H_
