#ifndef TESTING_TASK_ENVIRONMENT_H_
#define TESTING_TASK_ENVIRONMENT_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/task_runner.h"
#include "base/time.h"

namespace base::test {

// A single-thread task runner driven by hand, with a clock of its own. Tasks
// run only inside RunUntilIdle / FastForwardBy / RunNextTask, on the calling
// thread, in order of due time and then posting order. Posting is safe from
// any thread. Time moves only when told to.
class ManualTaskRunner : public SingleThreadTaskRunner {
 public:
  ManualTaskRunner();
  ~ManualTaskRunner() override;

  bool PostDelayedTask(const Location& from_here, OnceClosure task,
                       TimeDelta delay) override;
  // True on the thread that made the runner and while one of its tasks runs.
  bool RunsTasksInCurrentSequence() const override;

  TimeTicks NowTicks() const;
  Time Now() const;

  // Runs every task that is due, including those they post, without moving
  // the clock.
  void RunUntilIdle();
  // Moves the clock forward by delta, running each task when its time comes.
  void FastForwardBy(TimeDelta delta);
  // Runs everything, moving the clock to each delayed task in turn.
  void FastForwardUntilNoTasksRemain();
  // Moves the clock without running anything.
  void AdvanceClock(TimeDelta delta);
  // Runs the first due task; false when none is due.
  bool RunNextTask();

  bool HasPendingTask() const;
  size_t GetPendingTaskCount() const;
  // Time until the next task is due (zero when one is due now); Max when
  // there is none.
  TimeDelta NextPendingTaskDelay() const;
  // Destroys every pending task unrun.
  void ClearPendingTasks();
  // From now on posts are refused, as by a stopped thread; pending tasks are
  // destroyed.
  void StopAcceptingTasks();

 private:
  struct Pending {
    TimeTicks due;
    uint64_t seq;
    OnceClosure task;
  };
  // Pops the first task due at or before limit, moving the clock to it.
  std::optional<OnceClosure> TakeDue(TimeTicks limit);
  void Run(OnceClosure task);

  mutable std::mutex mu_;
  std::vector<Pending> heap_;
  uint64_t next_seq_ = 0;
  TimeTicks now_ticks_;
  Time now_;
  bool accepting_ = true;
  std::thread::id owner_;
};

// Test fixture helper: a ManualTaskRunner as the thread's current default
// runner. With MOCK_TIME, Time::Now and TimeTicks::Now follow its clock
// process-wide while it lives (one such environment at a time).
class TaskEnvironment {
 public:
  enum class TimeSource { SYSTEM_TIME, MOCK_TIME };

  explicit TaskEnvironment(TimeSource time_source = TimeSource::MOCK_TIME);
  ~TaskEnvironment();
  TaskEnvironment(const TaskEnvironment&) = delete;
  TaskEnvironment& operator=(const TaskEnvironment&) = delete;

  const scoped_refptr<ManualTaskRunner>& runner() const { return runner_; }
  scoped_refptr<SingleThreadTaskRunner> GetMainThreadTaskRunner() const { return runner_; }

  void RunUntilIdle() { runner_->RunUntilIdle(); }
  void FastForwardBy(TimeDelta delta) { runner_->FastForwardBy(delta); }
  void FastForwardUntilNoTasksRemain() { runner_->FastForwardUntilNoTasksRemain(); }
  void AdvanceClock(TimeDelta delta) { runner_->AdvanceClock(delta); }
  TimeTicks NowTicks() const { return runner_->NowTicks(); }
  Time Now() const { return runner_->Now(); }

 private:
  scoped_refptr<ManualTaskRunner> runner_;
  std::optional<SingleThreadTaskRunner::CurrentDefaultHandle> handle_;
  std::optional<subtle::ScopedTimeClockOverrides> clock_;
};

}  // namespace base::test

#endif  // TESTING_TASK_ENVIRONMENT_H_
