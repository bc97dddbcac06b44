// Bounded multi-producer channel. The receiver sees the channel closed once
// every sender is gone and the queue is empty; senders see it closed as soon
// as the receiver is gone (queued items are then released).
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <cstdint>
#include <map>
#include <vector>
#include <memory>
#include <mutex>
#include <optional>

#include "async/future.h"

namespace zc::async {

namespace internal {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap ? cap : 1) {}
  std::mutex mu;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_gone = false;
  Waker rx_waker;
  std::uint64_t next_waiter = 1;
  // A sender that finds the channel full leaves its value here; the
  // receiver moves it into the queue as soon as there is room, so the next
  // receive finds it without waiting for the sender's task to run again.
  struct Waiting {
    Waker waker;
    std::optional<T> value;  // empty once moved into the queue
  };
  std::map<std::uint64_t, Waiting> send_waiters;

  // Moves waiting values into the queue in arrival order while there is
  // room, collecting their senders' wakers.
  void admit_waiting_locked(std::vector<Waker>& out) {
    if (receiver_gone) return;  // the values go back to their senders
    for (auto& [id, w] : send_waiters) {
      if (queue.size() >= capacity) return;
      if (!w.value) continue;
      queue.push_back(std::move(*w.value));
      w.value.reset();
      out.push_back(std::move(w.waker));
    }
  }
  void wake_senders_locked(std::vector<Waker>& out) {
    for (auto& [id, w] : send_waiters) out.push_back(std::move(w.waker));
  }
};
}  // namespace internal

template <class T>
struct TrySendError {
  enum class Kind { kFull, kClosed } kind;
  T value;
};

template <class T>
class Sender {
  using State = internal::ChannelState<T>;

 public:
  explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard l(s_->mu);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  std::expected<void, TrySendError<T>> try_send(T value) const {
    Waker w;
    {
      std::lock_guard l(s_->mu);
      if (s_->receiver_gone)
        return std::unexpected(TrySendError<T>{TrySendError<T>::Kind::kClosed, std::move(value)});
      if (s_->queue.size() >= s_->capacity)
        return std::unexpected(TrySendError<T>{TrySendError<T>::Kind::kFull, std::move(value)});
      s_->queue.push_back(std::move(value));
      w = std::move(s_->rx_waker);
    }
    w.wake();
    return {};
  }

  // Completes once the channel took the value, or gives it back when the
  // receiver is gone.
  class SendFuture {
   public:
    using Output = std::expected<void, T>;
    SendFuture(std::shared_ptr<State> s, T v) : s_(std::move(s)), value_(std::move(v)) {}
    SendFuture(SendFuture&& o) noexcept
        : s_(std::move(o.s_)), value_(std::move(o.value_)), waiter_(std::exchange(o.waiter_, 0)) {}
    ~SendFuture() { unregister(); }
    Poll<Output> poll(Context& cx) {
      Waker w;
      {
        std::lock_guard l(s_->mu);
        if (waiter_) {
          auto it = s_->send_waiters.find(waiter_);
          if (!it->second.value) {
            // The receiver took the value in.
            s_->send_waiters.erase(it);
            waiter_ = 0;
            return Output();
          }
          if (s_->receiver_gone || s_->queue.size() < s_->capacity) {
            value_ = std::move(it->second.value);
            s_->send_waiters.erase(it);
            waiter_ = 0;
          } else {
            it->second.waker = cx.waker;
            return std::nullopt;
          }
        }
        if (s_->receiver_gone) return Output(std::unexpected(std::move(*value_)));
        if (s_->queue.size() >= s_->capacity) {
          waiter_ = s_->next_waiter++;
          s_->send_waiters.emplace(waiter_, typename State::Waiting{cx.waker, std::move(value_)});
          value_.reset();
          return std::nullopt;
        }
        s_->queue.push_back(std::move(*value_));
        value_.reset();
        w = std::move(s_->rx_waker);
      }
      w.wake();
      return Output();
    }

   private:
    // A value still waiting goes with the future; one already taken in
    // stays in the queue.
    void unregister() {
      if (!waiter_ || !s_) return;
      std::optional<T> dropped;
      std::lock_guard l(s_->mu);
      auto it = s_->send_waiters.find(std::exchange(waiter_, 0));
      dropped = std::move(it->second.value);
      s_->send_waiters.erase(it);
    }
    std::shared_ptr<State> s_;
    std::optional<T> value_;
    std::uint64_t waiter_ = 0;  // registered while the channel is full
  };
  SendFuture send(T value) const { return SendFuture(s_, std::move(value)); }

  bool is_closed() const {
    std::lock_guard l(s_->mu);
    return s_->receiver_gone;
  }

 private:
  void release() {
    if (!s_) return;
    Waker w;
    {
      std::lock_guard l(s_->mu);
      if (--s_->senders == 0) w = std::move(s_->rx_waker);
    }
    w.wake();
    s_.reset();
  }
  std::shared_ptr<State> s_;
};

template <class T>
class Receiver {
  using State = internal::ChannelState<T>;

 public:
  explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // An item, or an empty optional once the channel is closed and empty.
  Poll<std::optional<T>> poll_recv(Context& cx) {
    if (!coop::poll_proceed(cx)) return std::nullopt;
    std::vector<Waker> wake;
    Poll<std::optional<T>> out;
    {
      std::lock_guard l(s_->mu);
      s_->admit_waiting_locked(wake);
      if (!s_->queue.empty()) {
        out.emplace(std::move(s_->queue.front()));
        s_->queue.pop_front();
        s_->admit_waiting_locked(wake);
      } else if (s_->senders == 0) {
        out.emplace(std::nullopt);
      } else {
        s_->rx_waker = cx.waker;
      }
    }
    for (auto& w : wake) w.wake();
    return out;
  }

  struct RecvFuture {
    using Output = std::optional<T>;
    Receiver* rx;
    Poll<Output> poll(Context& cx) { return rx->poll_recv(cx); }
  };
  RecvFuture recv() { return RecvFuture{this}; }

  // Closes for senders; queued items stay for the receiver to take.
  void close_senders() {
    std::vector<Waker> wake;
    {
      std::lock_guard l(s_->mu);
      s_->receiver_gone = true;
      s_->wake_senders_locked(wake);
    }
    for (auto& w : wake) w.wake();
  }

 private:
  void close() {
    if (!s_) return;
    std::deque<T> drop;
    std::vector<Waker> wake;
    {
      std::lock_guard l(s_->mu);
      s_->receiver_gone = true;
      drop.swap(s_->queue);
      s_->wake_senders_locked(wake);
    }
    for (auto& w : wake) w.wake();
    drop.clear();
    s_.reset();
  }
  std::shared_ptr<State> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto s = std::make_shared<internal::ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace zc::async
