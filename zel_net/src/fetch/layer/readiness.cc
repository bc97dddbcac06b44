// Refuses requests until the addon is initialised, and while the network limit applies.
#include "zel_net/src/fetch/layers.h"
#include "zel_net/src/rivlet/init_settings.h"

namespace zel_net {

FetchFuture readiness_gate(FetchRequest req, Service next) {
  const InitSettings* s = init_settings();
  if (!s) co_return std::unexpected(FetchError::NotReady());
  if (s->network_limit_check) {
    if (auto reason = s->network_limit_check()) co_return std::unexpected(FetchError::NetworkLimited(*reason));
  }
  co_return co_await next(std::move(req));
}

}  // namespace zel_net
