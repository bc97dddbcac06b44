/*
 * Carries response and request bytes as a body polled for chunks, held as a single chunk, a
 * channel or a boxed source. For responses, start() issues the first read and read_completed()
 * copies each filled buffer into a chunk, queues it and reads again. When the channel is full, a
 * spawned task waits for room and issues the next read itself, so a slow consumer slows the
 * reading. The same buffer goes round from read to read.
 */
#include "lib-rivlet/src/body/mod.h"

namespace rivlet {

using zc::async::Context;
using zc::async::Poll;

RivletBody RivletBody::full(std::optional<Chunk> chunk) { return RivletBody(FullBody{std::move(chunk)}); }

std::pair<RivletBodySender, RivletBody> RivletBody::channel(std::optional<std::uint64_t> remaining) {
  // Room for one item only: a second chunk has to wait for the consumer, which is what holds back
  // further reads.
  auto [tx, rx] = zc::async::channel<BodyItem>(1);
  return {RivletBodySender(std::move(tx)), RivletBody(ChannelBody{remaining, std::nullopt, std::move(rx)})};
}

RivletBody RivletBody::boxed(std::optional<std::uint64_t> remaining, std::unique_ptr<ChunkSource> source) {
  return RivletBody(BoxedBody{remaining, std::move(source)});
}

namespace {
// Stops at zero instead of wrapping: 10 left and a chunk of 4 gives 6, then a chunk of 9 gives 0.
// An unknown length stays unknown.
void lower(std::optional<std::uint64_t>& remaining, std::size_t n) {
  if (remaining) *remaining = *remaining > n ? *remaining - n : 0;
}
}  // namespace

// The result has two layers: an empty outer optional means pending, an empty inner one means the
// body has ended, and otherwise there is a chunk or an error.
RivletBody::Frame RivletBody::poll_inner(Context& cx) {
  if (auto* f = std::get_if<FullBody>(&v_)) {
    if (!f->chunk) return std::optional<BodyItem>();
    Chunk c = std::move(*f->chunk);
    // A moved-from optional still counts as filled, so without the reset the next poll would yield
    // a hollow chunk instead of the end.
    f->chunk.reset();
    return std::optional<BodyItem>(std::move(c));
  }
  if (auto* c = std::get_if<ChannelBody>(&v_)) {
    auto r = c->rx.poll_recv(cx);
    if (!r) return std::nullopt;
    if (!*r) return std::optional<BodyItem>();
    if (auto* chunk = std::get_if<Chunk>(&**r)) lower(c->remaining, (*chunk)->size());
    return std::optional<BodyItem>(std::move(**r));
  }
  auto& b = std::get<BoxedBody>(v_);
  auto r = b.source->poll_chunk(cx);
  if (!r) return std::nullopt;
  if (!*r) return std::optional<BodyItem>();
  if (auto* chunk = std::get_if<Chunk>(&**r)) {
    lower(b.remaining, (*chunk)->size());
    return std::optional<BodyItem>(std::move(*chunk));
  }
  return std::optional<BodyItem>(RivletError::Any(std::move(std::get<1>(**r))));
}

// An exception from polling becomes one error item; the body is then an empty full body, so the
// poll after it reports the end.
RivletBody::Frame RivletBody::poll_frame(Context& cx) {
  try {
    return poll_inner(cx);
  } catch (...) {
    auto caught = std::make_unique<CaughtPanic>(CaughtPanic::from(std::current_exception()));
    // Releases the contents first (a guarded request is cancelled).
    v_ = FullBody{};
    return std::optional<BodyItem>(RivletError::Any(std::move(caught)));
  }
}

// Gives what is still to come, not the original length: a full body reports 0 once its chunk is
// taken. Without a known length the lower bound is 0 and the upper is open.
SizeHint RivletBody::size_hint() const {
  if (auto* f = std::get_if<FullBody>(&v_)) {
    std::uint64_t n = f->chunk ? (*f->chunk)->size() : 0;
    return {n, n};
  }
  const std::optional<std::uint64_t>& r =
      is_channel() ? std::get<ChannelBody>(v_).remaining : std::get<BoxedBody>(v_).remaining;
  if (r) return {*r, *r};
  return {0, std::nullopt};
}

void RivletBody::attach_guard(RequestGuard guard) {
  if (auto* c = std::get_if<ChannelBody>(&v_)) {
    c->guard.reset();
    c->guard.emplace(std::move(guard));
  }
  // Otherwise `guard` goes out of scope here and cancels.
}

// Waits for room. An empty result means the chunk was queued; a chunk coming back means the
// receiver is gone.
zc::async::Task<std::optional<Chunk>> RivletBodySender::send_data(Chunk chunk) const {
  auto r = co_await tx_.send(BodyItem(std::move(chunk)));
  if (r) co_return std::nullopt;
  co_return std::get<Chunk>(std::move(r.error()));
}

zc::async::Task<> RivletBodySender::send_error(RivletError error) const {
  (void)co_await tx_.send(BodyItem(std::move(error)));
}

// Reports an error without waiting. If the channel is full, a detached task with its own sender
// waits for room; if it is closed, nobody is left to read the error and it is dropped.
void RivletBodySender::push_error(RivletError error, const zc::async::Handle& runtime) const {
  auto r = tx_.try_send(BodyItem(std::move(error)));
  if (r) return;
  if (r.error().kind == zc::async::TrySendError<BodyItem>::Kind::kClosed) return;
  auto sender = *this;
  runtime.spawn_detached([](RivletBodySender s, RivletError e) -> zc::async::Task<> {
    co_await s.send_error(std::move(e));
  }(std::move(sender), std::get<RivletError>(std::move(r.error().value))));
}

// Moves the chunk out only on success; on kFull or kReceiverGone it is put back, so that
// read_completed can still pass it on.
RivletBodySender::TryResult RivletBodySender::try_send_data(Chunk& chunk) const {
  auto r = tx_.try_send(BodyItem(std::move(chunk)));
  if (r) return TryResult::kQueued;
  chunk = std::get<Chunk>(std::move(r.error().value));
  return r.error().kind == zc::async::TrySendError<BodyItem>::Kind::kFull ? TryResult::kFull
                                                                        : TryResult::kReceiverGone;
}

}  // namespace rivlet


#include <cstring>
#include <mutex>
#include <vector>

#include "lib-rivlet/rivlet-sys/src/dynsys.h"

namespace rivlet {

// An empty outer result means another kind of body, left untouched; an empty inner one means a
// full body with no chunk left.
std::optional<std::optional<Chunk>> RivletBody::take_full() {
  auto* f = std::get_if<FullBody>(&v_);
  if (!f) return std::nullopt;
  std::optional<Chunk> c = std::move(f->chunk);
  f->chunk.reset();
  return c;
}

namespace read_loop {

namespace {
// Response chunks reuse their byte buffers: a chunk is made on the executor
// thread and released on the consumer's, and a fresh 16 KiB allocation per
// read (freed from another thread) costs more than the copy itself.
class ChunkPool {
 public:
  static ChunkPool& get() {
    static ChunkPool* pool = new ChunkPool;  // lives until the process ends
    return *pool;
  }
  Chunk make(const char* data, std::size_t n) {
    std::string* s = nullptr;
    {
      std::lock_guard l(mu_);
      if (!free_.empty()) {
        s = free_.back();
        free_.pop_back();
      }
    }
    if (!s) s = new std::string;
    s->assign(data, n);
    // The deleter returns the string to the pool when the last reference goes, on whichever thread
    // that happens.
    return Chunk(s, [](const std::string* p) { ChunkPool::get().put(const_cast<std::string*>(p)); });
  }

 private:
  static constexpr std::size_t kKeep = 64;
  void put(std::string* s) {
    // Strings grown beyond twice the read size are freed, not kept, so the pool's memory stays
    // bounded at 64 strings of limited capacity.
    if (s->capacity() <= kMaxReadSize * 2) {
      std::lock_guard l(mu_);
      if (free_.size() < kKeep) {
        free_.push_back(s);
        return;
      }
    }
    delete s;
  }
  std::mutex mu_;
  std::vector<std::string*> free_;
};

// Takes the sender and request by value, as the task runs on after read_completed has returned. No
// read is pending while it waits, so the buffer stays unused until the chunk is queued.
zc::async::Task<> hand_over(Chunk chunk, RivletBodySender sender, UrlRequest request, Cronet_BufferPtr buffer) {
  // Destroys the buffer if the task is dropped before handing it to Rivlet.
  struct BufferOwner {
    Cronet_BufferPtr b;
    ~BufferOwner() {
      if (b) sys::Cronet_Buffer_Destroy(b);
    }
  } owner{buffer};
  auto back = co_await sender.send_data(std::move(chunk));
  if (back) {
    back.reset();
    sys::Cronet_UrlRequest_Cancel(request.get());
  }
  // Given up before the read, since from there on the buffer is Rivlet's and the destructor must
  // not destroy it.
  owner.b = nullptr;
  std::int32_t r = sys::Cronet_UrlRequest_Read(request.get(), buffer);
  if (r < 0) {
    // Named first: g++ 12 destroys prvalue arguments of coroutines twice.
    RivletError e = RivletError::Code(r);
    co_await sender.send_error(std::move(e));
  }
}
}  // namespace

void start(Cronet_UrlRequestPtr request, std::uint64_t read_size, const RivletBodySender& sender,
           const zc::async::Handle& runtime) {
  Cronet_BufferPtr buffer = sys::Cronet_Buffer_Create();
  sys::Cronet_Buffer_InitWithAlloc(buffer, read_size);
  std::int32_t r = sys::Cronet_UrlRequest_Read(request, buffer);
  if (r < 0) sender.push_error(RivletError::Code(r), runtime);
}

void read_completed(const UrlRequest& request, Cronet_BufferPtr buffer, std::uint64_t bytes_read,
                    const RivletBodySender& sender, const zc::async::Handle& runtime) {
  const char* data = static_cast<const char*>(sys::Cronet_Buffer_GetData(buffer));
  std::uint64_t size = sys::Cronet_Buffer_GetSize(buffer);
  // Keeps the copy inside the buffer: a reported 20000 bytes with a size of 16384 copies 16384.
  if (bytes_read > size) bytes_read = size;
  Chunk chunk = ChunkPool::get().make(data, static_cast<std::size_t>(bytes_read));
  switch (sender.try_send_data(chunk)) {
    case RivletBodySender::TryResult::kQueued: {
      // The bytes were copied into the chunk, so the buffer can be refilled while the consumer
      // still holds them.
      std::int32_t r = sys::Cronet_UrlRequest_Read(request.get(), buffer);
      if (r < 0) sender.push_error(RivletError::Code(r), runtime);
      return;
    }
    case RivletBodySender::TryResult::kReceiverGone:
      // Read on and throw away until the request ends.
      chunk.reset();
      (void)sys::Cronet_UrlRequest_Read(request.get(), buffer);
      return;
    case RivletBodySender::TryResult::kFull:
      runtime.spawn_detached(hand_over(std::move(chunk), sender, request, buffer));
      return;
  }
}

}  // namespace read_loop
}  // namespace rivlet
