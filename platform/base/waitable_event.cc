/*
 * Blocks threads until a signal arrives, using a flag guarded by a mutex and a condition variable.
 * The flag remembers a signal given before anyone waits, but it does not count: two signals with
 * no wait between them release one waiter of an automatic event.
 */
#include "base/waitable_event.h"

namespace base {

WaitableEvent::WaitableEvent(ResetPolicy reset_policy, InitialState initial_state)
    : manual_(reset_policy == ResetPolicy::MANUAL),
      signaled_(initial_state == InitialState::SIGNALED) {}

void WaitableEvent::Signal() {
  std::lock_guard lock(mu_);
  signaled_ = true;
  if (manual_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void WaitableEvent::Reset() {
  std::lock_guard lock(mu_);
  signaled_ = false;
}

bool WaitableEvent::IsSignaled() {
  std::lock_guard lock(mu_);
  bool was = signaled_;
  // Asking consumes an automatic event's signal, just as a wait does.
  if (!manual_) signaled_ = false;
  return was;
}

void WaitableEvent::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return signaled_; });
  if (!manual_) signaled_ = false;
}

bool WaitableEvent::TimedWait(TimeDelta timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout.ToChrono(), [this] { return signaled_; }))
    return false;
  if (!manual_) signaled_ = false;
  return true;
}

}  // namespace base
