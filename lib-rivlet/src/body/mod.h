// The one body type of the client, for request and response bodies, and
// the response read loop that fills a body from Rivlet's reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "async/executor.h"
#include "async/mpsc.h"
#include "lib-rivlet/src/client/urlrequest.h"
#include "lib-rivlet/src/error.h"

namespace rivlet {

// Immutable shared bytes.
using Chunk = std::shared_ptr<const std::string>;
inline Chunk make_chunk(std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); }

// A chunk or an error.
using BodyItem = std::variant<Chunk, RivletError>;

struct SizeHint {
  std::uint64_t lower = 0;
  std::optional<std::uint64_t> upper;
  std::optional<std::uint64_t> exact() const {
    if (upper && *upper == lower) return lower;
    return std::nullopt;
  }
};

// A caller-supplied chunk source: a chunk, an error object, end (an empty
// optional) or not yet.
class ChunkSource {
 public:
  using Item = std::variant<Chunk, std::unique_ptr<ErrorObject>>;
  virtual ~ChunkSource() = default;
  virtual zc::async::Poll<std::optional<Item>> poll_chunk(zc::async::Context& cx) = 0;
};

class RivletBodySender;

class RivletBody {
 public:
  // Pending, or an item, or end (an empty optional).
  using Frame = zc::async::Poll<std::optional<BodyItem>>;

  static RivletBody full(std::optional<Chunk> chunk);
  static RivletBody empty() { return full(std::nullopt); }
  static std::pair<RivletBodySender, RivletBody> channel(std::optional<std::uint64_t> remaining);
  static RivletBody boxed(std::optional<std::uint64_t> remaining, std::unique_ptr<ChunkSource> source);

  RivletBody(RivletBody&&) noexcept = default;
  RivletBody& operator=(RivletBody&&) noexcept = default;

  Frame poll_frame(zc::async::Context& cx);
  SizeHint size_hint() const;
  bool is_channel() const { return std::holds_alternative<ChannelBody>(v_); }
  bool is_full() const { return std::holds_alternative<FullBody>(v_); }
  // Puts the request's guard into a channel body (releasing one already
  // there); other bodies release it at once, which cancels the request.
  void attach_guard(RequestGuard guard);
  // Takes the bytes of a full body: outer empty for other kinds.
  std::optional<std::optional<Chunk>> take_full();

  // A future for the next frame: an item or end.
  struct NextFrame {
    using Output = std::optional<BodyItem>;
    RivletBody* body;
    zc::async::Poll<Output> poll(zc::async::Context& cx) { return body->poll_frame(cx); }
  };
  NextFrame next() { return NextFrame{this}; }

 private:
  struct FullBody {
    std::optional<Chunk> chunk;
  };
  struct ChannelBody {
    std::optional<std::uint64_t> remaining;
    // Released after the receiver: the receiver closes first.
    std::optional<RequestGuard> guard;
    zc::async::Receiver<BodyItem> rx;
  };
  struct BoxedBody {
    std::optional<std::uint64_t> remaining;
    std::unique_ptr<ChunkSource> source;
  };
  template <class T>
  explicit RivletBody(T v) : v_(std::move(v)) {}
  Frame poll_inner(zc::async::Context& cx);
  std::variant<FullBody, ChannelBody, BoxedBody> v_;
};

class RivletBodySender {
 public:
  explicit RivletBodySender(zc::async::Sender<BodyItem> tx) : tx_(std::move(tx)) {}

  // Completes once the channel took the chunk; gives it back when the
  // receiver is gone.
  zc::async::Task<std::optional<Chunk>> send_data(Chunk chunk) const;
  // Completes once the channel took the error; dropped when nobody listens.
  zc::async::Task<> send_error(RivletError error) const;
  // Queues the error without waiting; when the channel is full a task on
  // `runtime` waits to deliver it.
  void push_error(RivletError error, const zc::async::Handle& runtime) const;

  enum class TryResult { kQueued, kReceiverGone, kFull };
  // Queues without waiting; on kFull the chunk stays with the caller.
  TryResult try_send_data(Chunk& chunk) const;

 private:
  zc::async::Sender<BodyItem> tx_;
};

}  // namespace rivlet

namespace rivlet {

// Response read loop steps, run on the executor thread from Rivlet's
// callbacks. One buffer per response, reused for every read.
namespace read_loop {
constexpr std::uint64_t kMaxReadSize = 16384;

// Creates the read buffer of `read_size` bytes and issues the first read.
void start(Cronet_UrlRequestPtr request, std::uint64_t read_size, const RivletBodySender& sender,
           const zc::async::Handle& runtime);

// Hands the bytes read to the body and issues the next read; when the body
// is full the wait goes to a task on `runtime`.
void read_completed(const UrlRequest& request, Cronet_BufferPtr buffer, std::uint64_t bytes_read,
                    const RivletBodySender& sender, const zc::async::Handle& runtime);
}  // namespace read_loop

}  // namespace rivlet
