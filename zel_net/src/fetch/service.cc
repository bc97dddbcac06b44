// The fetch entry and the assembly of the layer stack (the layers live in layer/).
#include "zel_net/src/fetch/service.h"

#include "zel_net/src/fetch/backend/rivlet/backend.h"
#include "zel_net/src/rivlet/init_settings.h"

namespace zel_net {

bool valid_method(std::string_view m) { return is_token(m); }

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
  // Never destroyed: a script may exit while workers still run requests
  // through them.
  static const Service* const primary = new Service(build_fetch_service(fetch_shared_state(), false));
  static const Service* const legacy = new Service(build_fetch_service(fetch_shared_state(), true));
  co_return co_await (legacy_build() ? *legacy : *primary)(std::move(req));
}

}  // namespace zel_net
