/*
 * Builds stoppable, restartable timers from delayed tasks on a sequenced runner. Schedule posts
 * Fire with a generation number; Stop and a later Schedule raise the number, so a Fire posted
 * earlier finds a mismatch and returns without calling OnFire. Superseded tasks therefore stay
 * queued and expire harmlessly.
 */
#include "base/timer.h"

#include "base/bind.h"
#include "base/logging.h"

namespace base {
namespace internal {

TimerBase::TimerBase() = default;
TimerBase::~TimerBase() = default;

void TimerBase::Stop() {
  running_ = false;
  ++generation_;
}

void TimerBase::SetTaskRunner(scoped_refptr<SequencedTaskRunner> runner) {
  runner_ = std::move(runner);
}

void TimerBase::Schedule(const Location& from_here, TimeDelta delay) {
  if (!runner_) runner_ = SequencedTaskRunner::GetCurrentDefault();
  CHECK(runner_) << "a timer needs a task runner";
  location_ = from_here;
  delay_ = delay;
  running_ = true;
  uint64_t generation = ++generation_;
  runner_->PostDelayedTask(
      from_here, BindOnce(&TimerBase::Fire, weak_factory_.GetWeakPtr(), generation),
      delay);
}

void TimerBase::Fire(uint64_t generation) {
  if (generation != generation_ || !running_) return;
  OnFire();
}

}  // namespace internal

void OneShotTimer::Start(const Location& from_here, TimeDelta delay, OnceClosure task) {
  task_ = std::move(task);
  Schedule(from_here, delay);
}

void OneShotTimer::FireNow() {
  if (!IsRunning()) return;
  // Stopping first makes the queued Fire stale, so the task cannot run a second time.
  Stop();
  OnceClosure task = std::move(task_);
  std::move(task).Run();
}

void OneShotTimer::OnFire() {
  MarkStopped();
  OnceClosure task = std::move(task_);
  // The task may destroy or restart the timer; nothing here runs after it.
  std::move(task).Run();
}

void RepeatingTimer::Start(const Location& from_here, TimeDelta delay,
                           RepeatingClosure task) {
  location_ = from_here;
  task_ = std::move(task);
  Schedule(from_here, delay);
}

void RepeatingTimer::Reset() {
  // Stop() leaves task_ in place, so this also restarts a stopped timer; before the first Start it
  // does nothing.
  if (task_) Schedule(location_, GetCurrentDelay());
}

void RepeatingTimer::OnFire() {
  // Scheduling before running lets the task cancel the next run with Stop().
  Schedule(location_, GetCurrentDelay());
  RepeatingClosure task = task_;  // survives the timer being destroyed by it
  task.Run();
}

}  // namespace base
