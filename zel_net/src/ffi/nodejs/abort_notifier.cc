/*
 * Implements abort waits with a generation counter, a first-in first-out list of waiters and one
 * stored notification, all under one mutex. A wait records the counter when it is made and joins
 * the list at its first pending poll. Abort raises the counter, marks and unlists the waiters, and
 * runs their wakers after unlocking.
 */
#include "zel_net/src/ffi/nodejs/abort_notifier.h"

#include <vector>

namespace zel_net {

AbortNotifier::Wait AbortNotifier::wait() {
  std::lock_guard l(mu_);
  return Wait(shared_from_this(), wake_all_count_);
}

AbortNotifier::Wait::~Wait() {
  if (!n_ || !w_ || done_) return;
  bool pass_on = false;
  {
    std::lock_guard l(n_->mu_);
    if (w_->woken)
      pass_on = w_->by_one;
    else
      n_->waiters_.remove(w_);
  }
  // A wake-one that this wait took but never used goes to the next one.
  if (pass_on) n_->wake_one();
}

zc::async::Poll<zc::async::Unit> AbortNotifier::Wait::poll(zc::async::Context& cx) {
  if (done_) return zc::async::Unit{};
  std::lock_guard l(n_->mu_);
  // The changed counter finishes even a wait that was never polled and so has no waiter in the
  // list.
  if (n_->wake_all_count_ != gen_ || (w_ && w_->woken)) {
    if (w_ && !w_->woken) n_->waiters_.remove(w_);
    done_ = true;
    return zc::async::Unit{};
  }
  if (!w_) {
    if (n_->slot_) {
      n_->slot_ = false;
      done_ = true;
      return zc::async::Unit{};
    }
    w_ = std::make_shared<Waiter>();
    n_->waiters_.push_back(w_);
  }
  w_->waker = cx.waker;
  return std::nullopt;
}

void AbortNotifier::abort() {
  std::vector<zc::async::Waker> wake;
  {
    std::lock_guard l(mu_);
    ++wake_all_count_;
    for (auto& w : waiters_) {
      w->woken = true;
      wake.push_back(w->waker);
    }
    waiters_.clear();
  }
  for (auto& w : wake) w.wake();
  // The list was just cleared, so unless a new wait joined in between, this sets slot_ for the
  // next one.
  wake_one();
}

void AbortNotifier::wake_one() {
  zc::async::Waker w;
  {
    std::lock_guard l(mu_);
    if (waiters_.empty()) {
      slot_ = true;
      return;
    }
    auto first = waiters_.front();
    waiters_.pop_front();
    first->woken = true;
    first->by_one = true;
    w = first->waker;
  }
  w.wake();
}

bool AbortNotifier::pending() const {
  std::lock_guard l(mu_);
  return slot_;
}

}  // namespace zel_net
