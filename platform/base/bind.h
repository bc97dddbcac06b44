/*
 * Builds callbacks out of a callable and its leading arguments. BindOnce and BindRepeating work
 * out the signature left after the bound arguments, store decayed copies in a BindState and wrap
 * that in a OnceCallback or RepeatingCallback. A run enters BindState::operator(), and Invoke
 * sends method pointers to InvokeMethod and other callables to InvokeTarget. Once state is moved
 * into the call, while repeating state is passed as lvalues so that it survives for the next run.
 */
#ifndef BASE_BIND_H_
#define BASE_BIND_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/callback.h"
#include "base/weak_ptr.h"

namespace base {

namespace internal {

// Marks a pointer as held without ownership; Unwrap turns it back into a T* at the call.
template <typename T>
class UnretainedWrapper {
 public:
  explicit UnretainedWrapper(T* p) : ptr_(p) {}
  T* get() const { return ptr_; }

 private:
  T* ptr_;
};

// Keeps the object in a unique_ptr inside the bound state. The call sees only get(), so the object
// is deleted with the state and not by the call itself.
template <typename T>
class OwnedWrapper {
 public:
  explicit OwnedWrapper(T* p) : ptr_(p) {}
  explicit OwnedWrapper(std::unique_ptr<T> p) : ptr_(std::move(p)) {}
  T* get() const { return ptr_.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

}  // namespace internal

// The caller guarantees the object outlives the callback.
template <typename T>
internal::UnretainedWrapper<T> Unretained(T* p) {
  return internal::UnretainedWrapper<T>(p);
}

// The callback owns the object and passes a plain pointer to it.
template <typename T>
internal::OwnedWrapper<T> Owned(T* p) {
  return internal::OwnedWrapper<T>(p);
}
template <typename T>
internal::OwnedWrapper<T> Owned(std::unique_ptr<T> p) {
  return internal::OwnedWrapper<T>(std::move(p));
}

namespace internal {

template <typename... T>
struct TypeList {};

// Gives the result and parameter types of a callable. The primary template has no definition, so
// an unsupported callable fails to compile.
template <typename F, typename = void>
struct FunctorTraits;

template <typename R, typename... A>
struct FunctorTraits<R (*)(A...)> {
  using Result = R;
  using Params = TypeList<A...>;
  static constexpr bool kIsMethod = false;
};
// noexcept is part of the function type, so it needs its own match.
template <typename R, typename... A>
struct FunctorTraits<R (*)(A...) noexcept> : FunctorTraits<R (*)(A...)> {};

// Params starts with C* because the receiver counts as the first bound argument. Lambda leaves it
// out, for function objects whose operator() is looked up through the same traits.
#define BASE_BIND_METHOD_TRAITS(QUALS)                   \
  template <typename R, typename C, typename... A>       \
  struct FunctorTraits<R (C::*)(A...) QUALS> {           \
    using Result = R;                                    \
    using Params = TypeList<C*, A...>;                   \
    using Lambda = TypeList<A...>;                       \
    static constexpr bool kIsMethod = true;              \
  };
BASE_BIND_METHOD_TRAITS()
BASE_BIND_METHOD_TRAITS(const)
BASE_BIND_METHOD_TRAITS(noexcept)
BASE_BIND_METHOD_TRAITS(const noexcept)
#undef BASE_BIND_METHOD_TRAITS

template <typename R, typename... A>
struct FunctorTraits<OnceCallback<R(A...)>> {
  using Result = R;
  using Params = TypeList<A...>;
  static constexpr bool kIsMethod = false;
};
template <typename R, typename... A>
struct FunctorTraits<RepeatingCallback<R(A...)>> {
  using Result = R;
  using Params = TypeList<A...>;
  static constexpr bool kIsMethod = false;
};

// Lambdas and other function objects with one operator().
template <typename F>
struct FunctorTraits<F, std::void_t<decltype(&F::operator())>> {
  using Result = typename FunctorTraits<decltype(&F::operator())>::Result;
  using Params = typename FunctorTraits<decltype(&F::operator())>::Lambda;
  static constexpr bool kIsMethod = false;
};

// Removes the first N parameters one at a time: N = 1 with int and TypeList<int, int> ends at
// int(int). Binding more arguments than there are parameters reaches the undefined primary
// template and does not compile.
template <size_t N, typename R, typename List>
struct DropParams;
template <typename R, typename... A>
struct DropParams<0, R, TypeList<A...>> {
  using type = R(A...);
};
template <size_t N, typename R, typename H, typename... A>
  requires(N > 0)
struct DropParams<N, R, TypeList<H, A...>> : DropParams<N - 1, R, TypeList<A...>> {};

template <typename T>
struct IsWeakPtr : std::false_type {};
template <typename T>
struct IsWeakPtr<WeakPtr<T>> : std::true_type {};

template <typename T>
struct IsOnce : std::false_type {};
template <typename S>
struct IsOnce<OnceCallback<S>> : std::true_type {};

template <typename T>
struct IsPointerWrapper : std::false_type {};
template <typename T>
struct IsPointerWrapper<UnretainedWrapper<T>> : std::true_type {};
template <typename T>
struct IsPointerWrapper<OwnedWrapper<T>> : std::true_type {};

// Wrappers become plain pointers and everything else keeps its value category. An lvalue stays an
// lvalue, so the state of a repeating callback is not moved from.
template <typename T>
decltype(auto) Unwrap(T&& arg) {
  if constexpr (IsPointerWrapper<std::remove_cvref_t<T>>::value) {
    return arg.get();
  } else {
    return std::forward<T>(arg);
  }
}

template <typename R, typename F, typename... A>
R InvokeTarget(F&& f, A&&... args) {
  using D = std::remove_cvref_t<F>;
  if constexpr (IsCallback<D>::value) {
    // Run() of a once callback is callable on rvalues only, hence the move.
    if constexpr (IsOnce<D>::value) {
      return std::move(f).Run(std::forward<A>(args)...);
    } else {
      return f.Run(std::forward<A>(args)...);
    }
  } else {
    return std::invoke(std::forward<F>(f), std::forward<A>(args)...);
  }
}

// A weak receiver is tested at call time, not at bind time; when it is gone the arguments are left
// unused.
template <typename R, typename F, typename Receiver, typename... A>
R InvokeMethod(F f, Receiver&& receiver, A&&... args) {
  if constexpr (IsWeakPtr<std::remove_cvref_t<Receiver>>::value) {
    // With the object gone there would be no value to return.
    static_assert(std::is_void_v<R>,
                  "a method bound to a weak pointer must return void");
    if (auto* p = receiver.get()) (p->*f)(std::forward<A>(args)...);
  } else {
    // std::invoke accepts plain pointers and smart pointers such as shared_ptr as the receiver.
    return std::invoke(f, Unwrap(std::forward<Receiver>(receiver)),
                       std::forward<A>(args)...);
  }
}

template <typename R, typename F, typename... A>
R Invoke(F&& f, A&&... args) {
  if constexpr (std::is_member_function_pointer_v<std::remove_cvref_t<F>>) {
    return InvokeMethod<R>(f, std::forward<A>(args)...);
  } else {
    return InvokeTarget<R>(std::forward<F>(f), Unwrap(std::forward<A>(args))...);
  }
}

template <bool kOnce, typename F, typename Bound, typename Sig>
class BindState;

// Takes the tuple and the signature apart, so that the bound and the unbound arguments are two
// separate packs.
template <bool kOnce, typename F, typename... Bound, typename R, typename... Unbound>
class BindState<kOnce, F, std::tuple<Bound...>, R(Unbound...)> {
 public:
  template <typename FF, typename... BB>
  explicit BindState(FF&& f, BB&&... bound)
      : f_(std::forward<FF>(f)), bound_(std::forward<BB>(bound)...) {}

  R operator()(Unbound... unbound) {
    if constexpr (kOnce) {
      // The tuple is passed as an lvalue and each element moved by hand, so a bound unique_ptr can
      // feed a by-value parameter. This leaves the state moved from, hence a single run.
      return std::apply(
          [&](Bound&... b) -> R {
            return Invoke<R>(std::move(f_), std::move(b)...,
                             std::forward<Unbound>(unbound)...);
          },
          bound_);
    } else {
      // Nothing stored is moved, so a second run sees the same values. A move-only bound value can
      // therefore only reach a parameter taken by reference.
      return std::apply(
          [&](Bound&... b) -> R {
            return Invoke<R>(f_, b..., std::forward<Unbound>(unbound)...);
          },
          bound_);
    }
  }

 private:
  F f_;
  std::tuple<Bound...> bound_;
};

// Add(int, int) with one bound argument gives int(int), and with two gives int().
template <typename F, typename... Bound>
using BoundSignature =
    typename DropParams<sizeof...(Bound), typename FunctorTraits<F>::Result,
                        typename FunctorTraits<F>::Params>::type;

}  // namespace internal

// Binds leading arguments of a function, method or callable. A method's
// receiver is the first bound argument: a plain pointer, Unretained(), a
// shared_ptr or a WeakPtr (then the call does nothing once the object is gone).
template <typename F, typename... Bound>
auto BindOnce(F&& f, Bound&&... bound) {
  using D = std::decay_t<F>;
  using Sig = internal::BoundSignature<D, std::decay_t<Bound>...>;
  // Decay means that arguments are stored by value even when given as references, and that an
  // array or string literal is stored as a pointer only.
  return OnceCallback<Sig>(
      internal::BindState<true, D, std::tuple<std::decay_t<Bound>...>, Sig>(
          std::forward<F>(f), std::forward<Bound>(bound)...));
}

template <typename F, typename... Bound>
auto BindRepeating(F&& f, Bound&&... bound) {
  using D = std::decay_t<F>;
  // Running a once callback consumes it, so a second run would find it null.
  static_assert(!internal::IsOnce<D>::value,
                "a once callback cannot be bound into a repeating one");
  using Sig = internal::BoundSignature<D, std::decay_t<Bound>...>;
  return RepeatingCallback<Sig>(
      internal::BindState<false, D, std::tuple<std::decay_t<Bound>...>, Sig>(
          std::forward<F>(f), std::forward<Bound>(bound)...));
}

// A closure that does nothing, for places that need one.
inline OnceClosure DoNothing() {
  return OnceClosure([] {});
}

}  // namespace base

#endif  // BASE_BIND_H_
