// Token buckets per key text, shared by every request of the process.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "async/time.h"
#include "zel_net/src/fetch/layer/cloud_config/rules.h"
#include "zel_net/src/fetch/request.h"

namespace zel_net {

struct RateLimitBucket {
  std::uint64_t tokens = 0;
  std::uint64_t capacity = 0;
  double refill_rate = 0;
  zc::async::Instant last_refill{};
  std::uint64_t window_seconds = 0;
};

class RateLimitTable {
 public:
  using Clock = std::function<zc::async::Instant()>;
  explicit RateLimitTable(Clock clock = nullptr);
  // Takes a token from the key's bucket (made from `rule` on first use).
  bool admit(const std::string& key, const RateLimitRule& rule);
  std::optional<RateLimitBucket> bucket(const std::string& key) const;
  std::size_t size() const;

 private:
  Clock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, RateLimitBucket> buckets_;
};

// The key text of a request under a strategy; none when a header key
// cannot be built.
std::optional<std::string> rate_limit_key(const FetchRequest& req, const KeyStrategy& k);

}  // namespace zel_net
