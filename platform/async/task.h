// Lazy coroutine tasks: the body starts at the first poll, each co_await of
// a future polls it, and destroying the task destroys the frame, which drops
// (and so cancels) whatever the body was waiting on.
#pragma once

#include <coroutine>
#include <exception>

#include "async/future.h"

namespace zc::async {

namespace internal {

struct PromiseBase {
  Context* cx = nullptr;
  // Set while suspended on a future: polls it again; true once it is ready.
  bool (*repoll)(void* awaiter, Context& cx) = nullptr;
  void* awaiter = nullptr;
  std::exception_ptr error;
};

// Holds F by value for temporaries, by reference for lvalues.
template <class F>
class FutureAwaiter {
  using Fut = std::remove_reference_t<F>;
  using Out = typename Fut::Output;

 public:
  FutureAwaiter(F&& f, PromiseBase* p) : fut_(std::forward<F>(f)), p_(p) {}
  bool await_ready() {
    out_ = fut_.poll(*p_->cx);
    return out_.has_value();
  }
  void await_suspend(std::coroutine_handle<>) {
    p_->repoll = &FutureAwaiter::repoll;
    p_->awaiter = this;
  }
  Out await_resume() {
    if (error_) std::rethrow_exception(error_);
    return std::move(*out_);
  }

 private:
  static bool repoll(void* self, Context& cx) {
    auto* a = static_cast<FutureAwaiter*>(self);
    try {
      a->out_ = a->fut_.poll(cx);
    } catch (...) {
      // Rethrown inside the body so that it unwinds through the coroutine.
      a->error_ = std::current_exception();
      return true;
    }
    return a->out_.has_value();
  }

  F fut_;
  PromiseBase* p_;
  std::optional<Out> out_;
  std::exception_ptr error_;
};

template <class Out>
struct ValuePromise : PromiseBase {
  std::optional<Out> value;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};
template <>
struct ValuePromise<void> : PromiseBase {
  std::optional<Unit> value;
  void return_void() { value.emplace(); }
};

}  // namespace internal

void fatal_poll_after_done();

template <class T = void>
class [[nodiscard]] Task {
 public:
  using Output = std::conditional_t<std::is_void_v<T>, Unit, T>;

  struct promise_type : internal::ValuePromise<T> {
    Task get_return_object() { return Task(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void unhandled_exception() { this->error = std::current_exception(); }
    template <class F>
      requires Future<std::remove_cvref_t<F>>
    internal::FutureAwaiter<F> await_transform(F&& f) {
      return internal::FutureAwaiter<F>(std::forward<F>(f), this);
    }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  Poll<Output> poll(Context& cx) {
    if (!h_ || h_.done()) fatal_poll_after_done();
    auto& p = h_.promise();
    if (p.repoll) {
      if (!p.repoll(p.awaiter, cx)) return std::nullopt;
      p.repoll = nullptr;
    }
    p.cx = &cx;
    h_.resume();
    p.cx = nullptr;
    if (!h_.done()) return std::nullopt;
    if (p.error) {
      auto e = std::exchange(p.error, nullptr);
      std::rethrow_exception(e);
    }
    return std::move(p.value);
  }

  bool done() const { return !h_ || h_.done(); }

 private:
  explicit Task(Handle h) : h_(h) {}
  void reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_;
};

// Type-erased owned future with output T.
template <class T>
class BoxFuture {
 public:
  using Output = T;
  BoxFuture() = default;
  template <Future F>
    requires std::same_as<typename F::Output, T> && (!std::same_as<std::decay_t<F>, BoxFuture>)
  BoxFuture(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}
  Poll<T> poll(Context& cx) { return impl_->poll(cx); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual Poll<T> poll(Context& cx) = 0;
  };
  template <class F>
  struct Impl : Base {
    explicit Impl(F f) : f(std::move(f)) {}
    Poll<T> poll(Context& cx) override { return f.poll(cx); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace zc::async
