// The notifier behind an AbortSignal: abort wakes every wait registered at
// that moment (and every wait made before it but not yet polled), then wakes
// the oldest wait still registered or, when none, stores one notification
// for the next wait that is polled.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "async/future.h"

namespace zel_net {

class AbortNotifier : public std::enable_shared_from_this<AbortNotifier> {
 public:
  struct Waiter {
    zc::async::Waker waker;
    bool woken = false;
    bool by_one = false;
  };

  class Wait {
   public:
    using Output = zc::async::Unit;
    Wait(std::shared_ptr<AbortNotifier> n, std::uint64_t gen) : n_(std::move(n)), gen_(gen) {}
    Wait(Wait&& o) noexcept : n_(std::move(o.n_)), gen_(o.gen_), w_(std::move(o.w_)), done_(o.done_) {}
    Wait& operator=(Wait&&) = delete;
    ~Wait();
    zc::async::Poll<zc::async::Unit> poll(zc::async::Context& cx);

   private:
    std::shared_ptr<AbortNotifier> n_;
    std::uint64_t gen_;
    std::shared_ptr<Waiter> w_;
    bool done_ = false;
  };

  static std::shared_ptr<AbortNotifier> create() { return std::make_shared<AbortNotifier>(); }
  Wait wait();
  void abort();
  bool pending() const;

 private:
  void wake_one();
  mutable std::mutex mu_;
  std::list<std::shared_ptr<Waiter>> waiters_;
  bool slot_ = false;
  std::uint64_t wake_all_count_ = 0;
};

}  // namespace zel_net
