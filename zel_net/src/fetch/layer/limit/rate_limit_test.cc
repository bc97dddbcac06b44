// Token buckets on an injected clock.
#include "zel_net/src/fetch/layer/limit/rate_limit.h"

#include <gtest/gtest.h>

#include <limits>

namespace zel_net {
namespace {

using namespace std::chrono_literals;

// The table's lambda captures `this`, so it sees each change to `now`, and the struct must stay
// where it was built.
struct Clock {
  zc::async::Instant now{std::chrono::hours(1)};
  RateLimitTable table{[this] { return now; }};
};

RateLimitRule rule(std::uint64_t window, std::uint64_t max) {
  return RateLimitRule{window, max, KeyStrategy{KeyStrategy::Kind::kFixed, "k"}};
}

int admitted(RateLimitTable& t, const RateLimitRule& r, int tries, const std::string& key = "k") {
  int n = 0;
  for (int i = 0; i < tries; ++i) n += t.admit(key, r);
  return n;
}

TEST(RateLimit, TenPerMinute) {
  Clock c;
  auto r = rule(60, 10);
  EXPECT_EQ(admitted(c.table, r, 11), 10);
  c.now += 5s;
  EXPECT_FALSE(c.table.admit("k", r));  // 5 s earn nothing, and keep counting
  c.now += 1s;
  EXPECT_TRUE(c.table.admit("k", r));   // 6 s since the last refill: one token
  c.now += 7s;
  EXPECT_TRUE(c.table.admit("k", r));   // one token; the seventh second is dropped
  EXPECT_EQ(c.table.bucket("k")->last_refill, c.now);
  EXPECT_FALSE(c.table.admit("k", r));
  // 60 s reaches the window, so the bucket goes straight back to capacity instead of earning by
  // rate.
  c.now += 60s;
  EXPECT_EQ(admitted(c.table, r, 11), 10);
}

TEST(RateLimit, EdgeWindows) {
  Clock c;
  EXPECT_EQ(admitted(c.table, rule(60, 0), 3, "zero"), 0);
  // Zero elapsed time already meets a zero window, so the single token comes back before each try.
  EXPECT_EQ(admitted(c.table, rule(0, 1), 50, "open"), 50);
  // The largest window neither overflows nor refills.
  auto huge = rule(std::numeric_limits<std::uint64_t>::max(), 2);
  EXPECT_EQ(admitted(c.table, huge, 3, "huge"), 2);
  // About 3.15e9 s at 2 / 2^64 tokens per second earns roughly 3.4e-10, which truncates to no
  // token.
  c.now += std::chrono::hours(24 * 365 * 100);
  EXPECT_FALSE(c.table.admit("huge", huge));
  // The first rule's numbers stay with the bucket.
  EXPECT_FALSE(c.table.admit("zero", rule(60, 100)));
  EXPECT_EQ(c.table.bucket("zero")->capacity, 0u);
}

TEST(RateLimit, Keys) {
  FetchRequest req;
  req.uri = *parse_uri("http://user@host.test:81/p?q=1");
  req.headers.append("X-User", HeaderValue{"alice", false});
  using K = KeyStrategy::Kind;
  // User info and port stay out of the domain key, so two ports of one host share a bucket.
  EXPECT_EQ(rate_limit_key(req, {K::kDomain, ""}), "domain: host.test");
  EXPECT_EQ(rate_limit_key(req, {K::kUri, ""}), "uri: http://user@host.test:81/p?q=1");
  // The header lookup ignores case, but the key text keeps the strategy's own spelling.
  EXPECT_EQ(rate_limit_key(req, {K::kHeader, "x-USER"}), "header:x-USER:alice");
  // A fixed key gets no prefix, so it can name the same bucket as another strategy.
  EXPECT_EQ(rate_limit_key(req, {K::kFixed, "domain: host.test"}), "domain: host.test");
  EXPECT_EQ(rate_limit_key(req, {K::kHeader, "missing"}), std::nullopt);
  EXPECT_EQ(rate_limit_key(req, {K::kHeader, "bad name"}), std::nullopt);
  // The bytes 0xC3 and 0xA9 lie above 0x7E, so no key is built.
  req.headers.set("x-user", HeaderValue{"caf\xc3\xa9", false});
  EXPECT_EQ(rate_limit_key(req, {K::kHeader, "x-user"}), std::nullopt);
  FetchRequest bare;
  bare.uri = *parse_uri("/only/path");
  EXPECT_EQ(rate_limit_key(bare, {K::kDomain, ""}), "domain: unknown");
}

}  // namespace
}  // namespace zel_net
