/*
 * Implements the shared request handle, the guard that cancels a request, and the six callbacks
 * through which Rivlet reports on it. The callbacks find their state in the RequestContext
 * attached to the callback object. A response start sends the head and begins the read loop, each
 * completed read is passed on to the body, and success, failure or cancel ends the request. Those
 * three final callbacks signal the upload side, fill the completion and then free the context and
 * callback, so nothing may use either afterwards.
 */
#include "lib-rivlet/src/client/urlrequest.h"

#include <cstring>

#include "lib-rivlet/src/body/mod.h"
#include "lib-rivlet/src/client/mod.h"
#include "lib-rivlet/rivlet-sys/src/dynsys.h"
#include "lib-rivlet/src/error.h"
#include "lib-rivlet/src/http/request.h"

namespace rivlet {

// Takes ownership of the raw handle. Copies share one Holder, and the handle is destroyed with the
// last of them.
UrlRequest UrlRequest::adopt(Cronet_UrlRequestPtr handle) {
  UrlRequest r;
  r.holder_ = std::make_shared<Holder>(handle);
  return r;
}

UrlRequest::Holder::~Holder() {
  if (handle) sys::Cronet_UrlRequest_Destroy(handle);
}

// Gives nullopt when there is no log. The stored length includes the closing NUL, so a text of 30
// characters gives 31.
std::optional<UrlRequest::Log> UrlRequest::request_log() const {
  const char* text = sys::Cronet_UrlRequest_GetRequestLog(get());
  if (!text) return std::nullopt;
  return Log{text, std::strlen(text) + 1};
}

// Clearing request_ makes a second call do nothing. The flag is set before the cancel, so whatever
// the cancel sets off already finds it true.
void RequestGuard::release() {
  if (!request_) return;
  if (flag_) flag_->store(true);
  sys::Cronet_UrlRequest_Cancel(request_.get());
  request_ = {};
  flag_.reset();
}

namespace {

RequestContext* context_of(Cronet_UrlRequestCallbackPtr self) {
  return static_cast<RequestContext*>(sys::Cronet_UrlRequestCallback_GetClientContext(self));
}

// Signals the provider that the request ended.
void signal_upload_end(RequestContext* ctx) {
  if (ctx->upload_end_sender) {
    auto tx = std::move(*ctx->upload_end_sender);
    // Moving from an optional leaves it engaged, so it is reset by hand; this keeps the signal to
    // one send.
    ctx->upload_end_sender.reset();
    (void)std::move(tx).send(ctx->request);
  }
}

// Does nothing if nobody asked for the outcome or it was already sent. The record takes a copy of
// the request, which keeps the handle alive after the context is freed.
void complete(RequestContext* ctx, RequestOutcome outcome) {
  if (!ctx->completion_sender) return;
  auto tx = std::move(*ctx->completion_sender);
  ctx->completion_sender.reset();
  (void)std::move(tx).send(CompletionRecord{std::move(outcome), ctx->request});
}

// Frees the context (its senders and references go with it) and the
// callback object.
void finish(Cronet_UrlRequestCallbackPtr self, RequestContext* ctx) {
  delete ctx;
  sys::Cronet_UrlRequestCallback_Destroy(self);
}

// Aborts if the head was already sent. The reset matters to on_failed, which looks at head_sender
// to tell whether the caller still waits for a head.
zc::async::OneshotSender<HeadValue> take_head_sender(RequestContext* ctx) {
  auto tx = unwrap_or_abort(std::move(ctx->head_sender));
  ctx->head_sender.reset();
  return tx;
}

void on_redirect_received(Cronet_UrlRequestCallbackPtr self, Cronet_UrlRequestPtr request,
                          Cronet_UrlResponseInfoPtr info, const char*) {
  no_unwind([&] {
    RIVLET_CHECK_OR_ABORT(self != nullptr, "!self_.is_null()");
    RIVLET_CHECK_OR_ABORT(request != nullptr, "!request.is_null()");
    RIVLET_CHECK_OR_ABORT(info != nullptr, "!info.is_null()");
    RequestContext* ctx = context_of(self);
    // The head sender stays in place, so the response at the end of the redirects can still use
    // it.
    if (ctx->follow_redirects) {
      sys::Cronet_UrlRequest_FollowRedirect(request);
      return;
    }
    ResponseHead head = build_response_head(info);
    auto tx = take_head_sender(ctx);
    // The caller finds the target in the headers; a receiver that is gone
    // drops the response.
    (void)std::move(tx).send(Response{std::move(head), RivletBody::empty()});
  });
}

void on_response_started(Cronet_UrlRequestCallbackPtr self, Cronet_UrlRequestPtr request,
                         Cronet_UrlResponseInfoPtr info) {
  no_unwind([&] {
    RIVLET_CHECK_OR_ABORT(self != nullptr, "!self_.is_null()");
    RIVLET_CHECK_OR_ABORT(request != nullptr, "!request.is_null()");
    RIVLET_CHECK_OR_ABORT(info != nullptr, "!info.is_null()");
    RequestContext* ctx = context_of(self);
    ResponseHead head = build_response_head(info);
    std::optional<std::uint64_t> length = parse_content_length(head);
    // A content length of 10 gives reads of 10 bytes; a missing or very large one gives
    // kMaxReadSize.
    std::uint64_t read_size = length ? std::min(*length, read_loop::kMaxReadSize) : read_loop::kMaxReadSize;
    auto [sender, body] = RivletBody::channel(length);
    auto tx = take_head_sender(ctx);
    // Stored before the head goes out: once the head sender is gone, a later read or failure needs
    // the body sender.
    ctx->body_sender.emplace(sender);
    // If the future was dropped, no read is started. The context stays until one of the final
    // callbacks frees it.
    if (!std::move(tx).send(Response{std::move(head), std::move(body)})) return;
    read_loop::start(request, read_size, *ctx->body_sender, ctx->scheduler);
  });
}

void on_read_completed(Cronet_UrlRequestCallbackPtr self, Cronet_UrlRequestPtr request,
                       Cronet_UrlResponseInfoPtr, Cronet_BufferPtr buffer, std::uint64_t bytes_read) {
  no_unwind([&] {
    RIVLET_CHECK_OR_ABORT(self != nullptr, "!self_.is_null()");
    RIVLET_CHECK_OR_ABORT(request != nullptr, "!request.is_null()");
    RIVLET_CHECK_OR_ABORT(buffer != nullptr, "!buffer.is_null()");
    RequestContext* ctx = context_of(self);
    // A read before any response start breaks the callback order; unwrapping an empty optional
    // ends the process with the usual report.
    if (!ctx->body_sender) unwrap_or_abort(std::optional<int>());
    // Cloned only when a hand-over task needs its own sender.
    read_loop::read_completed(ctx->request, buffer, bytes_read, *ctx->body_sender, ctx->scheduler);
  });
}

void on_succeeded(Cronet_UrlRequestCallbackPtr self, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr info) {
  no_unwind([&] {
    RIVLET_CHECK_OR_ABORT(self != nullptr, "!self_.is_null()");
    RequestContext* ctx = context_of(self);
    signal_upload_end(ctx);
    // info is needed only for the status, so a null one matters only when somebody waits for the
    // outcome.
    if (ctx->completion_sender) {
      RIVLET_CHECK_OR_ABORT(info != nullptr, "!info.is_null()");
      complete(ctx, static_cast<std::uint16_t>(sys::Cronet_UrlResponseInfo_http_status_code_get(info)));
    }
    finish(self, ctx);
  });
}

RivletError read_error_record(Cronet_ErrorPtr error) {
  RivletError::FailedRecord r;
  r.code = static_cast<std::uint32_t>(sys::Cronet_Error_error_code_get(error));
  r.internal_code = sys::Cronet_Error_internal_error_code_get(error);
  // Only errors raised by the client's own callbacks carry their text.
  if (r.code == 0) {
    const char* m = sys::Cronet_Error_message_get(error);
    // A null message becomes an empty text, so msg is still set whenever the code is 0.
    r.msg = std::string(m ? m : "");
  }
  return RivletError::Failed(std::move(r));
}

void on_failed(Cronet_UrlRequestCallbackPtr self, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr,
               Cronet_ErrorPtr error) {
  no_unwind([&] {
    RIVLET_CHECK_OR_ABORT(self != nullptr, "!self_.is_null()");
    RIVLET_CHECK_OR_ABORT(error != nullptr, "!error.is_null()");
    RequestContext* ctx = context_of(self);
    RivletError e = read_error_record(error);
    // The error goes to two receivers, the caller and the completion, so it is copied before the
    // first send moves it away.
    RivletError second = copy_failed(e);
    // A head sender still present means that the caller has no response yet and gets the error
    // from the future; otherwise the error has to go through the body.
    if (ctx->head_sender) {
      auto tx = take_head_sender(ctx);
      (void)std::move(tx).send(std::unexpected(std::move(e)));
    } else {
      RivletBodySender sender = unwrap_or_abort(std::move(ctx->body_sender));
      ctx->body_sender.reset();
      // The queue may be full, so the error gets the sender itself and can wait for room after the
      // context is gone.
      sender.push_error(std::move(e), ctx->scheduler);
    }
    signal_upload_end(ctx);
    complete(ctx, std::unexpected(std::move(second)));
    finish(self, ctx);
  });
}

void on_canceled(Cronet_UrlRequestCallbackPtr self, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr) {
  no_unwind([&] {
    RIVLET_CHECK_OR_ABORT(self != nullptr, "!self_.is_null()");
    RequestContext* ctx = context_of(self);
    // Both calls read the context, so they must come before finish deletes it.
    signal_upload_end(ctx);
    complete(ctx, std::unexpected(RivletError::Msg("request canceled")));
    // A head sender still here closes without a value; a body ends plainly.
    finish(self, ctx);
  });
}

}  // namespace

// The context now belongs to the callback object: finish frees it after a final callback,
// release_unstarted_callback if the request never ran.
Cronet_UrlRequestCallbackPtr create_request_callback(RequestContext* context) {
  Cronet_UrlRequestCallbackPtr cb = sys::Cronet_UrlRequestCallback_CreateWith(
      &on_redirect_received, &on_response_started, &on_read_completed, &on_succeeded, &on_failed, &on_canceled);
  sys::Cronet_UrlRequestCallback_SetClientContext(cb, context);
  return cb;
}

void release_unstarted_callback(Cronet_UrlRequestCallbackPtr callback) {
  // The context is reached through the callback, so it has to be fetched and deleted before the
  // callback is destroyed. Deleting it also closes its unsent head and completion senders.
  delete context_of(callback);
  sys::Cronet_UrlRequestCallback_Destroy(callback);
}

}  // namespace rivlet
