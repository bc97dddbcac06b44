/*
 * Creates one engine and one executor for the whole process and turns URL requests on them into
 * pollable futures. init fills a static cell that global reads. new_request builds the request,
 * its callback context and, unless the body is known to be empty, an upload provider, and hands
 * them to a ResponseFuture. The first poll starts the request; later polls wait for the head,
 * which the callbacks send through a oneshot. Until a start succeeds, this code owns the callback
 * and the provider and must release both on an early way out; after that, the request's final
 * callback frees the context and callback.
 */
#include "lib-rivlet/src/client/mod.h"

#include "async/once_cell.h"
#include "async/panic.h"
#include "lib-rivlet/src/body/upload_data.h"
#include "lib-rivlet/rivlet-sys/src/dynsys.h"

namespace rivlet {

namespace {
zc::async::OnceCell<RivletClient>& client_cell() {
  static zc::async::OnceCell<RivletClient> cell;
  return cell;
}

// Both error paths in init end here; the engine is shut down before its handle is destroyed.
void release_engine(Cronet_EnginePtr e) {
  sys::Cronet_Engine_Shutdown(e);
  sys::Cronet_Engine_Destroy(e);
}
}  // namespace

RivletParams::RivletParams() : h_(sys::Cronet_RivletParams_Create()) {}
RivletParams::~RivletParams() {
  // A moved-from object holds null, so the handle is destroyed once.
  if (h_) sys::Cronet_RivletParams_Destroy(h_);
}

EngineParams::EngineParams() : h_(sys::Cronet_EngineParams_Create()) {}
EngineParams::~EngineParams() {
  if (h_) sys::Cronet_EngineParams_Destroy(h_);
}

void EngineParams::set_rivlet_params(const RivletParams& params) const {
  sys::Cronet_EngineParams_rivlet_params_set(h_, params.get());
}

void EngineParams::add_opaque_data_store(const std::vector<std::vector<std::uint8_t>>& blobs) const {
  // Each blob gets its own handle and is filled byte by byte: {1, 2, 3} and {4} make two handles
  // and four data_add calls.
  for (const auto& blob : blobs) {
    Cronet_OpaqueDataPtr d = sys::Cronet_OpaqueData_Create();
    for (std::uint8_t b : blob) sys::Cronet_OpaqueData_data_add(d, b);
    sys::Cronet_EngineParams_opaque_data_store_add(h_, d);
    sys::Cronet_OpaqueData_Destroy(d);
  }
  sys::Cronet_EngineParams_enable_opaque_data_store_set(h_, true);
}

std::pair<CompletionSender, CompletionReceiver> request_completion() {
  return zc::async::oneshot<CompletionRecord>();
}

std::expected<void, RivletError> RivletClient::init(const EngineParams& params, ThreadBuilder builder) {
  // Once a client exists, the arguments of later calls are ignored.
  if (is_initialized()) return {};
  // Two first callers can both pass the check above; the cell lets one of them build the client.
  // An error returned from the lambda leaves the cell empty.
  auto r = client_cell().get_or_try_init([&]() -> std::expected<RivletClient, RivletError> {
    Cronet_EnginePtr engine = sys::Cronet_Engine_Create();
    sys::Cronet_Engine_SetInitModeWithInject(engine, 0);
    Cronet_RESULT started = sys::Cronet_Engine_StartWithParams(engine, params.get());
    if (started != Cronet_RESULT_SUCCESS) {
      release_engine(engine);
      return std::unexpected(RivletError::Code(started));
    }
    auto executor = RivletExecutor::create(std::move(builder));
    // The engine is already running here, so a failed executor has to take it down too.
    if (!executor) {
      release_engine(engine);
      return std::unexpected(RivletError::Any(std::make_unique<SystemError>(executor.error())));
    }
    return RivletClient(engine, executor->handle());
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

bool RivletClient::is_initialized() { return client_cell().get() != nullptr; }

const RivletClient& RivletClient::global() {
  const RivletClient* c = client_cell().get();
  if (!c) zc::async::panic("Global client is not initialized");
  return *c;
}

Cronet_RESULT RivletClient::set_proxy_config(const char* rule) const {
  return sys::Cronet_Engine_SetProxyConfig(engine_, rule);
}

ResponseFuture RivletClient::new_request(const char* url, UrlRequestParams params, bool follow_redirects,
                                         RivletBody body, std::optional<CompletionSender> completion) const {
  zc::async::Handle scheduler = RivletExecutor::context_of(executor_).scheduler;

  CancelFlag cancel_flag;
  std::optional<zc::async::OneshotSender<UrlRequest>> upload_end;
  Cronet_UploadDataProviderPtr provider = nullptr;
  // An unknown length is nullopt, which also differs from 0, so only a body known to be empty goes
  // without a provider.
  if (body.size_hint().exact() != std::uint64_t{0}) {
    cancel_flag = std::make_shared<std::atomic<bool>>(false);
    auto [state, end_sender] = UploadBodyProvider::create(scheduler, std::move(body), cancel_flag);
    upload_end.emplace(std::move(end_sender));
    provider = state->make_handle();
    sys::Cronet_UrlRequestParams_upload_data_provider_set(params.get(), provider);
  }

  auto [head_tx, head_rx] = zc::async::oneshot<HeadValue>();
  UrlRequest request = UrlRequest::adopt(sys::Cronet_UrlRequest_Create());

  // The context holds its own copy of request, so the handle stays alive for the callbacks even
  // after the future is dropped.
  auto* ctx = new RequestContext{std::move(head_tx), std::move(upload_end), scheduler, std::move(completion),
                                 request, std::nullopt, follow_redirects};
  Cronet_UrlRequestCallbackPtr callback = create_request_callback(ctx);

  Cronet_RESULT r =
      sys::Cronet_UrlRequest_InitWithParams(request.get(), engine_, url, params.get(), callback, executor_);
  // `params` is destroyed when this returns, on success and on failure.
  if (r != Cronet_RESULT_SUCCESS) {
    // Rivlet keeps nothing of a refused request: release what was made for it.
    release_unstarted_callback(callback);
    if (provider) UploadBodyProvider::close_unused(provider);
    return ResponseFuture(ResponseFuture::Refused{RivletError::Code(r)});
  }
  return ResponseFuture(ResponseFuture::NotStarted{
      {std::move(request), std::move(head_rx), std::move(cancel_flag), callback, provider}});
}

// A moved-from NotStarted has a null callback, which the second branch tests, so the callback and
// provider are released once. In the Waiting branch the guard goes out of scope at once, and that
// cancels the request.
ResponseFuture::~ResponseFuture() {
  if (auto* w = std::get_if<Waiting>(&state_)) {
    RequestGuard guard(std::move(w->request), std::move(w->cancel_flag));
  } else if (auto* ns = std::get_if<NotStarted>(&state_); ns && ns->callback) {
    // Never started: Rivlet will call nothing back, so what was made for
    // the request is released here.
    release_unstarted_callback(ns->callback);
    if (ns->provider) UploadBodyProvider::close_unused(ns->provider);
  }
}

zc::async::Poll<ResponseFuture::Output> ResponseFuture::poll(zc::async::Context& cx) {
  if (auto* refused = std::get_if<Refused>(&state_)) {
    // The error is moved out first because assigning Done destroys the Refused that holds it.
    RivletError e = std::move(refused->error);
    state_ = Done{};
    return Output(std::unexpected(std::move(e)));
  }
  if (auto* ns = std::get_if<NotStarted>(&state_)) {
    Cronet_RESULT r = sys::Cronet_UrlRequest_Start(ns->request.get());
    if (r != Cronet_RESULT_SUCCESS) {
      // A request that did not start gets no callback: its context, its
      // completion sender and its provider are released here.
      release_unstarted_callback(ns->callback);
      if (ns->provider) UploadBodyProvider::close_unused(ns->provider);
      state_ = Done{};
      return Output(std::unexpected(RivletError::Code(r)));
    }
    // Built as a local first: emplace destroys NotStarted before it makes the new value, so
    // Waiting can't be moved straight from ns.
    Waiting started{std::move(static_cast<Pending&>(*ns))};
    state_.emplace<Waiting>(std::move(started));
  }
  auto* w = std::get_if<Waiting>(&state_);
  // Only Done gets here: a future must not be polled again after it has given its output.
  if (!w) zc::async::panic("explicit panic");
  // The result has three layers: no value means still pending, an inner error means the sender
  // went away without sending, and the HeadValue itself is a response or a failure.
  auto got = w->head.poll(cx);
  if (!got) return std::nullopt;
  if (!*got) {
    state_ = Done{};
    return Output(std::unexpected(RivletError::Any(std::make_unique<ChannelClosedError>())));
  }
  HeadValue value = std::move(**got);
  if (!value) {
    state_ = Done{};
    return Output(std::unexpected(std::move(value.error())));
  }
  Response response = std::move(*value);
  // The request and flag must leave Waiting before Done replaces it. From here on the body's guard
  // holds them, so dropping the body, not this future, cancels the request.
  RequestGuard guard(std::move(w->request), std::move(w->cancel_flag));
  state_ = Done{};
  response.body.attach_guard(std::move(guard));
  return Output(std::move(response));
}

}  // namespace rivlet
