#ifndef BASE_WAITABLE_EVENT_H_
#define BASE_WAITABLE_EVENT_H_

#include <condition_variable>
#include <mutex>

#include "base/time.h"

namespace base {

// An event threads can wait for. A manual-reset event stays signalled until
// Reset(); an automatic one lets exactly one waiter through per Signal().
class WaitableEvent {
 public:
  enum class ResetPolicy { MANUAL, AUTOMATIC };
  enum class InitialState { SIGNALED, NOT_SIGNALED };

  WaitableEvent(ResetPolicy reset_policy = ResetPolicy::MANUAL,
                InitialState initial_state = InitialState::NOT_SIGNALED);
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Signal();
  void Reset();
  bool IsSignaled();
  void Wait();
  // False when the time ran out first.
  bool TimedWait(TimeDelta timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const bool manual_;
  bool signaled_;
};

}  // namespace base

#endif  // BASE_WAITABLE_EVENT_H_
