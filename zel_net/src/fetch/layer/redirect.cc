// Follow-redirect and retry layers, and the older build's redirect layer.
#include "zel_net/src/fetch/layers.h"

namespace zel_net {

namespace {

constexpr std::size_t kMaxRedirects = 10;
const char* const kCredentialHeaders[] = {"authorization", "cookie", "proxy-authorization"};
// Headers that describe a body, dropped when a redirect makes a bodiless GET.
const char* const kBodyHeaders[] = {"content-length",   "content-type",     "content-encoding",
                                    "content-language", "content-location", "transfer-encoding"};

bool is_redirect(std::uint16_t s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// The first location header as a URI resolved against `base`.
std::optional<Uri> location_of(const FetchResponse& r, const Uri& base) {
  // A missing location, or one with a space, control or non-ASCII byte, yields nothing, and both
  // redirect layers then hand the redirect response back unchanged.
  auto* loc = r.headers.first("location");
  if (!loc) return std::nullopt;
  for (unsigned char c : loc->value)
    if (c >= 0x80 || c <= 0x20 || c == 0x7F) return std::nullopt;
  return resolve_reference(base, loc->value);
}

// Copies everything except the body, so a caller that needs one must set it on the result.
FetchRequest copy_head(const FetchRequest& r) {
  FetchRequest c;
  c.method = r.method;
  c.uri = r.uri;
  c.version = r.version;
  c.headers = r.headers;
  c.extensions = r.extensions;
  return c;
}

}  // namespace

// Keeps the request's head before moving it into `next`, then loops, building each follow-up from
// the original headers and the current method and URI. Errors, non-redirects and redirects that
// cannot be followed are returned as they came.
FetchFuture follow_redirect_layer(FetchRequest req, Service next) {
  // Only a body known to be empty can be sent again, because no copy of it is kept. A 307 after a
  // non-empty PUT is therefore returned to the caller.
  bool replayable = req.body.size_hint().exact() == std::uint64_t{0};
  std::size_t left = kMaxRedirects;
  // Both flags stay set once raised: every hop starts again from the full original headers, so the
  // removals must be repeated on later hops, even one that returns to the first origin.
  bool creds_dropped = false;
  bool drop_body_headers = false;
  Extensions carried = req.extensions;  // stored on the incoming request
  std::string method = req.method;
  Uri uri = req.uri;
  HttpVersion version = req.version;
  HeaderMap headers = req.headers;

  FetchResult r = co_await next(std::move(req));
  for (;;) {
    if (!r) co_return r;
    std::uint16_t s = r->status;
    if (!is_redirect(s)) co_return r;
    std::string new_method = method;
    bool new_replayable = replayable;
    bool to_get = false;
    if (s == 301 || s == 302) {
      // Only POST turns into GET here; a PUT keeps its method and is followed only if its body was
      // empty.
      if (method == "POST") {
        new_method = "GET";
        new_replayable = to_get = true;
      }
    } else if (s == 303) {
      if (method != "HEAD") {
        new_method = "GET";
        to_get = true;
      }
      new_replayable = true;
    }
    if (!new_replayable) co_return r;
    auto target = location_of(*r, uri);
    if (!target) co_return r;
    if (!same_origin(uri, *target)) creds_dropped = true;
    // After ten follow-ups the next redirect response itself is the result, not an error.
    if (left == 0) co_return r;
    --left;
    method = new_method;
    replayable = new_replayable;
    if (to_get) drop_body_headers = true;
    uri = *target;
    FetchRequest follow;
    follow.method = method;
    follow.uri = uri;
    follow.version = version;
    follow.headers = headers;
    if (drop_body_headers)
      for (auto* h : kBodyHeaders) follow.headers.remove(h);
    // Carry the incoming request's settings over to the follow-up.
    carried.extend(follow.extensions);
    follow.extensions = carried;
    if (creds_dropped)
      for (auto* h : kCredentialHeaders) follow.headers.remove(h);
    r = FetchResult(std::unexpected(FetchError::Message("")));  // drop the redirect response first
    r = co_await next(std::move(follow));
  }
}

// Replays a captured body where the redirect keeps it, and reports an error when it cannot go on,
// where follow_redirect_layer would return the response.
FetchFuture legacy_redirect_layer(FetchRequest req, Service next) {
  FetchRequest first = copy_head(req);
  const Uri base = req.uri;
  // The outer optional tells whether the body could be captured at all; the inner one is the
  // body's own content, possibly absent. This must be read before `req` is moved.
  std::optional<std::optional<Chunk>> saved;
  if (auto* c = req.body.full_chunk()) saved = *c;
  std::size_t left = kMaxRedirects;

  FetchResult r = co_await next(std::move(req));
  for (;;) {
    if (!r) co_return r;
    std::uint16_t s = r->status;
    if (!is_redirect(s)) co_return r;
    std::string method;
    bool needs_body;
    if (s == 301 || s == 302) {
      method = first.method == "POST" ? "GET" : first.method;
      // A 302 after POST becomes a bodiless GET, while a 302 after PUT stays PUT and needs the
      // saved body.
      needs_body = method != "GET";
    } else if (s == 303) {
      method = first.method == "HEAD" ? "HEAD" : "GET";
      needs_body = false;
    } else {
      method = first.method;
      needs_body = true;
    }
    auto target = location_of(*r, base);
    if (!target) co_return r;
    if (left == 0) co_return std::unexpected(FetchError::TooManyRedirect());
    --left;
    if (needs_body && !saved) co_return std::unexpected(FetchError::UnableToContinue());
    FetchRequest hop = copy_head(first);
    hop.method = method;
    hop.uri = *target;
    hop.body = needs_body ? FetchBody::full(*saved) : FetchBody::full();
    if (!same_origin(base, *target))
      for (auto* h : kCredentialHeaders) hop.headers.remove(h);
    // Overwriting the result releases the old response before the next request starts.
    r = FetchResult(std::unexpected(FetchError::Message("")));
    r = co_await next(std::move(hop));
  }
}

// Decides on failures only. Without a RetryLimit the cap is 2, so attempts 0 and 1 pass and a
// request is sent at most three times; a limit of 0 turns retries off.
bool should_retry(const FetchRequest& copy, const FetchResult& outcome, std::uint64_t attempts) {
  if (outcome) return false;
  auto* limit = copy.extensions.get<RetryLimit>();
  std::uint64_t max = limit ? limit->value : 2;
  if (attempts >= max) return false;
  // The marker allows a retry after any error; without it, only a kFailed error with one of the
  // listed codes qualifies.
  if (copy.extensions.get<IdempotentMarker>()) return true;
  auto* rv = outcome.error().rivlet();
  if (!rv || rv->kind() != rivlet::RivletError::Kind::kFailed) return false;
  auto code = rv->failed().code;
  return code == 1 || code == 7 || code == 9;
}

FetchFuture retry_layer(FetchRequest req, Service next) {
  std::optional<FetchRequest> kept;
  // A body that is not one full chunk leaves `kept` empty, so the first outcome is final.
  if (auto* c = req.body.full_chunk()) {
    kept = copy_head(req);
    kept->body = FetchBody::full(*c);
  }
  FetchResult r = co_await next(std::move(req));
  std::uint64_t attempts = 0;
  while (kept && should_retry(*kept, r, attempts)) {
    ++attempts;
    r = FetchResult(std::unexpected(FetchError::Message("")));
    FetchRequest again = copy_head(*kept);
    // Each attempt gets a fresh body, leaving `kept` intact for the next one.
    again.body = FetchBody::full(*kept->body.full_chunk());
    r = co_await next(std::move(again));
  }
  co_return r;
}

}  // namespace zel_net
