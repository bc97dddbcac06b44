// Gives every request an x-request-id and carries it onto the response.
#include "zel_net/src/fetch/layers.h"

#include <random>

namespace zel_net {

std::string make_request_id() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, so concurrent calls share no state and need no lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  // Both bounds are inclusive: 0 to 61 covers the 62 characters and leaves out the terminating
  // null.
  std::uniform_int_distribution<int> pick(0, 61);
  std::string id(10, ' ');
  for (char& c : id) c = kAlphabet[pick(gen)];
  return id;
}

FetchFuture request_id_layer(FetchRequest req, Service next) {
  const HeaderValue* header = req.headers.first("x-request-id");
  const RequestId* ext = req.extensions.get<RequestId>();
  if (!header && !ext) {
    std::string id = make_request_id();
    req.headers.set("x-request-id", HeaderValue{id, false});
    req.extensions.put(RequestId{id});
  } else if (header && !ext) {
    // Copied first because `header` points into the map that set is about to change.
    HeaderValue v = *header;
    req.extensions.put(RequestId{v.value});
    req.headers.set("x-request-id", std::move(v));
  } else if (!header) {
    req.headers.set("x-request-id", HeaderValue{ext->value, false});
  } else {
    // When both are present, each keeps its own value, even if they differ.
    HeaderValue v = *header;
    req.headers.set("x-request-id", std::move(v));
  }
  co_return co_await next(std::move(req));
}

FetchFuture request_id_propagation(FetchRequest req, Service next) {
  std::optional<std::string> kept;
  // Must be read before `req` is moved away.
  if (auto* h = req.headers.first("x-request-id")) kept = h->value;
  FetchResult r = co_await next(std::move(req));
  if (!r) co_return r;
  if (auto* h = r->headers.first("x-request-id")) {
    // An id the response already carries wins over the request's, and an existing RequestId
    // extension is left alone. Errors pass through without an id.
    if (!r->extensions.get<RequestId>()) r->extensions.put(RequestId{h->value});
  } else if (kept) {
    r->headers.set("x-request-id", HeaderValue{*kept, false});
    r->extensions.put(RequestId{*kept});
  }
  co_return r;
}

}  // namespace zel_net
