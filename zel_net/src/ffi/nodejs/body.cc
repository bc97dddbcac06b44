// Body streaming in both directions: the response body pump and readable
// stream, and the BodySender / BodyReceiver pair.
#include <cstring>

#include "async/race.h"
#include "zel_net/src/ffi/nodejs/natives.h"
#include "zel_net/src/rivlet/init_settings.h"

namespace zel_net::ffi {

using zc::async::Context;
using zc::async::Task;
using zc::async::Unit;

namespace {

// Adapts the chunk channel to the body interface: a chunk that carries an error becomes a failed
// item, any other becomes data, and an empty receive ends the stream.
class RequestBodyStream final : public BodyStream {
 public:
  explicit RequestBodyStream(ChunkReceiver rx) : rx_(std::move(rx)) {}
  BodyFrame poll_next(Context& cx) override {
    auto r = rx_.poll_recv(cx);
    // The result is an optional inside an optional. Empty on the outside means not ready yet; an
    // engaged result holding an empty item, as on the next line, means the stream has ended.
    if (!r) return std::nullopt;
    if (!*r) return std::optional<BodyItem>();
    BodyChunk c = std::move(**r);
    if (c.error) {
      // The error text "boom" is reported as "GenericFailure, boom", an empty one as plain
      // "GenericFailure".
      std::string text = c.error->empty() ? "GenericFailure" : "GenericFailure, " + *c.error;
      return std::optional<BodyItem>(BodyItem(std::unexpected(FetchError::Message(std::move(text)))));
    }
    return std::optional<BodyItem>(BodyItem(make_chunk(std::move(c.data))));
  }

 private:
  ChunkReceiver rx_;
};

// Data frames that are ready at once join the chunk being filled, up to
// this size: each chunk costs the script a promise and a Buffer.
constexpr std::size_t kMaxJoinedChunk = 1 << 20;

// Appends a ready frame to the chunk being filled; false once it is full.
// Chunks of a large body are joined in huge-page blocks (`large`).
bool join(BodyChunk& chunk, const std::string& bytes, ChunkArena& arena, bool large) {
  // Once a chunk has a span, its bytes live there and `data` stays empty, so the room in the span
  // is the limit.
  if (chunk.span) {
    if (bytes.size() > chunk.span.room()) return false;
    chunk.span.append(bytes);
    return true;
  }
  // A first frame above the limit is not split: a 3 MiB frame fails this test for each further
  // frame and goes out alone, as it came.
  if (chunk.data.size() + bytes.size() > kMaxJoinedChunk) return false;
  // The first join moves a large body's chunk into a block. The minimum asked for is the bytes
  // held plus the new frame, so both appends fit. When no block can be had the span is empty and
  // the string below is used instead.
  if (large) {
    if (ArenaSpan span = arena.start(chunk.data.size() + bytes.size(), kMaxJoinedChunk)) {
      span.append(chunk.data);
      span.append(bytes);
      chunk.data = std::string();
      chunk.span = std::move(span);
      return true;
    }
  }
  // Room for the whole joined chunk at once: growing step by step would copy
  // it again and fault in fresh pages at every step.
  if (chunk.data.capacity() < kMaxJoinedChunk) chunk.data.reserve(kMaxJoinedChunk);
  chunk.data.append(bytes);
  return true;
}

// Reads frames, joins those that follow closely into one chunk and sends it, until the body ends
// or a send fails. Whatever stops a join, be it a frame that does not fit, an error or the end of
// the body, is kept in `held` and handled as the first frame of the next round, so nothing is lost
// or reordered.
Task<> copy_body(FetchBody body, ChunkSender tx, std::shared_ptr<BodyFlow> flow) {
  ChunkArena arena;
  // A body that announces at least 2 MiB uses blocks from its first join. Any other body switches
  // to them once `seen` reaches 2 MiB.
  const bool large_hint = body.size_hint().lower >= ArenaBlock::kSize;
  std::uint64_t seen = 0;  // bytes read so far
  // The outer optional tells whether something was read ahead; an empty inner one is the end of
  // the body. Without the two levels, an end met while joining would look like nothing held, and
  // the body would be read again after its end.
  std::optional<std::optional<BodyItem>> held;  // a frame read ahead while joining
  for (;;) {
    std::optional<BodyItem> frame;
    if (held) {
      frame = std::move(*held);
      held.reset();
    } else {
      frame = co_await body.next();
    }
    if (!frame) co_return;
    BodyChunk chunk;
    if (*frame) {
      // The three stars unwrap the optional, the expected and the chunk handle in turn.
      const std::string& first = ***frame;
      // Node's byte streams refuse empty chunks; an empty frame carries nothing.
      if (first.empty()) continue;
      seen += first.size();
      chunk.data.assign(first);
      for (;;) {
        auto more = co_await zc::async::poll_fn<std::optional<std::optional<BodyItem>>>(
            [&](Context& cx) -> zc::async::Poll<std::optional<std::optional<BodyItem>>> {
              auto r = body.poll_frame(cx);
              if (!r) {
                // No frame is ready. If hold returns true the poll stays pending and joining goes
                // on at a later wake; if not, an empty result ends the joining and the chunk is
                // sent as it is.
                if (flow->hold(cx.waker)) return std::nullopt;
                return std::optional<std::optional<BodyItem>>();
              }
              return std::optional<std::optional<BodyItem>>(std::move(*r));
            });
        // An empty outer value means send now. The check after it catches the end of the body or
        // an error, which must wait behind the bytes already joined.
        if (!more) break;
        if (!*more || !**more) {
          held = std::move(*more);
          break;
        }
        const std::string& bytes = ****more;
        // With 600 KiB in the chunk and a 600 KiB frame next, the sum passes 1 MiB, so join
        // refuses and the frame opens the next chunk.
        if (!join(chunk, bytes, arena, large_hint || seen >= ArenaBlock::kSize)) {
          held = std::move(*more);
          break;
        }
        seen += bytes.size();
      }
      // Advances the arena by the bytes written, not by the room reserved, so the next span starts
      // right behind them. This must come before the chunk is moved into send, since a moved-from
      // span has size 0.
      if (chunk.span) arena.finish(chunk.span);
    } else {
      // An error does not leave the loop by itself. It is sent as a chunk, and the body is then
      // asked for its next frame.
      chunk.error = frame->error().text();
    }
    if (!chunk.error) flow->sent();
    auto sent = co_await tx.send(std::move(chunk));
    if (!sent) co_return;
  }
}

// Copies the body until it is done or the notifier fires, whichever is first. copy_body gets its
// own copy of `tx`, so a sender is still at hand here to report the cancellation.
Task<> response_body_pump(FetchBody body, std::shared_ptr<AbortNotifier> notifier, ChunkSender tx,
                          std::shared_ptr<BodyFlow> flow) {
  // Made before the race starts, so that the counter is recorded now and an abort arriving before
  // the first poll still counts.
  auto wait = notifier->wait();
  auto won = co_await zc::async::race(std::move(wait), copy_body(std::move(body), tx, std::move(flow)));
  // Index 0 is the abort wait, the first argument of the race.
  if (won.index() == 0) {
    BodyChunk abort;
    abort.error = "canceled by abort_signal on response";
    (void)co_await tx.send(std::move(abort));
  }
}

}  // namespace

std::unique_ptr<BodyStream> request_body_stream(ChunkReceiver rx) {
  return std::make_unique<RequestBodyStream>(std::move(rx));
}

// Starts the pump on the runtime and returns the reading end, which the caller owns. The flow
// object must be in the slot before the spawn, because pump and reader have to share the same one:
// the pump calls sent on it and the reader calls taken.
ResponseBodyNative* spawn_response_body_pump(FetchBody body, std::shared_ptr<AbortNotifier> notifier) {
  auto [tx, rx] = zc::async::channel<BodyChunk>(kBodyChannelCapacity);
  auto* native = new ResponseBodyNative();
  native->slot->rx = std::move(rx);
  native->slot->flow = std::make_shared<BodyFlow>();
  (void)zel_net::runtime().spawn(
      response_body_pump(std::move(body), std::move(notifier), std::move(tx), native->slot->flow));
  return native;
}

// ---- readable stream ----

namespace {

// Data pointer of one stream's pull function, freed by that function's finalizer. A pull still in
// progress holds its own handle on the slot and so does not depend on this object.
struct PullState {
  std::shared_ptr<ReceiverSlot> slot;  // the receiver, taken from the body
};

// A Buffer over the chunk's bytes, released when the host collects it; a
// copy where the host refuses external buffers.
napi_status chunk_buffer(napi_env env, BodyChunk& chunk, napi_value* out) {
  if (chunk.span) {
    napi_status s = napi_create_external_buffer(
        env, chunk.span.size(), chunk.span.data(),
        [](napi_env, void*, void* hint) { ArenaBlock::unref(static_cast<ArenaBlock*>(hint)); }, chunk.span.block(),
        out);
    // The Buffer has taken over the span's reference and its finalizer will drop it. The span must
    // therefore give it up without an unref, or the block would lose two references for one.
    if (s == napi_ok) {
      (void)chunk.span.release();
      return s;
    }
    if (s != napi_no_external_buffers_allowed) return s;
    // The copy has its own bytes, so the span keeps its reference and drops it when the chunk is
    // destroyed.
    void* copy;
    return napi_create_buffer_copy(env, chunk.span.size(), chunk.span.data(), &copy, out);
  }
  // The string is moved to the heap before its data pointer is read, because a short string stores
  // its bytes inside the object itself and they would move with it.
  auto* bytes = new std::string(std::move(chunk.data));
  napi_status s = napi_create_external_buffer(
      env, bytes->size(), bytes->data(), [](napi_env, void*, void* hint) { delete static_cast<std::string*>(hint); },
      bytes, out);
  if (s == napi_ok) return s;
  if (s == napi_no_external_buffers_allowed) {
    void* copy;
    s = napi_create_buffer_copy(env, bytes->size(), bytes->data(), &copy, out);
  }
  // Reached after a copy or a failure, when no Buffer refers to the string.
  delete bytes;
  return s;
}

// Builds the step that settles a pull: a chunk is enqueued, no item closes the stream, and an
// error chunk rejects the promise. It takes over the controller reference.
Settle deliver(std::optional<BodyChunk> item, napi_ref controller) {
  // Settle functions are copyable; a chunk's span is not.
  auto held = std::make_shared<std::optional<BodyChunk>>(std::move(item));
  return [held, controller](napi_env env) -> Result<napi_value> {
    std::optional<BodyChunk>& item = *held;
    napi_value ctrl;
    napi_get_reference_value(env, controller, &ctrl);
    // Deleted ahead of all the returns below, so each outcome frees it. For the same reason the
    // function must run only once; `ctrl` itself stays valid until the current handle scope ends.
    napi_delete_reference(env, controller);
    if (item && item->error) return std::unexpected(CallError::generic(*item->error));
    const char* method = item ? "enqueue" : "close";
    napi_value fn;
    napi_status s = napi_get_named_property(env, ctrl, method, &fn);
    if (s != napi_ok) return std::unexpected(CallError{s, "Call Function failed", nullptr});
    napi_value arg = nullptr;
    size_t argc = 0;
    if (item) {
      s = chunk_buffer(env, *item, &arg);
      if (s != napi_ok) return std::unexpected(CallError{s, "Failed to create buffer slice from data", nullptr});
      argc = 1;
    }
    napi_value result;
    s = napi_call_function(env, ctrl, fn, argc, &arg, &result);
    // The controller's own exception is still pending, so the status is passed on without a
    // message.
    if (s == napi_pending_exception) return std::unexpected(CallError{s, "", nullptr});
    if (s != napi_ok) return std::unexpected(CallError{s, "Call Function failed", nullptr});
    return undefined(env);
  };
}

// The waiting path of a pull. A missing receiver and a closed channel both leave `item` empty,
// which deliver turns into a close.
Task<Outcome> pull_next(std::shared_ptr<ReceiverSlot> slot, napi_ref controller) {
  std::optional<BodyChunk> item;
  // Pulls never overlap: the host waits for each pull promise.
  if (slot->rx) item = co_await slot->rx->recv();
  if (item && slot->flow) slot->flow->taken();
  co_return deliver(std::move(item), controller);
}

napi_value js_pull(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Result<napi_value> {
    size_t argc = 1;
    napi_value ctrl = nullptr;
    void* data = nullptr;
    napi_status s = napi_get_cb_info(env, info, &argc, &ctrl, nullptr, &data);
    if (s != napi_ok) return std::unexpected(CallError{s, "Get ReadableStream.pull callback info failed", nullptr});
    if (argc < 1) napi_get_undefined(env, &ctrl);
    auto* st = static_cast<PullState*>(data);
    // The controller handle dies with this callback, so a reference carries it to deliver, which
    // deletes it on the immediate and the waiting path alike.
    auto ref = make_ref(env, ctrl);
    if (!ref) return std::unexpected(std::move(ref.error()));
    // A chunk that is already queued is handed over at once, without a
    // round trip through the runtime.
    if (st->slot->rx) {
      zc::async::coop::reset_budget();
      // The waker is empty, so nothing can resume from this poll. When it finds no chunk,
      // pull_next has to poll again inside a task.
      zc::async::Context cx{zc::async::Waker()};
      if (auto r = st->slot->rx->poll_recv(cx)) {
        if (*r && st->slot->flow) st->slot->flow->taken();
        return settled_promise(env, deliver(std::move(*r), *ref));
      }
    } else {
      return settled_promise(env, deliver(std::nullopt, *ref));
    }
    return run_async_call(env, {}, pull_next(st->slot, *ref));
  });
}

}  // namespace

// Moves the receiver out of the body object into a fresh slot that the stream's pull function
// uses. If the receiver is already gone, the call fails with "body is consumed".
napi_value js_to_readable_stream(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Result<napi_value> {
    auto ci = call_info(env, info, 0);
    if (!ci) return std::unexpected(std::move(ci.error()));
    auto body = unwrap_receiver<ResponseBodyNative>(env, ci->self);
    if (!body) return std::unexpected(std::move(body.error()));
    auto rx = (*body)->slot->take();
    if (!rx) return std::unexpected(CallError::generic("body is consumed"));
    auto slot = std::make_shared<ReceiverSlot>();
    slot->rx = std::move(rx);
    slot->flow = (*body)->slot->flow;
    napi_value global, ctor, source, pull, type;
    napi_get_global(env, &global);
    auto* st = new PullState{slot};
    napi_status s = napi_create_function(env, "pull", NAPI_AUTO_LENGTH, js_pull, st, &pull);
    if (s != napi_ok) {
      delete st;
      return std::unexpected(CallError{s, "Failed to create pull function", nullptr});
    }
    // From here the pull function owns `st`, so the error path further down must not delete it.
    napi_add_finalizer(env, pull, st, [](napi_env, void* d, void*) { delete static_cast<PullState*>(d); }, nullptr,
                       nullptr);
    napi_create_object(env, &source);
    napi_set_named_property(env, source, "pull", pull);
    napi_create_string_utf8(env, "bytes", NAPI_AUTO_LENGTH, &type);
    napi_set_named_property(env, source, "type", type);
    napi_value stream;
    s = napi_get_named_property(env, global, "ReadableStream", &ctor);
    if (s == napi_ok) s = napi_new_instance(env, ctor, 1, &source, &stream);
    if (s != napi_ok) {
      // Discards the receiver now rather than when the pull function is collected, so that the
      // pump does not go on filling a channel nobody reads.
      slot->take();
      // The script's exception is cleared and its status replaced by a generic failure, so that
      // the error returned below is the one reported.
      bool pending = false;
      napi_is_exception_pending(env, &pending);
      if (pending) {
        napi_value exc;
        napi_get_and_clear_last_exception(env, &exc);
      }
      return std::unexpected(CallError{s == napi_pending_exception ? napi_generic_failure : s,
                                       "Create ReadableStream instance failed", nullptr});
    }
    return stream;
  });
}

// ---- BodySender ----

namespace {

enum class SendKind { kData, kError, kComplete };

// Runs one sender call after the one before it has finished. Nothing is ever sent on `done`: its
// destruction together with this task releases the next call, which ignores the result of its
// wait. Early returns and failed sends therefore release it as well.
Task<Outcome> sender_call(std::shared_ptr<SenderState> st, SendKind kind, std::string payload,
                          std::optional<zc::async::OneshotReceiver<Unit>> prev,
                          zc::async::OneshotSender<Unit> done) {
  if (prev) (void)co_await std::move(*prev);
  Settle ok = [](napi_env env) { return undefined(env); };
  std::optional<ChunkSender> tx;
  {
    // The sender is copied under the lock and used after it, because send can suspend and the
    // mutex must not stay locked meanwhile.
    std::lock_guard l(st->mu);
    if (kind == SendKind::kComplete) {
      // Drops the stored sender, which lets the reader see the end of the body. A later data or
      // error call finds none and fails with "body finished".
      st->tx.reset();
      co_return ok;
    }
    if (st->tx) tx = *st->tx;
  }
  if (!tx) co_return std::unexpected(CallError::generic("body finished"));
  BodyChunk chunk;
  if (kind == SendKind::kData)
    chunk.data = std::move(payload);
  else
    chunk.error = std::move(payload);
  auto sent = co_await tx->send(std::move(chunk));
  (void)done;
  if (!sent) co_return std::unexpected(CallError::generic("send failed"));
  co_return ok;
}

napi_value sender_method(napi_env env, napi_callback_info info, SendKind kind) {
  return guarded(env, [&]() -> Result<napi_value> {
    auto ci = call_info(env, info, kind == SendKind::kComplete ? 0 : 1);
    if (!ci) return std::unexpected(std::move(ci.error()));
    auto sender = unwrap_receiver<BodySenderNative>(env, ci->self);
    if (!sender) return std::unexpected(std::move(sender.error()));
    // Keeps the sender object alive during the asynchronous call. Until run_async_call receives
    // the reference, each early return has to delete it.
    auto self_ref = make_ref(env, ci->self);
    if (!self_ref) return std::unexpected(std::move(self_ref.error()));
    std::string payload;
    if (kind == SendKind::kData) {
      void* data = nullptr;
      size_t len = 0;
      napi_status s = napi_get_buffer_info(env, ci->args[0], &data, &len);
      if (s != napi_ok) {
        napi_delete_reference(env, *self_ref);
        return std::unexpected(CallError{s, "Failed to get Buffer pointer and length", nullptr});
      }
      // Copied here, while the script cannot change the Buffer.
      payload.assign(static_cast<const char*>(data), len);
    } else if (kind == SendKind::kError) {
      auto text = to_string(env, ci->args[0]);
      if (!text) {
        napi_delete_reference(env, *self_ref);
        return std::unexpected(std::move(text.error()));
      }
      payload = std::move(*text);
    }
    auto st = (*sender)->state;
    auto [done_tx, done_rx] = zc::async::oneshot<Unit>();
    std::optional<zc::async::OneshotReceiver<Unit>> prev;
    {
      std::lock_guard l(st->mu);
      // Puts this call at the tail of the queue and takes the former tail to wait on. For calls A,
      // B and C in that order, B waits for A and C for B, whatever order the runtime starts them
      // in.
      prev = std::exchange(st->last, std::move(done_rx));
    }
    return run_async_call(env, {*self_ref}, sender_call(st, kind, std::move(payload), std::move(prev), std::move(done_tx)));
  });
}

}  // namespace

napi_value js_send_data(napi_env env, napi_callback_info info) { return sender_method(env, info, SendKind::kData); }
napi_value js_send_error(napi_env env, napi_callback_info info) { return sender_method(env, info, SendKind::kError); }
napi_value js_complete(napi_env env, napi_callback_info info) { return sender_method(env, info, SendKind::kComplete); }

// Returns the two ends of one channel as an array, sender first.
napi_value js_body_provider_pair(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Result<napi_value> {
    auto ci = call_info(env, info, 0);
    if (!ci) return std::unexpected(std::move(ci.error()));
    auto [tx, rx] = zc::async::channel<BodyChunk>(kBodyChannelCapacity);
    auto* sender = new BodySenderNative();
    sender->state->tx = std::move(tx);
    auto* receiver = new BodyReceiverNative();
    receiver->slot->rx = std::move(rx);
    napi_value arr;
    napi_status s = napi_create_array_with_length(env, 2, &arr);
    if (s != napi_ok) {
      delete sender;
      delete receiver;
      return std::unexpected(CallError{s, "Failed to create array", nullptr});
    }
    auto a = create_class_instance(env, BodySenderNative::kClassName, sender);
    if (!a) {
      // Only the receiver is deleted here, since the sender was already handed to
      // create_class_instance.
      delete receiver;
      return std::unexpected(std::move(a.error()));
    }
    auto b = create_class_instance(env, BodyReceiverNative::kClassName, receiver);
    if (!b) return std::unexpected(std::move(b.error()));
    if ((s = napi_set_element(env, arr, 0, *a)) != napi_ok)
      return std::unexpected(CallError{s, "Failed to set element with index `0`", nullptr});
    if ((s = napi_set_element(env, arr, 1, *b)) != napi_ok)
      return std::unexpected(CallError{s, "Failed to set element with index `1`", nullptr});
    return arr;
  });
}

}  // namespace zel_net::ffi
