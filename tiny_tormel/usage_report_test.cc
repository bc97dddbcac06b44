/*
 * Tests the report loop end to end against a local HTTP server, with time and scheduling under the
 * test's control. The fixture's handler records each request with the fake clock's time, and
 * ManualRunner holds the posted pass until Pass moves the clock five minutes and runs it. Expected
 * times can therefore be worked out exactly from the start time. They are written in UTC, so the
 * fixture's tests need UTC as the process's local zone. Separate tests cover the midnight
 * calculation and the JSON builders.
 */
#include "tiny_tormel/usage_report.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/http_server.h"
#include "tiny_tormel/os_version.h"
#include "tiny_tormel/tormel_settings.h"
#include "base/json_text.h"

namespace tormel {
namespace {

using zc::testing::HttpServer;
using zc::testing::RecordedRequest;
using zc::testing::ScriptedResponse;

constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// UTC calendar time in milliseconds.
int64_t Utc(int year, int month, int day, int hour, int minute, int second = 0) {
  // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC, where
  // mktime would apply the local zone.
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t)) * 1000;
}

class FakeClock : public TormelClock {
 public:
  int64_t NowMs() const override { return now.load(); }
  // Atomic because the server's handler reads it as well, and that may happen off the test thread.
  std::atomic<int64_t> now{0};
};

class ManualRunner : public TormelTaskRunner {
 public:
  struct Task {
    std::string location;
    std::function<void()> run;
    std::chrono::milliseconds delay;
  };
  void PostDelayedTask(const char* location, std::function<void()> task,
                       std::chrono::milliseconds delay) override {
    // Only stores the task. Running it here would recurse without end, since each pass posts
    // another.
    tasks.push_back({location, std::move(task), delay});
  }
  std::deque<Task> tasks;
};

struct Sent {
  int64_t at;  // clock time of the pass that sent it
  std::string target;
  nlohmann::json body;
  // Looks at the first item only, which is enough because SendReport puts exactly one into each
  // report.
  std::string log_type() const { return body["data"][0]["log_type"]; }
};

class UsageReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixed facts make os_version read "Windows NT 10.0.19045" on any machine, as the expected
    // body below requires.
    win::SetOsVersionSourceForTesting([] {
      win::OsVersionFacts f;
      f.system_library_file_os = 0x40004;
      f.native_library_loaded = true;
      f.nt_version_numbers = win::OsVersionNumbers{10, 0, 19045};
      return f;
    });
    ResetOsVersionForTesting();
    ASSERT_TRUE(server_.Start());
    server_.SetDefaultResponse(ScriptedResponse::Status(204));
    // Records the request, then returns nullopt so that the queued replies, or the default 204,
    // still answer it. Requests that are refused are therefore recorded too.
    server_.SetHandler([this](const RecordedRequest& r) -> std::optional<ScriptedResponse> {
      std::lock_guard<std::mutex> hold(mu_);
      sent_.push_back({clock_.now.load(), r.target, base::ParseJsonText(r.body)});
      return std::nullopt;
    });
    endpoint_ = server_.BaseUrl();
    Settings(776330);
  }
  void TearDown() override {
    // The server stops first, so no handler runs while the process-wide settings and version
    // source are put back for the next test.
    server_.Stop();
    SetTormelSettings(TormelSettings{});
    win::SetOsVersionSourceForTesting(nullptr);
    ResetOsVersionForTesting();
  }

  void Settings(int32_t aid, const char* channel = "acme") {
    // app_minor_version, build_id and session_id stay null here and so appear as empty texts in
    // the reports.
    TormelSettings s;
    s.endpoint = endpoint_.c_str();
    s.aid = aid;
    s.device_id = "7301";
    s.app_version = "1.10.0.12";
    s.process_type = "zel_curavel";
    s.channel = channel;
    SetTormelSettings(s);
  }

  // Runs the one pending pass after its delay.
  void Pass() {
    // Exactly one task must wait: none would mean the loop had died, two that it had doubled.
    ASSERT_EQ(runner_.tasks.size(), 1u);
    // Taken off the queue before it runs, because the run adds the next pass to the same queue.
    ManualRunner::Task t = std::move(runner_.tasks.front());
    runner_.tasks.pop_front();
    EXPECT_EQ(t.location, "LaunchReportInner");
    EXPECT_EQ(t.delay, std::chrono::minutes(5));
    // Moved before the run, since the pass reads the clock to decide what is due.
    clock_.now += t.delay.count();
    t.run();
  }
  // Passes while the clock is before `end`.
  void PassUntil(int64_t end) {
    while (clock_.now < end && !HasFatalFailure()) Pass();
  }
  std::vector<Sent> SentOfType(const std::string& type) {
    std::lock_guard<std::mutex> hold(mu_);
    std::vector<Sent> out;
    for (const Sent& s : sent_)
      if (s.log_type() == type) out.push_back(s);
    return out;
  }
  size_t SentCount() {
    std::lock_guard<std::mutex> hold(mu_);
    return sent_.size();
  }

  HttpServer server_;
  std::string endpoint_;
  FakeClock clock_;
  ManualRunner runner_;
  // Declared after the runner and the clock it refers to, so it is destroyed before them.
  UsageReporter reporter_{runner_, clock_};
  std::mutex mu_;
  std::vector<Sent> sent_;
};

TEST_F(UsageReportTest, LaunchReportRequest) {
  Settings(776330, "\xe9\xa2\x91\xe9\x81\x93");  // non-ASCII stays UTF-8
  clock_.now = Utc(2026, 12, 21, 9, 0);
  reporter_.Start();
  ASSERT_EQ(server_.request_count(), 1u);
  // Keys come out sorted by name, whatever order the builder sets them in. 1797843600000 is 09:00
  // UTC on 21 December 2026, the time set above.
  const std::string body =
      "{\n"
      "\t\"data\" : \n"
      "\t[\n"
      "\t\t{\n"
      "\t\t\t\"app_minor_version\" : \"\",\n"
      "\t\t\t\"app_version\" : \"1.10.0.12\",\n"
      "\t\t\t\"build_id\" : \"\",\n"
      "\t\t\t\"client_timestamp\" : \"1797843600000\",\n"
      "\t\t\t\"log_type\" : \"launch\",\n"
      "\t\t\t\"process_type\" : \"zel_curavel\",\n"
      "\t\t\t\"session_id\" : \"\",\n"
      "\t\t\t\"timestamp\" : 1797843600000\n"
      "\t\t}\n"
      "\t],\n"
      "\t\"header\" : \n"
      "\t{\n"
      "\t\t\"aid\" : \"776330\",\n"
      "\t\t\"channel\" : \"\xe9\xa2\x91\xe9\x81\x93\",\n"
      "\t\t\"device_id\" : \"7301\",\n"
      "\t\t\"os\" : \"windows\",\n"
      "\t\t\"os_version\" : \"Windows NT 10.0.19045\",\n"
      "\t\t\"session_id\" : \"\",\n"
      "\t\t\"tormel_version\" : \"1.9.9.9\",\n"
      "\t\t\"user_id\" : \"7301\"\n"
      "\t}\n"
      "}";
  // Compares the raw bytes, so the order of the headers and the space after "deflate" count as
  // well.
  EXPECT_EQ(server_.requests()[0].raw,
            "POST /monitor_pc/collect/api/pc_log?aid=776330 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n"
            "User-Agent: Tormel-Native-Net2022\r\n"
            "Content-Type: application/json\r\n"
            "Accept-Encoding: deflate \r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n"
            "\r\n" + body);
  EXPECT_EQ(reporter_.last_accepted_ms(), clock_.now.load());
  // The next midnight plus one pass interval of five minutes.
  EXPECT_EQ(reporter_.next_active_due_ms(), Utc(2026, 12, 22, 0, 5));
  // Accepted: the passes before the due time send nothing.
  PassUntil(Utc(2026, 12, 22, 0, 0));
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(UsageReportTest, OnlyNoContentCountsAsDelivered) {
  // Replies are used in this order, one per request; once they run out the default 204 answers.
  // The four failures fall at 09:00, 09:05, 09:10 and 09:15.
  server_.QueueResponse(ScriptedResponse::Status(200));
  server_.QueueResponse(ScriptedResponse::Status(201));
  server_.QueueResponse(ScriptedResponse::Status(500));
  server_.QueueResponse(ScriptedResponse::CloseEarly(0));
  clock_.now = Utc(2026, 12, 21, 9, 0);
  reporter_.Start();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(reporter_.last_accepted_ms());
    Pass();
  }
  // The fifth attempt meets 204. A setting changed meanwhile is used.
  Settings(776330, "other");
  Pass();
  EXPECT_EQ(reporter_.last_accepted_ms(), Utc(2026, 12, 21, 9, 20));
  // One more pass at 09:25 must stay silent, which the final count of five confirms.
  Pass();
  auto launches = SentOfType("launch");
  ASSERT_EQ(launches.size(), 5u);
  for (size_t i = 0; i < launches.size(); ++i)
    EXPECT_EQ(launches[i].at, Utc(2026, 12, 21, 9, 0) + static_cast<int64_t>(i) * 5 * kMinute);
  // Index 3 was sent at 09:15, before the channel changed, and index 4 at 09:20, after it.
  EXPECT_EQ(launches[3].body["header"]["channel"], "acme");
  EXPECT_EQ(launches[4].body["header"]["channel"], "other");
  EXPECT_EQ(SentCount(), 5u);
}

TEST_F(UsageReportTest, FirstActiveReportTimes) {
  // Passes fall every five minutes from the start, and the first one at or after the due time
  // sends. From 23:58 they come at 00:03 and 00:08, so a due time of 00:05 is met at 00:08.
  struct Case {
    int64_t start;
    int64_t first_active;
  } cases[] = {
      // First pass after 00:05 of the next night.
      {Utc(2026, 12, 21, 9, 0), Utc(2026, 12, 22, 0, 5)},
      // A few minutes after start.
      {Utc(2026, 12, 21, 23, 58), Utc(2026, 12, 22, 0, 8)},
      // Just past midnight: due the following night, about a day later.
      {Utc(2026, 12, 21, 0, 2), Utc(2026, 12, 22, 0, 7)},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    ManualRunner runner;
    UsageReporter reporter(runner, clock);
    {
      // Drops the reports of the previous case, which would otherwise be counted again.
      std::lock_guard<std::mutex> hold(mu_);
      sent_.clear();
    }
    clock_.now = c.start;
    // The test's own clock drives the fixture's handler; keep them equal.
    clock.now = c.start;
    reporter.Start();
    auto pass = [&] {
      ManualRunner::Task t = std::move(runner.tasks.front());
      runner.tasks.pop_front();
      clock.now += t.delay.count();
      // Both clocks must move before the task runs, or the handler would stamp the report with the
      // previous pass's time.
      clock_.now = clock.now.load();
      t.run();
    };
    while (clock.now < c.first_active + 2 * kDay) pass();
    auto actives = SentOfType("active");
    // The loop stops once the pass at first_active plus two days has run, so it sees exactly three
    // active reports.
    ASSERT_EQ(actives.size(), 3u);
    EXPECT_EQ(actives[0].at, c.first_active);
    // A day is a whole number of five-minute passes, so later reports keep the same minute as the
    // first.
    EXPECT_EQ(actives[1].at, c.first_active + kDay);
    EXPECT_EQ(actives[2].at, c.first_active + 2 * kDay);
    EXPECT_EQ(actives[0].body["header"]["user_id"], "");
    EXPECT_EQ(actives[0].body["header"]["device_id"], "7301");
    EXPECT_EQ(SentOfType("launch").size(), 1u);
  }
}

TEST_F(UsageReportTest, ActiveReportRightAfterALateLaunch) {
  server_.QueueResponse(ScriptedResponse::Status(503));
  server_.QueueResponse(ScriptedResponse::Status(503));
  clock_.now = Utc(2026, 12, 21, 23, 58);
  reporter_.Start();  // 23:58 fails
  Pass();             // 00:03 fails
  Pass();             // 00:08 accepted
  // The due time had already passed at 00:08, but that pass sent the launch report and a pass
  // sends only one.
  EXPECT_EQ(SentOfType("active").size(), 0u);
  Pass();  // 00:13: the due time (00:05) has passed
  auto actives = SentOfType("active");
  ASSERT_EQ(actives.size(), 1u);
  EXPECT_EQ(actives[0].at, Utc(2026, 12, 22, 0, 13));
  // One day after the old due time of 00:05, not after the 00:13 at which the report went out.
  EXPECT_EQ(reporter_.next_active_due_ms(), Utc(2026, 12, 23, 0, 5));
}

TEST_F(UsageReportTest, CatchesUpOneDayPerAcceptedReportAfterSleep) {
  clock_.now = Utc(2026, 12, 21, 9, 0);
  reporter_.Start();
  // Asleep until the due time (22nd, 00:05) is two and a half days past.
  clock_.now = Utc(2026, 12, 24, 12, 0);
  // The passes at 12:05, 12:10 and 12:15 each send one report and move the due time to the 23rd,
  // 24th and 25th. The fourth finds the 25th still ahead and sends nothing.
  Pass();
  Pass();
  Pass();
  EXPECT_EQ(SentOfType("active").size(), 3u);
  EXPECT_EQ(reporter_.next_active_due_ms(), Utc(2026, 12, 25, 0, 5));
  Pass();
  EXPECT_EQ(SentOfType("active").size(), 3u);
}

TEST_F(UsageReportTest, FailedActiveReportIsRetriedEveryPass) {
  clock_.now = Utc(2026, 12, 21, 23, 0);
  reporter_.Start();
  // Queued after Start, so that the launch report gets the default 204 and the 500 meets the first
  // active report.
  server_.QueueResponse(ScriptedResponse::Status(500));
  PassUntil(Utc(2026, 12, 22, 0, 5));  // fails at 00:05
  EXPECT_EQ(reporter_.next_active_due_ms(), Utc(2026, 12, 22, 0, 5));
  Pass();  // accepted at 00:10, due moves on from the old due time
  EXPECT_EQ(reporter_.next_active_due_ms(), Utc(2026, 12, 23, 0, 5));
  EXPECT_EQ(reporter_.last_accepted_ms(), Utc(2026, 12, 22, 0, 10));
  // Counts the refused attempt at 00:05 and the accepted one at 00:10.
  EXPECT_EQ(SentOfType("active").size(), 2u);
}

TEST_F(UsageReportTest, EmptyAid) {
  // Aid 0 is stored as empty text, so the query keeps its key without a value and the report is
  // still sent.
  Settings(0);
  clock_.now = Utc(2026, 12, 21, 9, 0);
  reporter_.Start();
  auto launches = SentOfType("launch");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].target, "/monitor_pc/collect/api/pc_log?aid=");
  EXPECT_EQ(launches[0].body["header"]["aid"], "");
}

TEST(NextLocalMidnightTest, AcrossDaylightSavingChanges) {
  // Without the zone files the C library would silently use UTC.
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin"))
    GTEST_SKIP() << "tzdata is not installed";
  // Both times are in UTC. Midnight in Berlin is 23:00 UTC of the day before in winter and 22:00
  // in summer, so the expected hour shows which offset was applied. The case just before 1970
  // checks that negative times round towards the right midnight.
  struct Case {
    const char* zone;
    int64_t at;
    int64_t midnight;
  } cases[] = {
      {"UTC", Utc(2026, 12, 21, 9, 0), Utc(2026, 12, 22, 0, 0)},
      {"UTC", Utc(2026, 12, 21, 0, 0), Utc(2026, 12, 22, 0, 0)},
      {"UTC", Utc(2026, 12, 21, 23, 59, 59) + 999, Utc(2026, 12, 22, 0, 0)},
      {"UTC", Utc(2026, 12, 31, 12, 0), Utc(2027, 1, 1, 0, 0)},
      {"UTC", Utc(1969, 12, 31, 12, 0) + 1, 0},
      // Berlin, spring: 02:00 CET becomes 03:00 CEST on 29 March 2026.
      {"Europe/Berlin", Utc(2026, 3, 28, 9, 0), Utc(2026, 3, 28, 23, 0)},
      {"Europe/Berlin", Utc(2026, 3, 29, 0, 30), Utc(2026, 3, 29, 22, 0)},
      {"Europe/Berlin", Utc(2026, 3, 29, 8, 0), Utc(2026, 3, 29, 22, 0)},
      // Autumn: 03:00 CEST becomes 02:00 CET on 25 October 2026.
      {"Europe/Berlin", Utc(2026, 10, 24, 8, 0), Utc(2026, 10, 24, 22, 0)},
      {"Europe/Berlin", Utc(2026, 10, 24, 23, 30), Utc(2026, 10, 25, 23, 0)},
      {"Europe/Berlin", Utc(2026, 10, 25, 9, 0), Utc(2026, 10, 25, 23, 0)},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    // Makes the C library take up the zone just set.
    tzset();
    EXPECT_EQ(NextLocalMidnight(c.at), c.midnight) << c.zone << " " << c.at;
  }
  // Leaves the process on UTC, which the fixture's expected times need if its tests run
  // afterwards.
  setenv("TZ", "UTC", 1);
  tzset();
}

class FixedClock : public TormelClock {
 public:
  // A time before 1970 shows that the sign survives both as text and as a number.
  int64_t NowMs() const override { return -1500; }
};

TEST(UsageItemTest, LogTypesAndTimes) {
  struct Case {
    int type;
    const char* name;
  } cases[] = {{1, "launch"}, {2, "active"}, {3, "exit"}, {0, ""}, {4, ""}};
  // Types outside 1 to 3 still give a complete item, with an empty log_type.
  for (const Case& c : cases) {
    auto item = nlohmann::json::parse(BuildUsageItem(c.type, "v", "m", "b", "s", "p", FixedClock()),
                                      nullptr, false);
    EXPECT_EQ(item["log_type"], c.name);
    EXPECT_EQ(item["client_timestamp"], "-1500");
    EXPECT_EQ(item["timestamp"], -1500);
    EXPECT_EQ(item["app_minor_version"], "m");
  }
}

TEST(UsageItemTest, ReportLeavesOutItemsThatDoNotParse) {
  std::string good = BuildUsageItem(1, "v", "", "", "", "p", FixedClock());
  // The broken text stands between two good ones, so a count of two also proves that the loop goes
  // on after a failure.
  auto report = base::ParseJsonText(
      BuildUsageReport({good, "{broken", good}, "1", "c", "d", "", "s"));
  ASSERT_TRUE(report["data"].is_array());
  EXPECT_EQ(report["data"].size(), 2u);
  EXPECT_EQ(report["header"]["session_id"], "s");
  EXPECT_EQ(report["header"]["user_id"], "");
}

TEST_F(UsageReportTest, LaunchReportRunsOncePerProcess) {
  // Only the first run of this test in a process can see the start.
  static bool first_run = true;
  ManualRunner runner;
  // Runs on the real system clock, not on clock_, so only the number of requests is checked.
  LaunchReport(runner);
  LaunchReport(runner);
  // The once flag inside LaunchReport cannot be reset, so a repeated run in the same process must
  // see no request and no task.
  EXPECT_EQ(server_.request_count(), first_run ? 1u : 0u);
  ASSERT_EQ(runner.tasks.size(), first_run ? 1u : 0u);
  if (first_run) {
    EXPECT_EQ(runner.tasks[0].location, "LaunchReportInner");
  }
  first_run = false;
  // The pending pass is dropped with the runner; the reporter lives on.
}

}  // namespace
}  // namespace tormel
