#ifndef BASE_TIMER_H_
#define BASE_TIMER_H_

#include <cstdint>

#include "base/callback.h"
#include "base/location.h"
#include "base/task_runner.h"
#include "base/time.h"
#include "base/weak_ptr.h"

namespace base {

namespace internal {

// Shared part of the timers: posts delayed tasks to a sequence (by default
// the current one when started) and ignores those that were superseded.
// Use a timer on one sequence only; destroying it stops it.
class TimerBase {
 public:
  TimerBase();
  virtual ~TimerBase();
  TimerBase(const TimerBase&) = delete;
  TimerBase& operator=(const TimerBase&) = delete;

  bool IsRunning() const { return running_; }
  TimeDelta GetCurrentDelay() const { return delay_; }
  void Stop();
  // Runs future tasks on this runner instead of the current default.
  void SetTaskRunner(scoped_refptr<SequencedTaskRunner> runner);

 protected:
  void Schedule(const Location& from_here, TimeDelta delay);
  virtual void OnFire() = 0;
  void MarkStopped() { running_ = false; }

 private:
  void Fire(uint64_t generation);

  scoped_refptr<SequencedTaskRunner> runner_;
  Location location_;
  TimeDelta delay_;
  uint64_t generation_ = 0;
  bool running_ = false;
  WeakPtrFactory<TimerBase> weak_factory_{this};
};

}  // namespace internal

// Runs a task once after a delay, unless stopped or restarted first.
class OneShotTimer : public internal::TimerBase {
 public:
  void Start(const Location& from_here, TimeDelta delay, OnceClosure task);
  template <typename Receiver>
  void Start(const Location& from_here, TimeDelta delay, Receiver* receiver,
             void (Receiver::*method)()) {
    Start(from_here, delay, OnceClosure([receiver, method] { (receiver->*method)(); }));
  }
  // Runs the pending task now and stops.
  void FireNow();

 private:
  void OnFire() override;
  OnceClosure task_;
};

// Runs a task every delay until stopped; the next run is scheduled before the
// task runs.
class RepeatingTimer : public internal::TimerBase {
 public:
  void Start(const Location& from_here, TimeDelta delay, RepeatingClosure task);
  template <typename Receiver>
  void Start(const Location& from_here, TimeDelta delay, Receiver* receiver,
             void (Receiver::*method)()) {
    Start(from_here, delay, RepeatingClosure([receiver, method] { (receiver->*method)(); }));
  }
  // Starts the delay over.
  void Reset();

 private:
  void OnFire() override;
  Location location_;
  RepeatingClosure task_;
};

}  // namespace base

#endif  // BASE_TIMER_H_
