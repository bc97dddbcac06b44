/*
 * Runs the collector through a whole Context on a fake clock and inspects what the stores hold.
 * Handling happens on the runtime's threads, so the tests call the host functions, wait for a
 * store to reach an expected size and only then read it. Records and Sessions turn stored text
 * back into JSON. StoreWrites watches the folder to count file replacements, which the stores'
 * contents alone cannot show.
 */
#include "tallykit/collector/collector.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "tallykit/context.h"
#include "tallykit/testsupport/harness.h"
#include "tallykit/util/text.h"

namespace tallyer {
namespace {

using zc::testing::WaitFor;
using tallyer_test::Harness;

// Sorting by event_id gives the order in which the collector handled the messages, whatever order
// the store visits its entries in.
std::vector<Json> Records(KvStore* store) {
  std::vector<Json> out;
  store->Visit([&](const std::string&, const std::optional<std::string>& text) {
    out.push_back(base::ParseJsonText(text.value_or("")));
    return true;
  });
  std::sort(out.begin(), out.end(), [](const Json& a, const Json& b) { return a["event_id"] < b["event_id"]; });
  return out;
}

// Keys keep their "L@" or "T@" prefix, so a test can tell launches from terminates.
std::map<std::string, Json> Sessions(Context& ctx) {
  std::map<std::string, Json> out;
  ctx.stores().session()->Visit([&](const std::string& k, const std::optional<std::string>& text) {
    out[k] = base::ParseJsonText(text.value_or(""));
    return true;
  });
  return out;
}

// No registration host: the sender never starts, records stay stored.
class CollectorTest : public ::testing::Test {
 protected:
  CollectorTest() : h_({.register_host = false}) {}
  Context& ctx() { return h_.ctx(); }
  void Init() { ctx().Init("123456", "zel_curavel"); }
  // The store pointer is tested first because it may still be null while the stores are not open.
  bool WaitEvents(size_t n) {
    return WaitFor([&] { return ctx().stores().event() && ctx().stores().event()->size() == n; });
  }
  // Counts launch and terminate records together, as both live in the session store.
  bool WaitSessions(size_t n) {
    return WaitFor([&] { return ctx().stores().session() && ctx().stores().session()->size() == n; });
  }
  Harness h_;
};

// The first three calls come before Init and wait in the collector's cache. Unparsable and absent
// params both give a record without the member, while an array is valid JSON and is kept.
TEST_F(CollectorTest, EventsBeforeInitComeFirstInCallOrder) {
  ctx().OnEvent("first", R"({"a":1})");
  ctx().OnEvent("second", "not json");
  ctx().OnEvent("third", std::nullopt);
  Init();
  ctx().OnEvent("fourth", R"([1,2])");
  ASSERT_TRUE(WaitEvents(4));
  auto recs = Records(ctx().stores().event());
  EXPECT_EQ(recs[0]["event"], "first");
  EXPECT_EQ(recs[0]["params"], Json({{"a", 1}}));
  EXPECT_EQ(recs[1]["event"], "second");
  EXPECT_FALSE(recs[1].contains("params"));
  EXPECT_FALSE(recs[2].contains("params"));
  EXPECT_EQ(recs[3]["params"], Json({1, 2}));
  EXPECT_EQ(recs[0]["mead_event_index"], 0) << "events before the first launch count from 0";
  EXPECT_EQ(recs[1]["mead_event_index"], 1);
  EXPECT_EQ(recs[0]["event_id"].get<uint64_t>() + 1, recs[1]["event_id"].get<uint64_t>());
  EXPECT_EQ(recs[0]["event_id"].get<uint64_t>(), static_cast<uint64_t>(h_.clock().NowSecs()) * 10000);
  EXPECT_EQ(recs[0]["local_time_ms"], h_.clock().NowMs());
  EXPECT_EQ(recs[0]["datetime"], DateTimeUtc8(h_.clock().NowMs()));
  // No launch happens here, so the first record creates the session and the later ones reuse it.
  EXPECT_EQ(recs[0]["session_id"], recs[3]["session_id"]);
}

// Two launches and two terminates give six session records, because each terminate is followed by
// a background launch of its own.
TEST_F(CollectorTest, SessionsLaunchTerminateLaunch) {
  Init();
  ctx().Launch();
  ASSERT_TRUE(WaitSessions(1));
  ctx().OnEvent("e", "{}");
  // Waiting here makes sure the event is in its store before the terminate writes all stores,
  // which the file check at the end relies on.
  ASSERT_TRUE(WaitEvents(1));
  // 90500 ms divided by 1000 in whole numbers gives the duration of 90 expected below.
  h_.clock().Advance(90500);
  ctx().Terminate();
  ASSERT_TRUE(WaitSessions(3));  // launch, terminate, and the background launch after it
  h_.clock().Advance(1000);
  ctx().Launch();
  ctx().Terminate();
  ASSERT_TRUE(WaitSessions(6));

  auto sessions = Sessions(ctx());
  std::vector<Json> launches, terms;
  for (auto& [k, v] : sessions) {
    // Skips the two prefix characters, leaving the session id.
    EXPECT_EQ(k.substr(2), v["session_id"].get<std::string>());
    (k[0] == 'L' ? launches : terms).push_back(v);
  }
  auto by_id = [](const Json& a, const Json& b) { return a["event_id"] < b["event_id"]; };
  std::sort(launches.begin(), launches.end(), by_id);
  std::sort(terms.begin(), terms.end(), by_id);
  ASSERT_EQ(launches.size(), 4u);
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(launches[0]["is_background"], false);
  EXPECT_EQ(launches[0]["$resume_from_background"], false);
  EXPECT_EQ(launches[0]["mead_event_index"], 1);
  EXPECT_EQ(launches[1]["is_background"], true);
  EXPECT_EQ(launches[1]["$resume_from_background"], false);
  EXPECT_EQ(launches[2]["is_background"], false);
  // A foreground launch was seen before this one. The background launch in between reports false
  // and does not change that flag.
  EXPECT_EQ(launches[2]["$resume_from_background"], true);
  EXPECT_EQ(terms[0]["launch_from"], 0);
  EXPECT_EQ(terms[0]["duration"], 90);
  EXPECT_EQ(terms[1]["launch_from"], 6);
  auto event = Records(ctx().stores().event()).at(0);
  EXPECT_EQ(event["mead_event_index"], 2);
  EXPECT_EQ(event["session_id"], launches[0]["session_id"]);
  // The terminate writes every store; the files hold what memory holds.
  auto on_disk = KvStore::ReadFile(ctx().stores().path(StoreId::kEvent));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->entries.size(), 1u);
}

// With the clock at T, the terminate carries T - 5000, but the session starts at T because
// handling begins only after Init. The difference of -5 seconds is reported as 0.
TEST_F(CollectorTest, TerminateQueuedBeforeItsLaunchIsHandledLastsZeroSeconds) {
  ctx().Launch();
  h_.clock().Advance(-5000);
  ctx().Terminate();  // time lies before the session start taken at handling
  h_.clock().Advance(5000);
  Init();
  ASSERT_TRUE(WaitSessions(3));
  for (auto& [k, v] : Sessions(ctx())) {
    if (k[0] == 'T') {
      EXPECT_EQ(v["duration"], 0);
    }
  }
}

// Counts the snapshots that took a store file's place in a folder: each
// write renames its synced temporary file over the store.
class StoreWrites {
 public:
  // Non-blocking, so that Count can drain what has arrived and return instead of waiting for the
  // next change.
  explicit StoreWrites(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO), 0);
  }
  ~StoreWrites() { close(fd_); }
  // The total runs on across calls: a second call returns the earlier writes plus the new ones.
  int Count(const std::string& name) {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      // One read can return several events of different lengths, each a fixed header followed by
      // len bytes of padded name, so the step is computed per event.
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len > 0 && name == e->name) ++count_;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

// The records of the messages handled together reach the disk with one write
// at the batch's end, also within 100 ms of the write before (the fake clock
// stands still).
TEST_F(CollectorTest, ABatchOfEventsReachesTheFileInOneWriteUnderTheWriteGap) {
  // The watch has to exist before the first write, since inotify reports only later changes.
  StoreWrites writes(h_.dir().path());
  // Run handles the 200 cached events first, which queues 200 records. Those stay below the cap of
  // 1000 messages, so one batch takes them all.
  for (int i = 0; i < 200; ++i) ctx().OnEvent("e" + std::to_string(i), "{}");
  Init();  // the 200 waiting events make one batch
  std::string path = ctx().stores().path(StoreId::kEvent);
  auto on_disk = [&]() -> size_t {
    auto image = KvStore::ReadFile(path);
    return image ? image->entries.size() : 0;
  };
  // A write deferred by the 100 ms gap runs on the library's clock.
  auto on_disk_after_gap = [&](size_t n) {
    // Each poll moves the fake clock past the gap, since a deferred write would otherwise never
    // come due.
    return WaitFor([&] {
      h_.clock().Advance(101);
      return on_disk() == n;
    });
  };
  // Waits for the records in memory first, then for the file.
  ASSERT_TRUE(WaitEvents(200));
  ASSERT_TRUE(on_disk_after_gap(200));
  EXPECT_EQ(writes.Count(kStoreFileNames[1]), 1);
  ctx().OnEvent("late", "{}");
  ASSERT_TRUE(on_disk_after_gap(201));
  EXPECT_EQ(writes.Count(kStoreFileNames[1]), 2);
}

// The blocked event takes the id between its neighbours, hence a difference of 2 where adjacent
// records differ by 1.
TEST_F(CollectorTest, BlockedEventsLeaveNoRecordButUseAnId) {
  ctx().filter().AddRule(true, {"secret"});
  Init();
  ctx().OnEvent("a", "{}");
  ctx().OnEvent("secret", "{}");
  ctx().OnEvent("b", "{}");
  ASSERT_TRUE(WaitEvents(2));
  auto recs = Records(ctx().stores().event());
  EXPECT_EQ(recs[1]["event_id"].get<uint64_t>() - recs[0]["event_id"].get<uint64_t>(), 2u);
}

TEST_F(CollectorTest, OversizedParamsLoseTheirLargestMembers) {
  ctx().sender().set_max_pack_size(1048576);
  Init();
  // The text is about 1,100,000 bytes against a limit of 1,048,576. Dropping "big" leaves about
  // 500,000, so trimming stops after one member.
  Json p = {{"big", std::string(600000, 'a')}, {"mid", std::string(500000, 'b')}, {"small", std::string(10, 'c')}};
  ctx().OnEvent("e", base::WriteJsonText(p));
  // Also over the limit, but an array has no named members to remove.
  Json arr = Json::array({std::string(1100000, 'x')});
  ctx().OnEvent("arr", base::WriteJsonText(arr));
  ASSERT_TRUE(WaitEvents(2));
  auto recs = Records(ctx().stores().event());
  Json params = recs[0]["params"];
  EXPECT_FALSE(params.contains("big"));
  EXPECT_TRUE(params.contains("mid"));
  EXPECT_TRUE(params.contains("small"));
  EXPECT_EQ(params[kRemovedParamsKey], Json({"big"}));
  EXPECT_EQ(recs[1]["params"], arr) << "arrays stay as they are";
}

TEST(TrimParams, RemovesUntilItFits) {
  Json v = {{"a", "xxxx"}, {"b", "xx"}, {"c", 1}};
  // The loop trusts the size it is given: the values cost 6, 4 and 1, so 100 falls only to 89 and
  // never reaches 1.
  TrimParams(v, 100, 1);  // nothing is small enough: all go
  EXPECT_EQ(v[kRemovedParamsKey].size(), 3u);
  Json w = {{"a", "xxxx"}};
  TrimParams(w, 5, 10);  // at least one member goes
  EXPECT_EQ(w, Json({{kRemovedParamsKey, {"a"}}}));
}

// Surrounding spaces are gone from the record, and a header value of spaces alone adds no member.
TEST_F(CollectorTest, UserUniqueIdFromTheHeader) {
  ctx().header().Set("user_unique_id", " u1 ");
  ctx().header().Set("user_unique_id_type", "   ");
  Init();
  ctx().OnEvent("e", "{}");
  ASSERT_TRUE(WaitEvents(1));
  auto r = Records(ctx().stores().event()).at(0);
  EXPECT_EQ(r["user_unique_id"], "u1");
  EXPECT_FALSE(r.contains("$user_unique_id_type"));
}

}  // namespace
}  // namespace tallyer
