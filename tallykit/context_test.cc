/*
 * Drives a context through the test harness to pin down its start-up rules: when a stored device
 * id becomes visible, which of several Init calls or HTTP clients counts, and what is kept when
 * there is no client. Results that may arrive later are polled with WaitFor; the rest are checked
 * straight after the call.
 */
#include "tallykit/context.h"

#include <gtest/gtest.h>

#include "tallykit/testsupport/harness.h"

namespace tallyer {
namespace {

using zc::testing::WaitFor;
using tallyer_test::Harness;
using tallyer_test::HarnessOptions;

TEST(Context, DeviceIdFromTheCacheStoreBeforeInit) {
  Harness h;
  EXPECT_EQ(h.ctx().GetDeviceId(), 0u) << "empty cache store";
  ASSERT_TRUE(h.ctx().stores().cache()->SetNumber("device_id", 4242));
  h.Restart();
  EXPECT_EQ(h.ctx().GetDeviceId(), 4242u) << "stores open, no init yet";
}

TEST(Context, SecondInitChangesNothing) {
  Harness h({.register_host = false});
  h.ctx().Init("111111", "first");
  h.ctx().Init("222222", "second");
  EXPECT_EQ(h.ctx().header().Get("aid"), Json("111111"));
  EXPECT_EQ(h.ctx().header().Get("channel"), Json("first"));
}

// Init opens the stores without a folder, so they take the kNever policy. A folder named
// afterwards comes too late, and the cache path stays empty.
TEST(Context, WithoutADirectoryEverythingStaysInMemory) {
  Harness h({.with_dir = false, .register_host = false});
  h.ctx().Init("1", "c");
  ASSERT_TRUE(h.ctx().stores().open());
  EXPECT_EQ(h.ctx().stores().cache()->policy(), KvStore::Policy::kNever);
  EXPECT_TRUE(std::filesystem::is_empty(h.dir().path()));
  h.ctx().SetDbDir(h.dir().path());
  EXPECT_EQ(h.ctx().stores().cache()->path(), "") << "open stores keep their files";
}

TEST(Context, ObserversSeeLaterChangesOnly) {
  Harness h;
  h.service().SetDeviceIds(55, 66);
  ASSERT_TRUE(h.ctx().stores().cache()->SetNumber("device_id", 44));
  h.Restart();
  std::vector<uint64_t> seen;
  std::mutex mu;
  EXPECT_EQ(h.ctx().GetDeviceId(), 44u);
  // The lock guards the list that the callback fills and the test body reads.
  h.ctx().RegisterDidObserver([&](uint64_t id) {
    std::lock_guard lk(mu);
    seen.push_back(id);
  });
  h.ctx().Init("123456", "c");
  ASSERT_TRUE(WaitFor([&] { return h.ctx().GetDeviceId() == 55; }));
  std::lock_guard lk(mu);
  EXPECT_EQ(seen, std::vector<uint64_t>{55}) << "44 was known before registering";
}

TEST(Context, OnlyTheLastClientIsUsed) {
  Harness h;
  int first = 0;
  // Static, so the returned pointer stays valid after the lambda ends. Its id 1 differs from the
  // awaited 7001, so the id also shows which client answered.
  static tallyer::HttpClientResponse resp{200, R"({"device_id":1})"};
  h.ctx().SetHttpClient([&](const char*, const uint8_t*, uint64_t, const char*) {
    ++first;
    return &resp;
  });
  h.ctx().SetHttpClient([&](const char* u, const uint8_t* b, uint64_t l, const char* hd) {
    return h.service().Handle(u, b, l, hd);
  });
  h.ctx().Init("123456", "c");
  ASSERT_TRUE(WaitFor([&] { return h.ctx().GetDeviceId() == 7001; }));
  EXPECT_EQ(first, 0);
}

TEST(Context, WithoutAClientNothingIsLost) {
  Harness h({.install_client = false});
  h.ctx().Init("123456", "c");
  h.ctx().OnEvent("e", "{}");
  ASSERT_TRUE(WaitFor([&] { return h.ctx().stores().event()->size() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return h.ctx().registrar().retry_count() == 1; }))
      << "registration waits for its retry";
  EXPECT_EQ(h.ctx().GetDeviceId(), 0u);
}

}  // namespace
}  // namespace tallyer
