/*
 * Drives the server settings through a harness with a fake service behind its HTTP client. The
 * first three tests hand a parsed config straight to Apply and read the effect back from the
 * sender, the filter or the settings, so they need neither a folder nor Init. The last two start
 * from Init, after which the request and its handling run in the background, so they wait for a
 * condition before they check.
 */
#include "tallykit/settings/settings.h"

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "tallykit/context.h"
#include "tallykit/testsupport/harness.h"

namespace tallyer {
namespace {

using zc::testing::WaitFor;
using tallyer_test::Harness;

constexpr const char* kSettings = "/service/2/log_settings/config";

// Zero and 4194304 are refused as a pack size while 4194303 is taken, so the upper limit is
// exclusive.
TEST(ServerSettings, ValuesOutOfRangeAreIgnored) {
  struct Case {
    const char* config;
    // In milliseconds, while the config counts seconds: 30 becomes 30000. An ignored value leaves
    // the 60000 of a fresh context.
    int64_t interval;
    int64_t max_pack;
  } cases[] = {
      {R"({"batch_event_interval":5})", 60000, 1048576},
      {R"({"batch_event_interval":30})", 30000, 1048576},
      {R"({"batch_event_interval":-30})", 60000, 1048576},
      {R"({"batch_event_interval":30.5})", 60000, 1048576},
      {R"({"batch_event_interval":"30"})", 60000, 1048576},
      {R"({"batch_event_interval":18446744073709551615})", 60000, 1048576},
      {R"({"max_pack_size":0})", 60000, 1048576},
      {R"({"max_pack_size":4194304})", 60000, 1048576},
      {R"({"max_pack_size":4194303})", 60000, 4194303},
      {R"({"max_pack_size":2048})", 60000, 2048},
  };
  for (auto& c : cases) {
    // A new instance for each row, since an ignored value would otherwise leave the previous row's
    // setting in place.
    Harness h({.with_dir = false});
    h.ctx().settings().Apply(base::ParseJsonText(c.config));
    EXPECT_EQ(h.ctx().sender().batch_event_interval(), c.interval) << c.config;
    EXPECT_EQ(h.ctx().sender().max_pack_size(), c.max_pack) << c.config;
  }
}

// A missing is_block, 1 and -1 block the listed name; 0 and 2 do not, yet still make a rule.
TEST(ServerSettings, EventListMakesOneRule) {
  struct Case {
    const char* config;
    bool blocks;
  } cases[] = {
      {R"({"event_list":{"events":["x",1]}})", true},
      {R"({"event_list":{"is_block":1,"events":["x"]}})", true},
      {R"({"event_list":{"is_block":-1,"events":["x"]}})", true},
      {R"({"event_list":{"is_block":0,"events":["x"]}})", false},
      {R"({"event_list":{"is_block":2,"events":["x"]}})", false},
  };
  for (auto& c : cases) {
    Harness h({.with_dir = false});
    h.ctx().settings().Apply(base::ParseJsonText(c.config));
    EXPECT_EQ(h.ctx().filter().rule_count(), 1u) << c.config;
    EXPECT_EQ(h.ctx().filter().IsBlocked("x"), c.blocks) << c.config;
  }
}

// The number 5 is skipped, and a second Apply appends without removing duplicates.
TEST(ServerSettings, RealtimeNamesAccumulate) {
  Harness h({.with_dir = false});
  Json c = base::ParseJsonText(R"({"real_time_events":["a",5,"b"]})");
  h.ctx().settings().Apply(c);
  h.ctx().settings().Apply(c);
  EXPECT_EQ(h.ctx().settings().realtime_events(), (std::vector<std::string>{"a", "b", "a", "b"}));
  EXPECT_TRUE(h.ctx().settings().IsRealtime("a"));
  EXPECT_FALSE(h.ctx().settings().IsRealtime("c"));
}

TEST(ServerSettings, FetchedAfterRegistrationStoredAndAppliedAtNextStart) {
  Harness h;
  h.service().SetSettingsReply(
      {200, R"({"message":"success","config":{"batch_event_interval":30,"real_time_events":["rt"]}})"});
  h.ctx().Init("123456", "zel_curavel");
  ASSERT_TRUE(WaitFor([&] { return h.ctx().sender().batch_event_interval() == 30000; }));
  auto req = h.service().Requests(kSettings);
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].body["magic_tag"], "kq_tallyer");
  EXPECT_EQ(req[0].body["header"]["device_id"], 7001);
  EXPECT_FALSE(h.ctx().sender().time_sync()) << "no server_time in the reply";
  // Only the inner config object is stored, without the message around it.
  ASSERT_TRUE(WaitFor([&] { return h.ctx().stores().cache()->GetText(kSettingsKey).has_value(); }));
  EXPECT_EQ(*h.ctx().stores().cache()->GetText(kSettingsKey), R"({"batch_event_interval":30,"real_time_events":["rt"]})");

  // A real-time event goes out on its own once the sender runs.
  ASSERT_TRUE(WaitFor([&] { return h.ctx().sender().started(); }));
  h.ctx().OnEvent("rt", "{}");
  ASSERT_TRUE(WaitFor([&] {
    for (auto& r : h.service().Requests("/service/2/tallyer/")) {
      if (r.body["options"]["request_from"] == 8) return true;
    }
    return false;
  }));

  // The store write came too soon after the previous one: it lands once the
  // gap has passed.
  h.clock().Advance(200);
  std::string cache_path = h.ctx().stores().path(StoreId::kCache);
  // Reads the file itself, because only what has reached the disk survives Restart.
  ASSERT_TRUE(WaitFor([&] {
    auto img = KvStore::ReadFile(cache_path);
    return img && img->entries.count(kSettingsKey);
  }));
  h.Restart();
  // With a failing reply set before Init, the 30000 below can come only from the stored config.
  h.service().SetSettingsReply({503, ""});
  h.ctx().Init("123456", "zel_curavel");
  ASSERT_TRUE(WaitFor([&] { return h.ctx().sender().batch_event_interval() == 30000; })) << "from the cache store";
}

TEST(ServerSettings, ReplyWithoutConfigChangesNothing) {
  Harness h;
  h.service().SetSettingsReply({200, R"({"server_time":1700000999})"});
  h.ctx().Init("123456", "zel_curavel");
  ASSERT_TRUE(WaitFor([&] { return !h.service().Requests(kSettings).empty(); }));
  // The request is recorded before its reply is handled, so without this wait the checks for
  // absence could pass too early.
  ASSERT_TRUE(h.ctx().runtime()->WaitIdle(5000));
  EXPECT_FALSE(h.ctx().sender().time_sync());
  EXPECT_FALSE(h.ctx().stores().cache()->GetText(kSettingsKey));
}

}  // namespace
}  // namespace tallyer
