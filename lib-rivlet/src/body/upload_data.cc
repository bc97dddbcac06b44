/*
 * Answers Rivlet's pulls for upload bytes out of a `RivletBody`. The static callbacks find their
 * object through the handle's client context. `length` settles whether the upload is chunked,
 * which later decides how the end of the body is reported. `read` answers at once from the
 * leftover or a full body; otherwise it starts `read_task`, which waits for the next frame and the
 * end of the request together. A read gets one answer, or none when the provider closes instead.
 * The object frees itself in `close_self`, so nothing may touch it afterwards.
 */
#include "lib-rivlet/src/body/upload_data.h"

#include <cstring>
#include <limits>

#include "async/race.h"
#include "lib-rivlet/rivlet-sys/src/dynsys.h"
#include "lib-rivlet/src/error.h"
#include "lib-rivlet/src/utils.h"

namespace rivlet {

using zc::async::Context;
using zc::async::Poll;

// The caller gets a bare pointer that `close_self` later deletes. The sender must deliver the
// request before it is dropped while a read waits, because `read_task` aborts on a lost sender.
std::pair<UploadBodyProvider*, zc::async::OneshotSender<UrlRequest>> UploadBodyProvider::create(
    zc::async::Handle scheduler, RivletBody body, CancelFlag cancel_flag) {
  auto [tx, rx] = zc::async::oneshot<UrlRequest>();
  auto* p = new UploadBodyProvider(std::move(scheduler), std::move(body), std::move(cancel_flag), std::move(rx));
  return {p, std::move(tx)};
}

Cronet_UploadDataProviderPtr UploadBodyProvider::make_handle() {
  handle_ = sys::Cronet_UploadDataProvider_CreateWith(&length, &read, &rewind, &close);
  sys::Cronet_UploadDataProvider_SetClientContext(handle_, this);
  return handle_;
}

// An exact hint gives a fixed length, so a channel made with 10 reports 10. An unknown size
// reports -1 and marks the upload as chunked.
std::int64_t UploadBodyProvider::length(Cronet_UploadDataProviderPtr self) {
  std::int64_t result = -1;
  no_unwind([&] {
    RIVLET_CHECK_OR_ABORT(self != nullptr, "!self_.is_null()");
    auto* p = static_cast<UploadBodyProvider*>(sys::Cronet_UploadDataProvider_GetClientContext(self));
    SizeHint hint = p->body_.size_hint();
    auto exact = hint.exact();
    // A length above the signed maximum would turn negative in the cast, so it is sent as chunked
    // instead.
    if (exact && *exact <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      p->chunked_ = false;
      result = static_cast<std::int64_t>(*exact);
    } else {
      p->chunked_ = true;
      result = -1;
    }
  });
  return result;
}

// Needs `filled <= size`, or the subtraction wraps. A chunk still held after the call means the
// buffer is full: 40000 bytes into 16384-byte buffers go out as 16384, 16384 and 7232, and only
// the last copy clears `leftover_`.
std::size_t UploadBodyProvider::copy_leftover(char* data, std::size_t size, std::size_t filled) {
  if (!leftover_) return filled;
  std::size_t avail = leftover_->size() - leftover_pos_;
  std::size_t n = std::min(avail, size - filled);
  std::memcpy(data + filled, leftover_->data() + leftover_pos_, n);
  leftover_pos_ += n;
  if (leftover_pos_ == leftover_->size()) {
    leftover_.reset();
    leftover_pos_ = 0;
  }
  return filled + n;
}

void UploadBodyProvider::read(Cronet_UploadDataProviderPtr self, Cronet_UploadDataSinkPtr sink,
                              Cronet_BufferPtr buffer) {
  no_unwind([&] {
    RIVLET_CHECK_OR_ABORT(self != nullptr, "!self_.is_null()");
    RIVLET_CHECK_OR_ABORT(sink != nullptr, "!upload_data_sink.is_null()");
    RIVLET_CHECK_OR_ABORT(buffer != nullptr, "!buffer.is_null()");
    auto* p = static_cast<UploadBodyProvider*>(sys::Cronet_UploadDataProvider_GetClientContext(self));
    auto size = static_cast<std::size_t>(sys::Cronet_Buffer_GetSize(buffer));
    char* data = static_cast<char*>(sys::Cronet_Buffer_GetData(buffer));
    RIVLET_CHECK_OR_ABORT(size > 0, "buffer.remaining() > 0");

    // The request already ended: never answer, close instead.
    if (p->end_receiver_) {
      if (auto ended = p->end_receiver_->try_recv()) {
        p->request_ = std::move(*ended);
        // Closing in a task lets this callback return before its provider and handle are
        // destroyed. The pointer is a parameter, not a capture, because the lambda object is gone
        // before the coroutine runs, while parameters are copied into its frame.
        p->scheduler_.spawn_detached([](UploadBodyProvider* p) -> zc::async::Task<> {
          p->close_self();
          co_return;
        }(p));
        return;
      }
    }

    std::size_t filled = p->copy_leftover(data, size, 0);
    if (p->leftover_) {
      sys::Cronet_UploadDataSink_OnReadSucceeded(sink, filled, false);
      return;
    }
    if (auto full = p->body_.take_full()) {
      if (*full && !(**full)->empty()) {
        p->leftover_ = std::move(**full);
        p->leftover_pos_ = 0;
        filled = p->copy_leftover(data, size, filled);
        sys::Cronet_UploadDataSink_OnReadSucceeded(sink, filled, false);
        return;
      }
      // The full body was used up earlier. With 100 bytes and a 64-byte buffer, the second read
      // sends the last 36 from here, and a third has nothing left: an error for a fixed length, an
      // empty final read for a chunked one.
      if (!*full) {
        if (filled > 0 || p->chunked_)
          sys::Cronet_UploadDataSink_OnReadSucceeded(sink, filled, p->chunked_);
        else
          sys::Cronet_UploadDataSink_OnReadError(sink, "unexpected eof");
        return;
      }
      // Present but empty: dropped; the read task meets the end.
    }
    // Bytes already copied stay in the buffer unanswered; the task appends behind them.
    p->scheduler_.spawn_detached(read_task(p, sink, buffer, filled, p->chunked_));
  });
}

zc::async::Task<> UploadBodyProvider::read_task(UploadBodyProvider* p, Cronet_UploadDataSinkPtr sink,
                                                Cronet_BufferPtr buffer, std::size_t filled, bool chunked) {
  auto size = static_cast<std::size_t>(sys::Cronet_Buffer_GetSize(buffer));
  char* data = static_cast<char*>(sys::Cronet_Buffer_GetData(buffer));
  using EndValue = std::expected<UrlRequest, zc::async::RecvError>;
  for (;;) {
    // The index follows the argument order: 0 is the end of the request, 1 a body frame.
    auto woke = co_await zc::async::race(
        zc::async::poll_fn<EndValue>([p](Context& cx) -> Poll<EndValue> {
          if (!p->end_receiver_) return std::nullopt;
          return p->end_receiver_->poll(cx);
        }),
        zc::async::poll_fn<std::optional<BodyItem>>(
            [p](Context& cx) { return p->body_.poll_frame(cx); }));
    if (woke.index() == 0) {
      auto ended = std::get<0>(std::move(woke));
      if (!ended) abort_with_report("Panic abort", "lib-rivlet/src/error", 51, "unwrap failed");
      p->request_ = std::move(*ended);
      // Deletes `p`, so the coroutine must return without using it. The sink gets no answer.
      p->close_self();
      co_return;
    }
    auto item = std::get<1>(std::move(woke));
    // A frame that arrives after cancellation is released and not sent.
    if (p->cancel_flag_ && p->cancel_flag_->load()) {
      item.reset();
      p->close_self();
      co_return;
    }
    // Only a chunked upload may mark a read as final. For a fixed length, bytes in hand go out as
    // a normal read, and an end with none in hand is an error because Rivlet asked for more than
    // the body held.
    if (!item) {
      if (filled > 0)
        sys::Cronet_UploadDataSink_OnReadSucceeded(sink, filled, chunked);
      else if (chunked)
        sys::Cronet_UploadDataSink_OnReadSucceeded(sink, 0, true);
      else
        sys::Cronet_UploadDataSink_OnReadError(sink, "unexpected eof");
      co_return;
    }
    if (auto* chunk = std::get_if<Chunk>(&*item)) {
      // What does not fit stays in `leftover_` for the next read. The answer is not final even for
      // the last chunk, since the end shows only on the following poll.
      p->leftover_ = std::move(*chunk);
      p->leftover_pos_ = 0;
      filled = p->copy_leftover(data, size, filled);
      sys::Cronet_UploadDataSink_OnReadSucceeded(sink, filled, false);
      co_return;
    }
    const RivletError& e = std::get<RivletError>(*item);
    // The text is kept in the provider, so it outlives this coroutine.
    sys::Cronet_UploadDataSink_OnReadError(sink, format_c_string(p->error_text_, e.to_string()));
    co_return;
  }
}

void UploadBodyProvider::rewind(Cronet_UploadDataProviderPtr, Cronet_UploadDataSinkPtr sink) {
  no_unwind([&] {
    RIVLET_CHECK_OR_ABORT(sink != nullptr, "!upload_data_sink.is_null()");
    // Chunks are released once copied, so there is nothing to replay.
    sys::Cronet_UploadDataSink_OnRewindError(sink, "does not support rewind");
  });
}

void UploadBodyProvider::close(Cronet_UploadDataProviderPtr self) {
  no_unwind([&] {
    RIVLET_CHECK_OR_ABORT(self != nullptr, "!self_.is_null()");
    static_cast<UploadBodyProvider*>(sys::Cronet_UploadDataProvider_GetClientContext(self))->close_self();
  });
}

void UploadBodyProvider::close_unused(Cronet_UploadDataProviderPtr provider) {
  static_cast<UploadBodyProvider*>(sys::Cronet_UploadDataProvider_GetClientContext(provider))->close_self();
}

void UploadBodyProvider::close_self() {
  // Copied out first, because the member is gone after the delete. It is null if `make_handle`
  // never ran.
  Cronet_UploadDataProviderPtr handle = handle_;
  // Releases the body (a channel body's producer sees it closed), the
  // scheduler, the flag, the end receiver, the request (possibly its last
  // reference) and the leftover.
  delete this;
  if (handle) sys::Cronet_UploadDataProvider_Destroy(handle);
}

}  // namespace rivlet
