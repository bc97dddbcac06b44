// Sends "accept: */*" unless the caller chose an accept header.
#include "zel_net/src/fetch/layers.h"

namespace zel_net {

FetchFuture default_accept_layer(FetchRequest req, Service next) {
  if (!req.headers.contains("accept")) req.headers.set("accept", HeaderValue{"*/*", false});
  co_return co_await next(std::move(req));
}

}  // namespace zel_net
