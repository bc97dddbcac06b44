// Native objects behind the addon's classes, and the entry callbacks that
// module registration sets up.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "async/mpsc.h"
#include "async/oneshot.h"
#include "zel_net/src/fetch/body.h"
#include "zel_net/src/ffi/nodejs/abort_notifier.h"
#include "zel_net/src/ffi/nodejs/chunk_arena.h"
#include "zel_net/src/ffi/nodejs/napi.h"

namespace zel_net::ffi {

// One item of a body queue: data, or an error message (status GenericFailure).
// A chunk joined from the frames of a large response body holds its bytes in
// `span` instead of `data`.
struct BodyChunk {
  std::string data;
  ArenaSpan span;
  std::optional<std::string> error;
};
inline constexpr std::size_t kBodyChannelCapacity = 3;
using ChunkSender = zc::async::Sender<BodyChunk>;
using ChunkReceiver = zc::async::Receiver<BodyChunk>;

// How many joined response chunks wait for the script. While some do, the
// pump keeps joining frames into the next one (fewer, larger hand-overs when
// the script lags); the reader wakes it when the queue runs dry.
struct BodyFlow {
  std::mutex mu;
  std::size_t queued = 0;
  zc::async::Waker waker;
  void sent() {
    std::lock_guard l(mu);
    ++queued;
  }
  void taken() {
    zc::async::Waker w;
    {
      std::lock_guard l(mu);
      if (queued) --queued;
      if (queued == 0) w = std::move(waker);
    }
    w.wake();
  }
  // False once nothing waits: the pump should hand its chunk over now.
  bool hold(const zc::async::Waker& w) {
    std::lock_guard l(mu);
    if (queued == 0) return false;
    waker = w;
    return true;
  }
};

struct ReceiverSlot {
  std::mutex mu;
  std::optional<ChunkReceiver> rx;
  std::shared_ptr<BodyFlow> flow;  // response bodies only
  std::optional<ChunkReceiver> take() {
    std::lock_guard l(mu);
    return std::exchange(rx, std::nullopt);
  }
};

struct ResponseBodyNative : Native {
  static constexpr const char* kClassName = "ResponseBody";
  ResponseBodyNative() : Native(kClassName) {}
  std::shared_ptr<ReceiverSlot> slot = std::make_shared<ReceiverSlot>();
};

struct BodyReceiverNative : Native {
  static constexpr const char* kClassName = "BodyReceiver";
  BodyReceiverNative() : Native(kClassName) {}
  std::shared_ptr<ReceiverSlot> slot = std::make_shared<ReceiverSlot>();
};

struct SenderState {
  std::mutex mu;
  std::optional<ChunkSender> tx;
  // Completes when the latest call of this sender has finished, so that
  // calls run in the order they were made.
  std::optional<zc::async::OneshotReceiver<zc::async::Unit>> last;
};

struct BodySenderNative : Native {
  static constexpr const char* kClassName = "BodySender";
  BodySenderNative() : Native(kClassName) {}
  std::shared_ptr<SenderState> state = std::make_shared<SenderState>();
};

struct AbortSignalNative : Native {
  static constexpr const char* kClassName = "AbortSignal";
  AbortSignalNative() : Native(kClassName) {}
  std::shared_ptr<AbortNotifier> notifier = AbortNotifier::create();
};

// A request body read from a BodyReceiver's queue.
std::unique_ptr<BodyStream> request_body_stream(ChunkReceiver rx);
// Starts copying a response body into a fresh queue; the body object holds its receiver.
ResponseBodyNative* spawn_response_body_pump(FetchBody body, std::shared_ptr<AbortNotifier> notifier);

// Entry callbacks.
napi_value register_module(napi_env env, napi_value exports);
napi_value js_init(napi_env env, napi_callback_info info);
napi_value js_raw_fetch(napi_env env, napi_callback_info info);
napi_value js_body_provider_pair(napi_env env, napi_callback_info info);
napi_value js_set_cloud_config(napi_env env, napi_callback_info info);
napi_value js_to_readable_stream(napi_env env, napi_callback_info info);
napi_value js_send_data(napi_env env, napi_callback_info info);
napi_value js_send_error(napi_env env, napi_callback_info info);
napi_value js_complete(napi_env env, napi_callback_info info);
napi_value js_abort(napi_env env, napi_callback_info info);
napi_value js_abort_signal_ctor(napi_env env, napi_callback_info info);
napi_value js_no_constructor(napi_env env, napi_callback_info info);

// Receiver and up to N arguments, missing ones as undefined.
struct CallInfo {
  napi_value self = nullptr;
  napi_value args[3] = {nullptr, nullptr, nullptr};
};
Result<CallInfo> call_info(napi_env env, napi_callback_info info, size_t n);

}  // namespace zel_net::ffi
