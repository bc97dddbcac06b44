// Cloud-config rules: the types, their JSON reader and the process-wide store.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zel_net {

struct KeyStrategy {
  enum class Kind { kDomain, kUri, kHeader, kFixed } kind = Kind::kDomain;
  std::string value;  // header_name for kHeader, key for kFixed
};

struct RateLimitRule {
  std::uint64_t window_seconds = 0;
  std::uint64_t max_requests = 0;
  KeyStrategy key_strategy;
};

struct Filter {
  enum class Kind { kNone, kMethod, kUriEq, kUriStartsWith, kHasHeader, kHeaderEq } kind = Kind::kNone;
  std::vector<std::string> list;
  std::vector<std::pair<std::string, std::string>> pairs;  // header_eq
};

struct Action {
  enum class Kind { kTimeout, kRewriteUrl, kReplaceHost, kDelHeader, kAddHeader, kRetry, kRateLimit } kind =
      Kind::kTimeout;
  std::int32_t timeout[4] = {0, 0, 0, 0};  // whole request, read, write, connect
  std::string text;                         // url, host, header name
  std::string value;                        // add_header value
  std::uint64_t retry = 0;
  RateLimitRule rate_limit;
};

struct Config {
  std::vector<Filter> filters;
  std::vector<Action> actions;
};

// Reads the rule text; the error is the reader's message with its position.
std::expected<std::vector<Config>, std::string> parse_rules(std::string_view text);
std::string debug_rules(const std::vector<Config>& rules);

class CloudConfigStore {
 public:
  void replace(std::vector<Config> rules) {
    std::unique_lock l(mu_);
    rules_ = std::move(rules);
  }
  template <class F>
  auto read(F&& f) const {
    std::shared_lock l(mu_);
    return f(rules_);
  }

 private:
  mutable std::shared_mutex mu_;
  std::vector<Config> rules_;
};

class RateLimitTable;

struct FetchSharedState {
  std::shared_ptr<CloudConfigStore> store;
  std::shared_ptr<RateLimitTable> limits;
};

// Created on first use, never destroyed.
const FetchSharedState& fetch_shared_state();

// "invalid json: " + the reader's message on failure.
std::expected<void, std::string> set_cloud_config(std::string_view text);

}  // namespace zel_net
