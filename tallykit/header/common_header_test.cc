/*
 * Exercises the header with stores in a temporary directory: persistence of ids, the single load
 * of the id cache, the members added at init, custom entries and the query map. The fixture
 * records each notified device id in notified_. The stores stay closed until a test calls Open, so
 * both states can be tested.
 */
#include "tallykit/header/common_header.h"

#include <thread>

#include <gtest/gtest.h>

#include "tallykit/testsupport/harness.h"

namespace tallyer {
namespace {

using tallyer_test::TempDir;

class HeaderTest : public ::testing::Test {
 protected:
  HeaderTest() : stores_(clock_), header_(stores_) {
    header_.SetDeviceIdNotifier([this](uint64_t id) { notified_.push_back(id); });
  }
  void Open() { stores_.SetDbDir(dir_.path()); }
  FakeClock clock_;
  TempDir dir_;
  // Has to stand between clock_ and header_: members are built in declaration order, the stores
  // take the clock and the header takes the stores.
  Stores stores_;
  CommonHeader header_;
  std::vector<uint64_t> notified_;
};

TEST_F(HeaderTest, DeviceIdIsPersistedAndNotifiedOncePerValue) {
  Open();
  header_.Set("device_id", Json(7u));
  // Set returns early on the equal value, which is why 7 appears once in notified_.
  header_.Set("device_id", Json(7u));
  header_.Set("device_id", Json(8u));
  EXPECT_EQ(notified_, (std::vector<uint64_t>{7, 8}));
  EXPECT_EQ(stores_.cache()->GetNumber("device_id"), 8u);
  // The map now holds the text "9" while the store keeps the number 8.
  header_.Set("device_id", Json("9"));
  EXPECT_EQ(notified_.size(), 2u) << "a text is not persisted and does not notify";
  EXPECT_EQ(stores_.cache()->GetNumber("device_id"), 8u);
  EXPECT_EQ(header_.Number("device_id"), 9u) << "but reads as a number";
  header_.Set("install_id", Json(3u));
  EXPECT_EQ(stores_.cache()->GetNumber("install_id"), 3u);
  header_.Remove("install_id");
  EXPECT_FALSE(stores_.cache()->GetNumber("install_id"));
}

TEST_F(HeaderTest, IdCacheLoadsOnlyWithADeviceId) {
  EXPECT_FALSE(header_.LoadIdCache()) << "stores not open";
  Open();
  // Written straight to the store and not through Set, so the header knows nothing of it before a
  // load.
  ASSERT_TRUE(stores_.cache()->SetNumber("install_id", 5));
  ASSERT_TRUE(header_.LoadIdCache());
  EXPECT_FALSE(header_.Contains("install_id"));
  EXPECT_FALSE(header_.Contains("device_id"));
}

TEST_F(HeaderTest, IdCacheLoadNotifiesTheStoredId) {
  Open();
  ASSERT_TRUE(stores_.cache()->SetNumber("install_id", 5));
  ASSERT_TRUE(stores_.cache()->SetNumber("device_id", 6));
  ASSERT_TRUE(header_.LoadIdCache());
  EXPECT_EQ(header_.Number("install_id"), 5u);
  EXPECT_EQ(header_.Number("device_id"), 6u);
  EXPECT_EQ(notified_, std::vector<uint64_t>{6});
  // The first load set the flag, so this call succeeds without touching the members.
  ASSERT_TRUE(header_.LoadIdCache());
  EXPECT_EQ(notified_.size(), 1u) << "once per process";
}

TEST_F(HeaderTest, InitMembersAndClientDeviceId) {
  Open();
  header_.SetCustom("app_version", "1.0");
  header_.Set("os", "Other");
  header_.FillAtInit("123456", "zel_curavel");
  Json h = header_.Snapshot();
  EXPECT_EQ(h["aid"], "123456");
  EXPECT_EQ(h["channel"], "zel_curavel");
  EXPECT_EQ(h["os"], "Other") << "only added when absent";
  EXPECT_EQ(h["device_platform"], "PC");
  EXPECT_EQ(h["sdk_version_v2"], "1.6.3");
  EXPECT_EQ(h["sdk_version_name"], "linux@1.6.3");
  EXPECT_EQ(h["git_hash"], "fad7b3b");
  EXPECT_EQ(h["custom"], Json({{"app_version", "1.0"}}));
  std::string cdid = h["cdid"];
  EXPECT_EQ(cdid.size(), 36u);
  EXPECT_EQ(stores_.cache()->GetText("cdid"), cdid);

  // A second header on the same stores starts with an empty map, so an equal cdid can only come
  // from the cache store.
  CommonHeader again(stores_);
  again.FillAtInit("1", "c");
  EXPECT_EQ(again.Snapshot()["cdid"], cdid) << "kept in the cache store";
}

TEST_F(HeaderTest, CustomHeadersFromManyThreads) {
  header_.SetCustom("k", "1");
  header_.SetCustom("k", "2");
  std::vector<std::thread> threads;
  // Each thread adds its own key; together with k that makes 8 + 1 = 9 entries if no write is
  // lost.
  for (int i = 0; i < 8; ++i) threads.emplace_back([this, i] { header_.SetCustom("t" + std::to_string(i), "v"); });
  for (auto& t : threads) t.join();
  Json custom = header_.Snapshot()["custom"];
  EXPECT_EQ(custom["k"], "2");
  EXPECT_EQ(custom.size(), 9u);
}

TEST_F(HeaderTest, QueryMapTakesTheListedMembersAndTheInstallId) {
  Open();
  header_.Set("aid", "123456");
  header_.Set("channel", "c");
  header_.Set("custom", Json::object());
  // The install_id of 77 replaces this in the query; custom is not a listed name and stays out.
  header_.Set("iid", "stale");
  header_.Set("install_id", Json(77u));
  QueryMap q = header_.Query();
  EXPECT_EQ(q, (QueryMap{{"aid", "123456"}, {"channel", "c"}, {"iid", 77u}}));
}

TEST_F(HeaderTest, TextTrimsAndRejectsNonTexts) {
  header_.Set("a", "  x ");
  header_.Set("b", "   ");
  header_.Set("c", 5);
  EXPECT_EQ(header_.Text("a"), "x");
  EXPECT_FALSE(header_.Text("b"));
  EXPECT_FALSE(header_.Text("c"));
  EXPECT_FALSE(header_.Text("d"));
}

}  // namespace
}  // namespace tallyer
