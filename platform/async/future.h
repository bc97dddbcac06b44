// Poll-based futures: a future does nothing until it is polled, and dropping
// it cancels whatever it was doing.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zc::async {

// The output of futures that produce no value.
using Unit = std::monostate;

// Pending is an empty optional.
template <class T>
using Poll = std::optional<T>;

// Something that a waker can reschedule.
class Wakeable {
 public:
  virtual ~Wakeable() = default;
  virtual void wake() = 0;
};

// Copyable handle that reschedules the task that registered it.
class Waker {
 public:
  Waker() = default;
  explicit Waker(std::shared_ptr<Wakeable> target) : target_(std::move(target)) {}
  void wake() const {
    if (target_) target_->wake();
  }
  bool will_wake(const Waker& other) const { return target_ == other.target_; }
  explicit operator bool() const { return target_ != nullptr; }

 private:
  std::shared_ptr<Wakeable> target_;
};

// What a poll gets: the waker of the task that polls.
struct Context {
  Waker waker;
};

template <class F>
concept Future = std::move_constructible<F> && requires(F& f, Context& cx) {
  typename F::Output;
  { f.poll(cx) } -> std::same_as<Poll<typename F::Output>>;
};

template <Future F>
using OutputOf = typename F::Output;

// A future from a function `Poll<T>(Context&)`.
template <class T, class Fn>
class PollFn {
 public:
  using Output = T;
  explicit PollFn(Fn fn) : fn_(std::move(fn)) {}
  Poll<T> poll(Context& cx) { return fn_(cx); }

 private:
  Fn fn_;
};

template <class T, class Fn>
PollFn<T, std::decay_t<Fn>> poll_fn(Fn&& fn) {
  return PollFn<T, std::decay_t<Fn>>(std::forward<Fn>(fn));
}

// A future that is ready at once with a value.
template <class T>
class Ready {
 public:
  using Output = T;
  explicit Ready(T value) : value_(std::move(value)) {}
  Poll<T> poll(Context&) { return std::move(value_); }

 private:
  std::optional<T> value_;
};

// Cooperative budget: a task that keeps finding work ready yields after a
// while so that the other tasks of its thread get their turn.
namespace coop {
inline constexpr int kBudget = 128;
void reset_budget();
// False (and the task is woken again at once) when the budget is used up.
bool poll_proceed(Context& cx);
}  // namespace coop

}  // namespace zc::async
