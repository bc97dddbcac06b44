#ifndef BASE_WEAK_PTR_H_
#define BASE_WEAK_PTR_H_

#include <atomic>
#include <memory>
#include <type_traits>

namespace base {

namespace internal {

// Shared by an owner and all weak pointers it handed out. The owner clears it
// when it goes away; the check is safe from any thread, but using the object
// is only safe on the thread that destroys it.
class WeakReferenceFlag {
 public:
  bool IsValid() const { return valid_.load(std::memory_order_acquire); }
  void Invalidate() { valid_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> valid_{true};
};

}  // namespace internal

template <typename T>
class WeakPtr {
 public:
  WeakPtr() = default;
  WeakPtr(std::nullptr_t) {}

  template <typename U>
    requires std::is_convertible_v<U*, T*>
  WeakPtr(const WeakPtr<U>& other) : flag_(other.flag_), ptr_(other.ptr_) {}

  T* get() const { return flag_ && flag_->IsValid() ? ptr_ : nullptr; }
  T& operator*() const { return *get(); }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

  // True once the object is gone (or for a null pointer that never had one).
  bool WasInvalidated() const { return flag_ && !flag_->IsValid(); }
  bool MaybeValid() const { return flag_ && flag_->IsValid(); }
  void reset() {
    flag_.reset();
    ptr_ = nullptr;
  }

  friend bool operator==(const WeakPtr& p, std::nullptr_t) { return !p; }

 private:
  template <typename U>
  friend class WeakPtr;
  template <typename U>
  friend class WeakPtrFactory;
  template <typename U>
  friend class SupportsWeakPtr;
  template <typename U, typename V>
  friend WeakPtr<U> StaticWeakPtrCast(const WeakPtr<V>&);

  WeakPtr(std::shared_ptr<const internal::WeakReferenceFlag> flag, T* ptr)
      : flag_(std::move(flag)), ptr_(ptr) {}

  std::shared_ptr<const internal::WeakReferenceFlag> flag_;
  T* ptr_ = nullptr;
};

template <typename U, typename V>
WeakPtr<U> StaticWeakPtrCast(const WeakPtr<V>& p) {
  return WeakPtr<U>(p.flag_, static_cast<U*>(p.ptr_));
}

// Hands out weak pointers to one object; make it the object's last member so
// the pointers die before the other members do.
template <typename T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* ptr) : ptr_(ptr) {}
  ~WeakPtrFactory() { InvalidateWeakPtrs(); }
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

  WeakPtr<T> GetWeakPtr() {
    if (!flag_) flag_ = std::make_shared<internal::WeakReferenceFlag>();
    return WeakPtr<T>(flag_, ptr_);
  }

  void InvalidateWeakPtrs() {
    if (flag_) {
      flag_->Invalidate();
      flag_.reset();
    }
  }

  bool HasWeakPtrs() const { return flag_ && flag_.use_count() > 1; }

 private:
  std::shared_ptr<internal::WeakReferenceFlag> flag_;
  T* ptr_;
};

// Base class form: AsWeakPtr() on any object derived from it.
template <typename T>
class SupportsWeakPtr {
 public:
  SupportsWeakPtr() = default;
  SupportsWeakPtr(const SupportsWeakPtr&) = delete;
  SupportsWeakPtr& operator=(const SupportsWeakPtr&) = delete;

  WeakPtr<T> AsWeakPtr() {
    if (!flag_) flag_ = std::make_shared<internal::WeakReferenceFlag>();
    return WeakPtr<T>(flag_, static_cast<T*>(this));
  }

 protected:
  ~SupportsWeakPtr() { InvalidateWeakPtrs(); }

  void InvalidateWeakPtrs() {
    if (flag_) {
      flag_->Invalidate();
      flag_.reset();
    }
  }

  bool HasWeakPtrs() const { return flag_ && flag_.use_count() > 1; }

 private:
  std::shared_ptr<internal::WeakReferenceFlag> flag_;
};

// Weak pointer of a derived type from an object whose base supports them.
template <typename Derived>
WeakPtr<Derived> AsWeakPtr(Derived* t) {
  return StaticWeakPtrCast<Derived>(t->AsWeakPtr());
}

}  // namespace base

#endif  // BASE_WEAK_PTR_H_
