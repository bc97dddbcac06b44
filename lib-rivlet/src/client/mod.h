// The process-wide Rivlet client: one engine and one executor, created once
// and kept until the process ends; and the URL requests made on it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "async/oneshot.h"
#include "lib-rivlet/src/body/mod.h"
#include "lib-rivlet/src/client/executor.h"
#include "lib-rivlet/src/client/urlrequest.h"
#include "lib-rivlet/src/error.h"
#include "lib-rivlet/src/http/request.h"
#include "rivlet/rivlet.h"

namespace rivlet {

// Owned Rivlet parameters; the caller fills them through the binding.
class RivletParams {
 public:
  RivletParams();
  RivletParams(RivletParams&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  RivletParams& operator=(RivletParams&&) = delete;
  ~RivletParams();
  Cronet_RivletParamsPtr get() const { return h_; }

 private:
  Cronet_RivletParamsPtr h_;
};

// Owned engine parameters; the caller fills them through the binding.
class EngineParams {
 public:
  EngineParams();
  EngineParams(EngineParams&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  EngineParams& operator=(EngineParams&&) = delete;
  ~EngineParams();
  Cronet_EngineParamsPtr get() const { return h_; }

  void set_rivlet_params(const RivletParams& params) const;
  // Each blob becomes an extra trusted root; the store is enabled even for
  // an empty list.
  void add_opaque_data_store(const std::vector<std::vector<std::uint8_t>>& blobs) const;

 private:
  Cronet_EngineParamsPtr h_;
};

// The outcome of a finished request: its status, or why it did not succeed.
using RequestOutcome = std::expected<std::uint16_t, RivletError>;
struct CompletionRecord {
  RequestOutcome outcome;
  UrlRequest request;  // keeps the request alive for its log
};
using CompletionSender = zc::async::OneshotSender<CompletionRecord>;
using CompletionReceiver = zc::async::OneshotReceiver<CompletionRecord>;
// The two ends of a fresh completion slot.
std::pair<CompletionSender, CompletionReceiver> request_completion();

using HeadValue = std::expected<Response, RivletError>;

// Callback state of one request; touched only by Rivlet's callbacks on the
// executor thread.
struct RequestContext {
  std::optional<zc::async::OneshotSender<HeadValue>> head_sender;
  std::optional<zc::async::OneshotSender<UrlRequest>> upload_end_sender;
  zc::async::Handle scheduler;
  std::optional<CompletionSender> completion_sender;
  UrlRequest request;
  std::optional<RivletBodySender> body_sender;
  bool follow_redirects = false;
};

// The six request callbacks, in registration order.
Cronet_UrlRequestCallbackPtr create_request_callback(RequestContext* context);
// Frees the context and destroys the callback object of a request that
// Rivlet will never call back (it was refused or did not start).
void release_unstarted_callback(Cronet_UrlRequestCallbackPtr callback);

// A pending response. Its first poll starts the request; dropping it while
// it waits cancels the request.
class ResponseFuture {
 public:
  using Output = std::expected<Response, RivletError>;
  ResponseFuture(ResponseFuture&&) noexcept = default;
  ResponseFuture& operator=(ResponseFuture&&) = delete;
  ~ResponseFuture();
  zc::async::Poll<Output> poll(zc::async::Context& cx);

 private:
  friend class RivletClient;
  struct Refused {
    RivletError error;
  };
  struct Pending {
    UrlRequest request;
    zc::async::OneshotReceiver<HeadValue> head;
    CancelFlag cancel_flag;
    // Freed here only if the request never starts: Rivlet then calls
    // nothing back.
    Cronet_UrlRequestCallbackPtr callback = nullptr;
    Cronet_UploadDataProviderPtr provider = nullptr;

    Pending(UrlRequest r, zc::async::OneshotReceiver<HeadValue> h, CancelFlag f, Cronet_UrlRequestCallbackPtr cb,
            Cronet_UploadDataProviderPtr p)
        : request(std::move(r)), head(std::move(h)), cancel_flag(std::move(f)), callback(cb), provider(p) {}
    Pending(Pending&& o) noexcept
        : request(std::move(o.request)),
          head(std::move(o.head)),
          cancel_flag(std::move(o.cancel_flag)),
          callback(std::exchange(o.callback, nullptr)),
          provider(std::exchange(o.provider, nullptr)) {}
  };
  struct NotStarted : Pending {};
  struct Waiting : Pending {};
  struct Done {};
  template <class T>
  explicit ResponseFuture(T state) : state_(std::move(state)) {}
  std::variant<Refused, NotStarted, Waiting, Done> state_;
};

class RivletClient {
 public:
  // Creates and starts the engine and the executor once per process; a
  // failure leaves no client, and a later call tries again.
  static std::expected<void, RivletError> init(const EngineParams& params, ThreadBuilder builder);
  static bool is_initialized();
  // The client; the panic "Global client is not initialized" before init.
  static const RivletClient& global();

  Cronet_RESULT set_proxy_config(const char* rule) const;

  ResponseFuture new_request(const char* url, UrlRequestParams params, bool follow_redirects, RivletBody body,
                             std::optional<CompletionSender> completion) const;

  Cronet_EnginePtr engine() const { return engine_; }
  Cronet_ExecutorPtr executor() const { return executor_; }

  RivletClient(Cronet_EnginePtr e, Cronet_ExecutorPtr x) : engine_(e), executor_(x) {}

 private:
  Cronet_EnginePtr engine_;
  Cronet_ExecutorPtr executor_;
};

}  // namespace rivlet
