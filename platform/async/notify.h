// Notify: wakes waiting tasks. notify_one hands one permit to the oldest
// waiter, or keeps it for the next one when nobody waits; notify_waiters
// wakes everybody waiting right now and keeps nothing.
#pragma once

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "async/future.h"

namespace zc::async {

class Notify {
  struct Waiter {
    Waker waker;
    bool notified = false;
    bool by_one = false;
  };
  struct State {
    std::mutex mu;
    bool permit = false;
    std::list<std::shared_ptr<Waiter>> waiters;
  };

 public:
  Notify() : s_(std::make_shared<State>()) {}

  void notify_one() const { notify_one(s_); }

  void notify_waiters() const {
    std::vector<Waker> wake;
    {
      std::lock_guard l(s_->mu);
      for (auto& w : s_->waiters) {
        w->notified = true;
        wake.push_back(w->waker);
      }
      s_->waiters.clear();
    }
    for (auto& w : wake) w.wake();
  }

  class Notified {
   public:
    using Output = Unit;
    explicit Notified(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Notified(Notified&&) noexcept = default;
    ~Notified() {
      if (!s_ || !waiter_ || done_) return;
      bool pass_on = false;
      {
        std::lock_guard l(s_->mu);
        if (waiter_->notified) {
          pass_on = waiter_->by_one;
        } else {
          s_->waiters.remove(waiter_);
        }
      }
      // A permit that this waiter got but never used goes to the next one.
      if (pass_on) notify_one(s_);
    }
    Poll<Unit> poll(Context& cx) {
      if (done_) return Unit{};
      std::lock_guard l(s_->mu);
      if (!waiter_) {
        if (s_->permit) {
          s_->permit = false;
          done_ = true;
          return Unit{};
        }
        waiter_ = std::make_shared<Waiter>();
        waiter_->waker = cx.waker;
        s_->waiters.push_back(waiter_);
        return std::nullopt;
      }
      if (waiter_->notified) {
        done_ = true;
        return Unit{};
      }
      waiter_->waker = cx.waker;
      return std::nullopt;
    }

   private:
    std::shared_ptr<State> s_;
    std::shared_ptr<Waiter> waiter_;
    bool done_ = false;
  };

  // Registers at its first poll.
  Notified notified() const { return Notified(s_); }

 private:
  static void notify_one(const std::shared_ptr<State>& s) {
    Waker w;
    {
      std::lock_guard l(s->mu);
      if (s->waiters.empty()) {
        s->permit = true;
        return;
      }
      auto first = s->waiters.front();
      s->waiters.pop_front();
      first->notified = true;
      first->by_one = true;
      w = first->waker;
    }
    w.wake();
  }
  std::shared_ptr<State> s_;
};

}  // namespace zc::async
