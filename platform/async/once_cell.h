// Run-once cells: the first caller runs the initialiser while later callers
// wait for it; a failed initialisation leaves the cell empty so that a later
// caller tries again. Once filled, the value never changes and is read
// without locks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>

#include "async/notify.h"
#include "async/task.h"

namespace zc::async {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  // `init` returns std::expected<T, E>.
  template <class F>
  auto get_or_try_init(F&& init) -> std::expected<const T*, typename decltype(init())::error_type> {
    using E = typename decltype(init())::error_type;
    if (auto* v = get()) return v;
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !running_; });
    if (auto* v = get()) return v;
    running_ = true;
    l.unlock();
    // Leaves the cell empty if `init` unwinds, and lets the next waiter try.
    struct Reset {
      OnceCell* c;
      ~Reset() {
        {
          std::lock_guard g(c->mu_);
          c->running_ = false;
        }
        c->cv_.notify_all();
      }
    } reset{this};
    auto r = init();
    if (!r) return std::unexpected<E>(std::move(r.error()));
    value_.emplace(std::move(*r));
    ready_.store(true, std::memory_order_release);
    return &*value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

// The same for initialisers that are futures; waiting callers do not block
// their threads.
template <class T>
class AsyncOnceCell {
 public:
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  // `make` returns a future whose output is std::expected<T, E>.
  template <class E, class F>
  Task<std::expected<const T*, E>> get_or_try_init(F make) {
    for (;;) {
      if (auto* v = get()) co_return v;
      auto wait = notify_.notified();
      bool mine = false;
      {
        std::lock_guard l(mu_);
        if (!running_) running_ = mine = true;
      }
      if (!mine) {
        co_await poll_fn<Unit>([&](Context& cx) -> Poll<Unit> {
          if (get()) return Unit{};
          // Checked and registered under the lock the runner takes to finish.
          std::lock_guard l(mu_);
          if (!running_) return Unit{};
          return wait.poll(cx);
        });
        continue;
      }
      struct Reset {
        AsyncOnceCell* c;
        ~Reset() {
          {
            std::lock_guard l(c->mu_);
            c->running_ = false;
          }
          c->notify_.notify_waiters();
        }
      } reset{this};
      std::expected<T, E> r = co_await make();
      if (!r) co_return std::unexpected<E>(std::move(r.error()));
      value_.emplace(std::move(*r));
      ready_.store(true, std::memory_order_release);
      co_return &*value_;
    }
  }

 private:
  std::mutex mu_;
  bool running_ = false;
  Notify notify_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

}  // namespace zc::async
