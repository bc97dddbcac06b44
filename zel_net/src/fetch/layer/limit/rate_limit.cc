/*
 * Limits requests with one token bucket per key text. rate_limit_key turns a request and a
 * strategy into that text, and admit tops up the matching bucket by elapsed time before it takes a
 * token. A single mutex guards the bucket map, so a refill and the withdrawal after it act as one
 * step. A bucket keeps the numbers of the rule that created it.
 */
#include "zel_net/src/fetch/layer/limit/rate_limit.h"

#include <cmath>
#include <limits>

namespace zel_net {

RateLimitTable::RateLimitTable(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

bool RateLimitTable::admit(const std::string& key, const RateLimitRule& rule) {
  std::lock_guard l(mu_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    RateLimitBucket b;
    b.tokens = b.capacity = rule.max_requests;
    b.refill_rate = static_cast<double>(rule.max_requests) / static_cast<double>(rule.window_seconds);
    b.last_refill = clock_();
    b.window_seconds = rule.window_seconds;
    it = buckets_.emplace(key, b).first;
  }
  auto& b = it->second;
  auto now = clock_();
  auto elapsed = now > b.last_refill ? now - b.last_refill : zc::async::Duration::zero();
  auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // Compared in 128 bits: windows up to 2^64 - 1 seconds never overflow.
  unsigned __int128 window_ns = static_cast<unsigned __int128>(b.window_seconds) * 1000000000u;
  // A whole window restores full capacity. A zero window always lands here, so its infinite or NaN
  // rate is never used.
  if (static_cast<unsigned __int128>(elapsed_ns) >= window_ns) {
    b.tokens = b.capacity;
    b.last_refill = now;
  } else {
    double secs = static_cast<double>(elapsed_ns / 1000000000) + static_cast<double>(elapsed_ns % 1000000000) / 1e9;
    double product = secs * b.refill_rate;
    std::uint64_t added;
    if (!(product > 0))
      added = 0;
    else if (product >= 18446744073709551616.0)
      added = std::numeric_limits<std::uint64_t>::max();
    else
      added = static_cast<std::uint64_t>(product);
    // Unsigned wrap-around shows as a sum below the old count and is clamped before the capacity
    // cap.
    std::uint64_t sum = b.tokens + added < b.tokens ? std::numeric_limits<std::uint64_t>::max() : b.tokens + added;
    b.tokens = std::min(b.capacity, sum);
    // Time too short for a whole token keeps accumulating, while earning one discards the
    // fraction: at 10 per 60 s, 7 s gives 1.17, so one token.
    if (added > 0) b.last_refill = now;
  }
  if (b.tokens == 0) return false;
  --b.tokens;
  return true;
}

std::optional<RateLimitBucket> RateLimitTable::bucket(const std::string& key) const {
  std::lock_guard l(mu_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) return std::nullopt;
  return it->second;
}

std::size_t RateLimitTable::size() const {
  std::lock_guard l(mu_);
  return buckets_.size();
}

std::optional<std::string> rate_limit_key(const FetchRequest& req, const KeyStrategy& k) {
  switch (k.kind) {
    case KeyStrategy::Kind::kDomain:
      return "domain: " + (req.uri.has_authority ? req.uri.host : std::string("unknown"));
    case KeyStrategy::Kind::kUri: return "uri: " + req.uri.text();
    case KeyStrategy::Kind::kHeader: {
      if (!valid_header_name(k.value)) return std::nullopt;
      auto* v = req.headers.first(k.value);
      if (!v) return std::nullopt;
      // Control or non-ASCII bytes give no key; a tab is let through.
      for (unsigned char c : v->value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
      return "header:" + k.value + ":" + v->value;
    }
    case KeyStrategy::Kind::kFixed: return k.value;
  }
  return std::nullopt;
}

}  // namespace zel_net
