// Marks the headers that carry credentials, so traces and logs show them redacted.
#include "zel_net/src/fetch/layers.h"
#include "zel_net/src/rivlet/init_settings.h"

namespace zel_net {

namespace {
const char* const kSensitiveRequestHeaders[] = {"authorization", "proxy-authorization", "cookie"};
const char* const kSensitiveResponseHeaders[] = {"set-cookie"};
}  // namespace

FetchFuture sensitive_request_layer(FetchRequest req, Service next) {
  for (auto* h : kSensitiveRequestHeaders) req.headers.mark_sensitive(h);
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

}  // namespace zel_net
