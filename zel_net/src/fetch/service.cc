// The fetch entry and the assembly of the layer stack.
#include "zel_net/src/fetch/service.h"

#include <random>

#include "zel_net/src/rivlet/init_settings.h"

namespace zel_net {

FetchFuture rivlet_backend(FetchRequest req);

namespace {
const char* const kSensitiveRequestHeaders[] = {"authorization", "proxy-authorization", "cookie"};
const char* const kSensitiveResponseHeaders[] = {"set-cookie"};
}  // namespace

std::string make_request_id() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 61);
  std::string id(10, ' ');
  for (char& c : id) c = kAlphabet[pick(gen)];
  return id;
}

bool valid_method(std::string_view m) { return is_token(m); }

FetchFuture sensitive_request_layer(FetchRequest req, Service next) {
  for (auto* h : kSensitiveRequestHeaders) req.headers.mark_sensitive(h);
  co_return co_await next(std::move(req));
}

FetchFuture request_id_layer(FetchRequest req, Service next) {
  const HeaderValue* header = req.headers.first("x-request-id");
  const RequestId* ext = req.extensions.get<RequestId>();
  if (!header && !ext) {
    std::string id = make_request_id();
    req.headers.set("x-request-id", HeaderValue{id, false});
    req.extensions.put(RequestId{id});
  } else if (header && !ext) {
    HeaderValue v = *header;
    req.extensions.put(RequestId{v.value});
    req.headers.set("x-request-id", std::move(v));
  } else if (!header) {
    req.headers.set("x-request-id", HeaderValue{ext->value, false});
  } else {
    HeaderValue v = *header;
    req.headers.set("x-request-id", std::move(v));
  }
  co_return co_await next(std::move(req));
}

FetchFuture readiness_gate(FetchRequest req, Service next) {
  const InitSettings* s = init_settings();
  if (!s) co_return std::unexpected(FetchError::NotReady());
  if (s->network_limit_check) {
    if (auto reason = s->network_limit_check()) co_return std::unexpected(FetchError::NetworkLimited(*reason));
  }
  co_return co_await next(std::move(req));
}

FetchFuture request_id_propagation(FetchRequest req, Service next) {
  std::optional<std::string> kept;
  if (auto* h = req.headers.first("x-request-id")) kept = h->value;
  FetchResult r = co_await next(std::move(req));
  if (!r) co_return r;
  if (auto* h = r->headers.first("x-request-id")) {
    if (!r->extensions.get<RequestId>()) r->extensions.put(RequestId{h->value});
  } else if (kept) {
    r->headers.set("x-request-id", HeaderValue{*kept, false});
    r->extensions.put(RequestId{*kept});
  }
  co_return r;
}

FetchFuture default_accept_layer(FetchRequest req, Service next) {
  if (!req.headers.contains("accept")) req.headers.set("accept", HeaderValue{"*/*", false});
  co_return co_await next(std::move(req));
}

FetchFuture sensitive_response_layer(FetchRequest req, Service next) {
  // The backend's readiness check: start the client once per process.
  if (auto ready = ensure_client_ready(); !ready) co_return std::unexpected(std::move(ready.error()));
  FetchResult r = co_await next(std::move(req));
  if (r)
    for (auto* h : kSensitiveResponseHeaders) r->headers.mark_sensitive(h);
  co_return r;
}

namespace {
// Wraps `inner` in a layer; the layer holds a shared handle on the inner
// service, so copying a stack copies one handle per layer.
template <class F>
Service layer(F f, Service inner) {
  auto next = std::make_shared<const Service>(std::move(inner));
  return [f, next](FetchRequest r) { return f(std::move(r), *next); };
}
}  // namespace

Service build_fetch_service(const FetchSharedState& state, bool legacy, Service backend) {
  if (!backend) backend = [](FetchRequest r) { return rivlet_backend(std::move(r)); };
  Service s = layer(sensitive_response_layer, std::move(backend));
  s = layer(default_accept_layer, std::move(s));
  s = layer(retry_layer, std::move(s));
  s = layer(legacy ? legacy_redirect_layer : follow_redirect_layer, std::move(s));
  s = layer(request_id_propagation, std::move(s));
  s = layer(readiness_gate, std::move(s));
  s = layer([](FetchRequest r, Service next) { return timeout_layer(std::move(r), std::move(next), kDefaultTimeout); },
            std::move(s));
  if (!legacy)
    s = layer([t = state.limits](FetchRequest r, Service next) { return rate_limit_layer(std::move(r), std::move(next), t); },
              std::move(s));
  s = layer([st = state.store](FetchRequest r, Service next) { return cloud_config_layer(std::move(r), std::move(next), st); },
            std::move(s));
  s = layer(trace_layer, std::move(s));
  s = layer(request_id_layer, std::move(s));
  s = layer(sensitive_request_layer, std::move(s));
  return s;
}

FetchFuture fetch(FetchRequest req) {
  // The layers hold nothing but handles on process-wide pieces, so one
  // stack per build serves every request; per-request state lives in each
  // layer's pending call.
  static const Service primary = build_fetch_service(fetch_shared_state(), false);
  static const Service legacy = build_fetch_service(fetch_shared_state(), true);
  co_return co_await (legacy_build() ? legacy : primary)(std::move(req));
}

}  // namespace zel_net
