/*
 * Tests the sender against a harness with a fake clock and a service that records requests and
 * plays back queued replies. The SendPackTest cases call SendPack or UploadRealtime directly, so
 * each step of the throttle can be checked at an exact millisecond. The last test goes through
 * Init instead and lets the sender's own loop, timer and pauses produce the packs. State is
 * checked in three places: the recorded request bodies, the stores and the level kept in the
 * cache.
 */
#include "tallykit/sender/sender.h"

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "tallykit/context.h"
#include "tallykit/db/codec.h"
#include "tallykit/testsupport/harness.h"

namespace tallyer {
namespace {

using zc::testing::WaitFor;
using tallyer_test::Harness;
using tallyer_test::RecordedRequest;
using tallyer_test::Reply;

constexpr const char* kLog = "/service/2/tallyer/";

std::string Event(int i) { return base::WriteJsonText(Json({{"event", "e"}, {"i", i}})); }

// Packs sent straight from the test, without the sender's loop.
class SendPackTest : public ::testing::Test {
 protected:
  // SendPack returns kPackNothing without a device id or before Start, so both are set up here.
  // Start opens the channel but runs no loop, which leaves all sending to the test.
  SendPackTest() {
    ctx().header().Set("device_id", Json(7001u));
    EXPECT_TRUE(ctx().sender().Start());
  }
  Context& ctx() { return h_.ctx(); }
  KvStore* events() { return ctx().stores().event(); }
  std::vector<RecordedRequest> Logs() { return h_.service().Requests(kLog); }
  // Reads the cache store instead of level(), which shows that a level was saved and not just held
  // in memory.
  std::optional<uint8_t> StoredLevel() { return ctx().stores().cache()->GetByte("freq_level"); }
  Harness h_;
};

TEST_F(SendPackTest, NothingStoredSendsNothing) {
  EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackNothing);
  EXPECT_TRUE(Logs().empty());
}

// Fills all three stores, with one broken event among them, and follows each record into its field
// of the pack. The stores must be empty afterwards, since an accepted pack removes every key it
// read.
TEST_F(SendPackTest, PackCarriesRecordsHeaderAndOptions) {
  ASSERT_TRUE(events()->AddRecord(Event(1)));
  ASSERT_TRUE(events()->AddRecord("not json"));
  ASSERT_TRUE(ctx().stores().session()->SetText("L@s1", R"({"session_id":"s1"})"));
  ASSERT_TRUE(ctx().stores().session()->SetText("T@s1", R"({"session_id":"s1","duration":3})"));
  ASSERT_TRUE(ctx().stores().custom()->AddRecord(R"({"$$__custom_key":"k","$$__custom_data":{"x":1}})"));
  ctx().header().Set("aid", "123456");
  EXPECT_EQ(ctx().sender().SendPack(Trigger::kFlush), kPackDone);
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  const Json& pack = logs[0].body;
  EXPECT_EQ(pack["event_v3"], Json::array({base::ParseJsonText(Event(1))})) << "a value that is not JSON is left out";
  EXPECT_EQ(pack["launch"][0]["session_id"], "s1");
  EXPECT_EQ(pack["terminate"][0]["duration"], 3);
  EXPECT_EQ(pack["k"], Json::array({{{"x", 1}}}));
  EXPECT_EQ(pack["options"], Json({{"request_from", 4}}));
  EXPECT_EQ(pack["magic_tag"], "kq_tallyer");
  EXPECT_EQ(pack["local_time"], h_.clock().NowSecs());
  EXPECT_EQ(pack["header"]["device_id"], 7001);
  EXPECT_FALSE(pack.contains("time_sync"));
  EXPECT_EQ(logs[0].query.at("aid"), "123456");
  EXPECT_EQ(logs[0].query.at("device_id"), "7001");
  EXPECT_EQ(events()->size(), 0u) << "the broken record is deleted with the accepted pack";
  EXPECT_EQ(ctx().stores().session()->size(), 0u);
  EXPECT_EQ(ctx().stores().custom()->size(), 0u);
}

// The ten packs go out at 0 to 9000 ms and the clock then stands at 10000, still inside the first
// window. The eleventh attempt is refused and its record stays stored.
TEST_F(SendPackTest, TenPacksPerMinuteAtLevelZero) {
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(events()->AddRecord(Event(i)));
    ASSERT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackDone) << i;
    h_.clock().Advance(1000);
  }
  ASSERT_TRUE(events()->AddRecord(Event(10)));
  EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackNothing);
  EXPECT_EQ(events()->size(), 1u);
  h_.clock().Advance(50001);  // 60001 ms after the first pack
  EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackDone);
  EXPECT_EQ(Logs().size(), 11u);
}

// Three server errors lead to level 3, and five accepted packs then lead back to 0 in one step.
// Refused attempts in between do not move the start of the window.
TEST_F(SendPackTest, ServerErrorsRaiseTheLevelAndSuccessesBringItBack) {
  ASSERT_TRUE(events()->AddRecord(Event(1)));
  // The intervals of levels 1, 2 and 3, each plus the one millisecond needed to pass it.
  const int64_t windows[] = {120001, 240001, 480001};
  for (int i = 0; i < 3; ++i) {
    h_.service().QueueLogReply({503, "busy"});
    ASSERT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackFailed);
    EXPECT_EQ(ctx().sender().level(), i + 1);
    EXPECT_EQ(StoredLevel(), i + 1);
    EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackNothing) << "the next pack waits for its window";
    // Exactly the interval after the failed pack, which is still too early.
    h_.clock().Advance(windows[i] - 1);
    EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackNothing);
    h_.clock().Advance(1);
  }
  EXPECT_EQ(events()->size(), 1u) << "failed uploads keep their records";
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(events()->AddRecord(Event(i)));
    ASSERT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackDone) << i;
    EXPECT_EQ(ctx().sender().level(), i < 4 ? 3 : 0);
    ASSERT_TRUE(events()->AddRecord(Event(i)));
    // Left out in the last round: the level is 0 again by then, and its ten slots would let this
    // pack through.
    if (i < 4) {
      EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackNothing) << "one pack per 480 s at level 3";
    }
    h_.clock().Advance(480001);
  }
  EXPECT_EQ(StoredLevel(), 0);
}

// Level 4 is the last of five entries, so a server error has no higher level to go to. The cache
// is written before the first SendPack because the sender reads the stored level only once.
TEST_F(SendPackTest, LevelFourIsTheTop) {
  ASSERT_TRUE(ctx().stores().cache()->SetByte("freq_level", 4));
  ASSERT_TRUE(events()->AddRecord(Event(1)));
  h_.service().QueueLogReply({500, ""});
  EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackFailed);
  EXPECT_EQ(ctx().sender().level(), 4);
}

// 9 lies outside the table; SendPack writes 0 back and sends the pack in the same call.
TEST_F(SendPackTest, UnknownStoredLevelFallsBackToZero) {
  ASSERT_TRUE(ctx().stores().cache()->SetByte("freq_level", 9));
  ASSERT_TRUE(events()->AddRecord(Event(1)));
  EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackDone);
  EXPECT_EQ(StoredLevel(), 0);
}

// The first call finds no records but uses up the only slot of level 1. The record added
// afterwards therefore has to wait until 120001 ms have passed.
TEST_F(SendPackTest, AnEmptyTriggerStillTakesItsPlaceInTheWindow) {
  ASSERT_TRUE(ctx().stores().cache()->SetByte("freq_level", 1));
  EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackNothing);
  ASSERT_TRUE(events()->AddRecord(Event(1)));
  h_.clock().Advance(120000);
  EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackNothing);
  h_.clock().Advance(1);
  EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackDone);
}

// A 200 reply with another message and a 404 both fail the pack but are not server errors. The
// second attempt can follow at once because level 0 has slots left.
TEST_F(SendPackTest, OtherFailuresKeepTheLevel) {
  ASSERT_TRUE(events()->AddRecord(Event(1)));
  h_.service().QueueLogReply({200, R"({"message":"no"})"});
  h_.service().QueueLogReply({404, "{}"});
  EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackFailed);
  EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackFailed);
  EXPECT_EQ(ctx().sender().level(), 0);
  EXPECT_EQ(events()->size(), 1u);
}

// Three replies in turn: one without extras, one with a block list and a server time, and one with
// a server time of 0. The number 3 in the list is skipped, and the names around it still become
// blocked.
TEST_F(SendPackTest, ReplyBlockListAndServerTime) {
  ASSERT_TRUE(events()->AddRecord(Event(1)));
  h_.service().QueueLogReply({200, R"({"message":"success"})"});
  ASSERT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackDone);
  EXPECT_EQ(ctx().filter().rule_count(), 0u);
  EXPECT_FALSE(ctx().sender().time_sync());

  ASSERT_TRUE(events()->AddRecord(Event(2)));
  h_.service().QueueLogReply(
      {200, R"({"message":"success","blocklist":{"v3":["bad",3,"worse"]},"server_time":1700000123})"});
  ASSERT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackDone);
  EXPECT_TRUE(ctx().filter().IsBlocked("bad"));
  EXPECT_TRUE(ctx().filter().IsBlocked("worse"));
  auto ts = ctx().sender().time_sync();
  ASSERT_TRUE(ts);
  EXPECT_EQ(ts->server_time, 1700000123u);
  EXPECT_EQ(ts->local_time, static_cast<uint64_t>(h_.clock().NowSecs()));

  ASSERT_TRUE(events()->AddRecord(Event(3)));
  h_.service().QueueLogReply({200, R"({"message":"success","server_time":0})"});
  ASSERT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackDone);
  // This pack was built before its own reply was read, so it carries the pair from the second
  // reply.
  EXPECT_EQ(Logs().back().body["time_sync"], Json({{"local_time", ts->local_time}, {"server_time", 1700000123u}}));
  EXPECT_EQ(ctx().sender().time_sync()->server_time, 1700000123u) << "0 does not replace it";
}

TEST_F(SendPackTest, PackBudgetInBytes) {
  ctx().sender().set_max_pack_size(200);
  // Each text is 68 bytes, so two make 136; their keys count too and take the sum past 200. The
  // walk stops there with three records left, hence kPackMore.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(events()->AddRecord(std::string(R"({"p":")") + std::string(60, 'x') + "\"}"));
  EXPECT_EQ(ctx().sender().SendPack(Trigger::kTimer), kPackMore);
  EXPECT_EQ(Logs().back().body["event_v3"].size(), 2u) << "the record that crosses the budget is included";
}

// An accepted record never reaches the event store, while one answered with 503 is stored there
// once. The same 503 would raise the level in SendPack but does not here.
TEST_F(SendPackTest, RealtimeUpload) {
  Json record = {{"event", "now"}};
  ctx().sender().UploadRealtime(record);
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].body["event_v3"], Json::array({record}));
  EXPECT_EQ(logs[0].body["options"]["request_from"], 8);
  EXPECT_EQ(events()->size(), 0u);
  h_.service().QueueLogReply({503, ""});
  ctx().sender().UploadRealtime(record);
  EXPECT_EQ(events()->size(), 1u) << "a failed real-time upload is kept once";
  EXPECT_EQ(ctx().sender().level(), 0) << "no throttling state for real-time uploads";
}

// The whole road: registration, the sender's loop and its timer.
TEST(SenderLoop, TriggersSendUpToElevenPacksApart) {
  Harness h;
  KvStore* events = h.ctx().stores().event();
  // More than two full packs: 1000 + 1000 + 500.
  for (int i = 0; i < 2500; ++i) ASSERT_TRUE(events->AddRecord(Event(i)));
  // One second older than kRecordMaxAgeSecs, so Run removes it before sending. If it stayed, the
  // packs would hold 2501 events in all.
  ASSERT_TRUE(events->SetText(std::to_string(h.clock().NowSecs() - 1296001) + "|old", "{}"));
  h.ctx().Flush();  // before the sender runs: nothing
  h.ctx().Init("123456", "zel_curavel");
  auto logs = [&] { return h.service().Requests(kLog); };
  // The sender sleeps 100 ms between packs: move the clock until all three went out.
  int64_t t0 = h.clock().NowMs();
  ASSERT_TRUE(WaitFor([&] {
    // Time moves only between the first and the third pack, so the loop's first tick stays at t0
    // and the pauses can still end.
    if (logs().size() < 3 && !logs().empty()) h.clock().Advance(10);
    return logs().size() == 3;
  }));
  auto l = logs();
  EXPECT_EQ(l[0].body["event_v3"].size(), 1000u);
  EXPECT_EQ(l[1].body["event_v3"].size(), 1000u);
  EXPECT_EQ(l[2].body["event_v3"].size(), 500u);
  EXPECT_GE(l[1].time_ms - l[0].time_ms, 100);
  EXPECT_GE(l[2].time_ms - l[1].time_ms, 100);
  // All three packs answer the first timer tick; a trigger left over from the early Flush would
  // show up as 4.
  for (auto& r : l) EXPECT_EQ(r.body["options"]["request_from"], 2);
  // Less than one period has passed, so the second tick is still to come.
  EXPECT_LT(h.clock().NowMs() - t0, 60000);
  // Records are removed after the reply, so the third request can be logged shortly before the
  // store is empty.
  ASSERT_TRUE(WaitFor([&] { return events->size() == 0; })) << "old record cleaned at start, rest sent";

  ASSERT_TRUE(events->AddRecord(Event(1)));
  h.ctx().Flush();
  ASSERT_TRUE(WaitFor([&] { return logs().size() == 4; }));
  EXPECT_EQ(logs()[3].body["options"]["request_from"], 4);
  // The next timer tick comes a period after the first.
  ASSERT_TRUE(events->AddRecord(Event(2)));
  // The first tick was due at t0 and the period is 60000 ms, so this is the exact time of the
  // second.
  h.clock().Set(t0 + 60000);
  ASSERT_TRUE(WaitFor([&] { return logs().size() == 5; }));
  EXPECT_EQ(logs()[4].body["options"]["request_from"], 2);
}

}  // namespace
}  // namespace tallyer
