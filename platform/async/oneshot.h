// One-shot channel: one value from a Sender to a Receiver. Dropping the
// sender without a value closes the channel for the receiver; dropping the
// receiver closes it for the sender, which gets its value back.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "async/future.h"

namespace zc::async {

struct RecvError {
  // Display text of the error.
  static constexpr const char* kText = "channel closed";
};

enum class TryRecvError { kEmpty, kClosed };

namespace internal {
template <class T>
struct OneshotState {
  std::mutex mu;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  Waker rx_waker;
};
}  // namespace internal

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<internal::OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Consumes the sender. The value comes back when the receiver is gone.
  std::expected<void, T> send(T value) && {
    auto s = std::move(s_);
    Waker w;
    {
      std::lock_guard l(s->mu);
      s->sender_gone = true;
      if (s->receiver_gone) return std::unexpected(std::move(value));
      s->value.emplace(std::move(value));
      w = std::move(s->rx_waker);
    }
    w.wake();
    return {};
  }
  bool is_closed() const {
    std::lock_guard l(s_->mu);
    return s_->receiver_gone;
  }

 private:
  void close() {
    if (!s_) return;
    Waker w;
    {
      std::lock_guard l(s_->mu);
      s_->sender_gone = true;
      w = std::move(s_->rx_waker);
    }
    w.wake();
    s_.reset();
  }
  std::shared_ptr<internal::OneshotState<T>> s_;
};

template <class T>
class OneshotReceiver {
 public:
  using Output = std::expected<T, RecvError>;
  explicit OneshotReceiver(std::shared_ptr<internal::OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  Poll<Output> poll(Context& cx) {
    std::lock_guard l(s_->mu);
    if (s_->value) {
      Output out(std::move(*s_->value));
      s_->value.reset();
      s_->sender_gone = true;
      return out;
    }
    if (s_->sender_gone) return Output(std::unexpected(RecvError{}));
    s_->rx_waker = cx.waker;
    return std::nullopt;
  }
  // A take that does not wait.
  std::expected<T, TryRecvError> try_recv() {
    std::lock_guard l(s_->mu);
    if (s_->value) {
      std::expected<T, TryRecvError> out(std::move(*s_->value));
      s_->value.reset();
      s_->sender_gone = true;
      return out;
    }
    return std::unexpected(s_->sender_gone ? TryRecvError::kClosed : TryRecvError::kEmpty);
  }

 private:
  void close() {
    if (!s_) return;
    std::optional<T> drop;
    {
      std::lock_guard l(s_->mu);
      s_->receiver_gone = true;
      drop = std::move(s_->value);
      s_->value.reset();
    }
    s_.reset();
  }
  std::shared_ptr<internal::OneshotState<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto s = std::make_shared<internal::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace zc::async
