#ifndef BASE_OBSERVER_LIST_H_
#define BASE_OBSERVER_LIST_H_

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace base {

// Base class for observers kept in an ObserverList.
class CheckedObserver {
 public:
  CheckedObserver() = default;
  CheckedObserver(const CheckedObserver&) = default;
  CheckedObserver& operator=(const CheckedObserver&) = default;

 protected:
  virtual ~CheckedObserver() = default;
};

// A list of observers that may change while it is being notified:
// - an observer added during a notification is reached in that same pass;
// - an observer removed during a notification is skipped by it, and its
//   entry is dropped when the outermost notification ends;
// - adding a null or an already present observer adds nothing (the second
//   logs an error); removing one that is absent is ignored;
// - destroying the list during a notification ends that notification.
// One thread only.
template <class ObserverType>
class ObserverList {
 public:
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ObserverType;
    using difference_type = std::ptrdiff_t;
    using pointer = ObserverType*;
    using reference = ObserverType&;

    Iter() = default;
    explicit Iter(const ObserverList* list)
        : list_(const_cast<ObserverList*>(list)), alive_(list_->alive_) {
      ++list_->iterators_;
      SkipRemoved();
    }
    Iter(const Iter& other) : list_(other.list_), alive_(other.alive_), index_(other.index_) {
      if (Valid()) ++list_->iterators_;
    }
    Iter& operator=(Iter other) {
      std::swap(list_, other.list_);
      std::swap(alive_, other.alive_);
      std::swap(index_, other.index_);
      return *this;
    }
    ~Iter() {
      if (Valid() && --list_->iterators_ == 0) list_->Compact();
    }

    ObserverType& operator*() const { return *list_->entries_[index_]; }
    ObserverType* operator->() const { return list_->entries_[index_]; }
    Iter& operator++() {
      ++index_;
      SkipRemoved();
      return *this;
    }
    // Equal when both are at the end, or at the same entry of one list.
    bool operator==(const Iter& other) const {
      bool end = AtEnd(), other_end = other.AtEnd();
      if (end || other_end) return end == other_end;
      return list_ == other.list_ && index_ == other.index_;
    }

   private:
    bool Valid() const { return list_ && !alive_.expired(); }
    bool AtEnd() const { return !Valid() || index_ >= list_->entries_.size(); }
    void SkipRemoved() {
      while (Valid() && index_ < list_->entries_.size() && !list_->entries_[index_])
        ++index_;
    }

    ObserverList* list_ = nullptr;
    std::weak_ptr<bool> alive_;
    size_t index_ = 0;
  };

  using iterator = Iter;
  using const_iterator = Iter;
  // Observers need not derive from CheckedObserver; the list is the same.
  using Unchecked = ObserverList<ObserverType>;

  ObserverList() = default;
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  Iter begin() const { return Iter(this); }
  Iter end() const { return Iter(); }

  void AddObserver(ObserverType* obs) {
    if (!obs) return;
    if (HasObserver(obs)) {
      LOG(ERROR) << "Observers can only be added once!";
      return;
    }
    entries_.push_back(obs);
  }

  void RemoveObserver(const ObserverType* obs) {
    auto it = std::find(entries_.begin(), entries_.end(), obs);
    if (obs == nullptr || it == entries_.end()) return;
    if (iterators_ > 0) {
      *it = nullptr;  // dropped when the notification ends
    } else {
      entries_.erase(it);
    }
  }

  bool HasObserver(const ObserverType* obs) const {
    return obs && std::find(entries_.begin(), entries_.end(), obs) != entries_.end();
  }

  void Clear() {
    if (iterators_ > 0) {
      std::fill(entries_.begin(), entries_.end(), nullptr);
    } else {
      entries_.clear();
    }
  }

  bool empty() const {
    return std::none_of(entries_.begin(), entries_.end(),
                        [](ObserverType* o) { return o != nullptr; });
  }

  // Calls method with args on every observer, under the rules above.
  template <typename Method, typename... Args>
  void Notify(Method method, const Args&... args) {
    for (auto& obs : *this) (obs.*method)(args...);
  }

 private:
  void Compact() {
    entries_.erase(std::remove(entries_.begin(), entries_.end(), nullptr),
                   entries_.end());
  }

  std::vector<ObserverType*> entries_;
  int iterators_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace base

#endif  // BASE_OBSERVER_LIST_H_
