/*
 * Applies the configured rules to a request and enforces its rate limit, as two layers that each
 * hand the request on to the next service. Rules change the URI and headers directly, but leave
 * timeouts, retries and rate limits as request extensions for others to read. rate_limit_layer
 * reads one of these, so a rule's limit takes effect there only if the rules ran first.
 */
#include <algorithm>

#include "zel_net/src/fetch/layers.h"
#include "zel_net/src/fetch/trace_events.h"

namespace zel_net {

namespace {

constexpr const char* kTarget = "zel_net::fetch::layer::cloud_config";

void warn(std::string message) { events::warn(kTarget, "warning", {{"message", std::move(message)}}); }

// Entries inside one filter are alternatives, so an empty list matches nothing; apply_rules then
// requires each filter of a rule to match.
bool filter_matches(const Filter& f, const FetchRequest& req) {
  switch (f.kind) {
    case Filter::Kind::kNone: return false;
    case Filter::Kind::kMethod:
      return std::any_of(f.list.begin(), f.list.end(), [&](auto& m) { return m == req.method; });
    case Filter::Kind::kUriEq:
      return std::any_of(f.list.begin(), f.list.end(), [&](auto& u) { return u == req.uri.text(); });
    case Filter::Kind::kUriStartsWith:
      return std::any_of(f.list.begin(), f.list.end(), [&](auto& u) { return req.uri.text().starts_with(u); });
    case Filter::Kind::kHasHeader:
      return std::any_of(f.list.begin(), f.list.end(),
                         [&](auto& h) { return valid_header_name(h) && req.headers.contains(h); });
    case Filter::Kind::kHeaderEq:
      return std::any_of(f.pairs.begin(), f.pairs.end(), [&](auto& p) {
        if (!valid_header_name(p.first)) return false;
        // Only the first value of the name is compared: with x sent as 1 and then 2, the pair (x,
        // 2) doesn't match.
        auto* v = req.headers.first(p.first);
        return v && v->value == p.second;
      });
  }
  return false;
}

bool add_header_value_ok(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c != 0x7F))) return false;
  return true;
}

void apply_action(const Action& a, FetchRequest& req) {
  switch (a.kind) {
    case Action::Kind::kTimeout: {
      RequestTimeouts t;
      // Zero and negative numbers mean unset: (5, 0, -1, 3) sets request to 5 and connect to 3 and
      // leaves read and write empty.
      auto slot = [](std::int32_t v) { return v > 0 ? std::optional<std::int32_t>(v) : std::nullopt; };
      t.request = slot(a.timeout[0]);
      t.read = slot(a.timeout[1]);
      t.write = slot(a.timeout[2]);
      t.connect = slot(a.timeout[3]);
      req.extensions.put(t);
      break;
    }
    case Action::Kind::kRewriteUrl: {
      if (auto u = parse_uri(a.text))
        req.uri = std::move(*u);
      else
        warn("invalid new_url: " + a.text);
      break;
    }
    case Action::Kind::kReplaceHost: {
      if (!req.uri.has_authority || req.uri.host.empty()) {
        warn("empty host");
        break;
      }
      // The first occurrence in the whole text, which may lie before the host.
      std::string text = req.uri.text();
      auto at = text.find(req.uri.host);
      if (at != std::string::npos) text.replace(at, req.uri.host.size(), a.text);
      // Parsing the whole text again keeps authority, host and port in step; on failure the
      // request keeps its old URI.
      if (auto u = parse_uri(text))
        req.uri = std::move(*u);
      else
        warn("invalid new_url: " + text);
      break;
    }
    case Action::Kind::kDelHeader:
      if (valid_header_name(a.text)) req.headers.remove(a.text);
      break;
    case Action::Kind::kAddHeader: {
      if (!add_header_value_ok(a.value)) {
        warn("invalid header value: " + a.value);
        break;
      }
      if (!valid_header_name(a.text)) {
        warn("invalid header name: " + a.text);
        break;
      }
      // Must be read before set, after which the name is present in either case.
      bool had = req.headers.contains(a.text);
      req.headers.set(a.text, HeaderValue{a.value, false});
      if (had) warn("header " + a.text + " was replaced");
      break;
    }
    case Action::Kind::kRetry:
      req.extensions.put(RetryLimit{a.retry});
      req.extensions.put(IdempotentMarker{});
      break;
    case Action::Kind::kRateLimit: req.extensions.put(a.rate_limit); break;
  }
}

}  // namespace

FetchRequest apply_rules(const std::vector<Config>& rules, FetchRequest req) {
  // Rules run in order on the same request, so a later rule's filters see the URI and headers an
  // earlier one changed.
  for (auto& rule : rules) {
    // Without this check a rule with no filters would match every request; instead it does
    // nothing.
    if (rule.filters.empty()) continue;
    bool all = true;
    for (auto& f : rule.filters)
      if (!filter_matches(f, req)) {
        all = false;
        break;
      }
    if (!all) continue;
    for (auto& a : rule.actions) apply_action(a, req);
  }
  return req;
}

FetchFuture cloud_config_layer(FetchRequest req, Service next, std::shared_ptr<CloudConfigStore> store) {
  // The rules are applied entirely inside the callback, so no reference to the rule list is held
  // across the co_await below.
  req = store->read([&](const std::vector<Config>& rules) { return apply_rules(rules, std::move(req)); });
  co_return co_await next(std::move(req));
}

FetchFuture rate_limit_layer(FetchRequest req, Service next, std::shared_ptr<RateLimitTable> table) {
  if (auto* rule = req.extensions.get<RateLimitRule>()) {
    // A request without a rule, or one for which no key can be made, passes unlimited. A refused
    // one fails before the next service is called.
    if (auto key = rate_limit_key(req, rule->key_strategy)) {
      if (!table->admit(*key, *rule)) co_return std::unexpected(FetchError::RateLimit());
    }
  }
  co_return co_await next(std::move(req));
}

}  // namespace zel_net
