#ifndef BASE_CALLBACK_H_
#define BASE_CALLBACK_H_

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/logging.h"

namespace base {

template <typename Signature>
class OnceCallback;
template <typename Signature>
class RepeatingCallback;

namespace internal {
template <typename T>
struct IsCallback : std::false_type {};
template <typename S>
struct IsCallback<OnceCallback<S>> : std::true_type {};
template <typename S>
struct IsCallback<RepeatingCallback<S>> : std::true_type {};
}  // namespace internal

// A callable that runs at most once: Run() consumes it, and it may own
// move-only state. Run it as std::move(cb).Run(args...).
template <typename R, typename... Args>
class OnceCallback<R(Args...)> {
 public:
  using RunType = R(Args...);
  using ResultType = R;

  OnceCallback() = default;
  OnceCallback(std::nullptr_t) {}
  OnceCallback(OnceCallback&&) noexcept = default;
  OnceCallback& operator=(OnceCallback&&) noexcept = default;
  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;

  template <typename F>
    requires(!internal::IsCallback<std::remove_cvref_t<F>>::value &&
             std::is_invocable_r_v<R, std::decay_t<F>&, Args...> &&
             std::move_constructible<std::decay_t<F>>)
  OnceCallback(F&& f) : fn_(std::forward<F>(f)) {}

  // A repeating callback may stand wherever a once callback is expected.
  OnceCallback(RepeatingCallback<R(Args...)> cb) {
    if (cb) {
      fn_ = [cb = std::move(cb)](Args... args) -> R {
        return cb.Run(std::forward<Args>(args)...);
      };
    }
  }

  R Run(Args... args) && {
    CHECK(fn_) << "a null or already run callback was run";
    std::move_only_function<R(Args...)> fn = std::move(fn_);
    fn_ = nullptr;
    return fn(std::forward<Args>(args)...);
  }

  bool is_null() const { return !fn_; }
  explicit operator bool() const { return static_cast<bool>(fn_); }
  void Reset() { fn_ = nullptr; }

 private:
  std::move_only_function<R(Args...)> fn_;
};

// A callable that may run any number of times. Copies share the bound state,
// so copying is cheap and bound arguments need not be copyable.
template <typename R, typename... Args>
class RepeatingCallback<R(Args...)> {
 public:
  using RunType = R(Args...);
  using ResultType = R;

  RepeatingCallback() = default;
  RepeatingCallback(std::nullptr_t) {}

  template <typename F>
    requires(!internal::IsCallback<std::remove_cvref_t<F>>::value &&
             std::is_invocable_r_v<R, std::decay_t<F>&, Args...> &&
             std::move_constructible<std::decay_t<F>>)
  RepeatingCallback(F&& f)
      : fn_(std::make_shared<std::move_only_function<R(Args...)>>(
            std::forward<F>(f))) {}

  R Run(Args... args) const {
    CHECK(fn_) << "a null callback was run";
    return (*fn_)(std::forward<Args>(args)...);
  }

  bool is_null() const { return !fn_; }
  explicit operator bool() const { return static_cast<bool>(fn_); }
  void Reset() { fn_.reset(); }

  // Two callbacks are equal when they are copies of one another.
  friend bool operator==(const RepeatingCallback& a,
                         const RepeatingCallback& b) {
    return a.fn_ == b.fn_;
  }

 private:
  std::shared_ptr<std::move_only_function<R(Args...)>> fn_;
};

using OnceClosure = OnceCallback<void()>;
using RepeatingClosure = RepeatingCallback<void()>;

}  // namespace base

#endif  // BASE_CALLBACK_H_
