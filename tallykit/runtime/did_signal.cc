#include "tallykit/runtime/did_signal.h"

namespace tallyer {

void DidSignal::AddObserver(std::function<void(uint64_t)> observer) {
  std::lock_guard lk(listeners_mu_);
  listeners_.push_back(std::move(observer));
}

void DidSignal::Notify(uint64_t id) {
  std::vector<std::function<void(bool)>> pending;
  {
    // The id is stored before this lock is taken, and waiters check it
    // under the same lock, so no waiter can miss it.
    std::lock_guard lk(mu_);
    pending.swap(pending_);
    cv_.notify_all();
  }
  for (auto& fn : pending) fn(true);
  std::lock_guard lk(listeners_mu_);
  for (auto& l : listeners_) l(id);
}

bool DidSignal::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_ || current_id_() != 0; });
  return current_id_() != 0;
}

void DidSignal::WhenRegistered(std::function<void(bool)> fn) {
  {
    std::lock_guard lk(mu_);
    if (current_id_() == 0 && !closed_) {
      pending_.push_back(std::move(fn));
      return;
    }
  }
  fn(current_id_() != 0);
}

void DidSignal::Close() {
  std::vector<std::function<void(bool)>> pending;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    pending.swap(pending_);
    cv_.notify_all();
  }
  for (auto& fn : pending) fn(false);
}

}  // namespace tallyer
