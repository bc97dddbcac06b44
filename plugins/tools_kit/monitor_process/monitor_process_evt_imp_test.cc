/*
 * Checks the log lookup and the time, number and name helpers it relies on. The ExitLogTest cases
 * fix the clock, write entries to a test log and mostly go through the real query, so filter,
 * parsing, matching and record mark are tested together. The remaining cases call the helpers
 * directly with boundary values.
 */
#include "plugins/tools_kit/monitor_process/monitor_process_evt_imp.h"

#include <gtest/gtest.h>

#include "plugins/tools_kit/monitor_process/exit_info_util.h"
#include "win/test_support.h"
#include "win/time.h"

namespace zel::plugin::monitor_process {
namespace {

constexpr uint64_t kSecond = 10000000;
constexpr uint64_t kNow = 133500000000000000;  // 2024-01-16
// 116444736000000000 is 1970-01-01 as a FILETIME, so this is 1705526400 in Unix seconds.
constexpr uint64_t kNowS = (kNow - 116444736000000000) / kSecond;

class ExitLogTest : public ::testing::Test {
 protected:
  // With a fixed clock an entry's age is exact, and every creation time read from text yields
  // kNowS as its exit time.
  void SetUp() override { win::SetSystemTimeSourceForTesting([] { return kNow; }); }
  void TearDown() override { win::SetSystemTimeSourceForTesting(nullptr); }

  // The entry's time is given as its age in seconds before kNow.
  void Add(uint64_t record_id, uint16_t event_id, uint64_t age_s, std::map<std::string, std::string> data,
           const char* provider = kProcessExitMonitorProvider) {
    win::EventLogEntry e{record_id, provider, event_id, kNow - age_s * kSecond, std::move(data)};
    ASSERT_EQ(win::AppendEventLogEntry("Application", e), 0u);
  }

  win::testing::MachineRootForTest root_;
};

ProcessExitInfo Stop(const char* name) {
  ProcessExitInfo stop;
  stop.process_name = name;
  // The same second that the parsed entries get, so they lie 0 s from the stop.
  stop.exit_time_s = kNowS;
  return stop;
}

TEST_F(ExitLogTest, ReadsBothKindsNewestFirstAndKeepsTheProgramsOwn) {
  // 1500 * 10000 ticks of 100 ns are 1.5 s, which gives the running time of 1500 ms expected
  // below.
  const uint64_t create = kNow - 1500 * 10000;  // 1.5 s before now
  char create_hex[32];
  std::snprintf(create_hex, sizeof create_hex, "0x%llX", static_cast<unsigned long long>(create));
  Add(3, 3000, 1, {{"param1", "C:\\Prog\\App.exe"}, {"param2", "12abc"}, {"param3", create_hex},
                   {"ExitingProcessId", "100"}});
  // Passing create_hex + 2 skips the "0x", so both spellings of the creation time are covered. The
  // device path and capitals must still match the stop's name.
  Add(4, 3001, 0, {{"param1", "\\Device\\HarddiskVolume2\\prog\\APP.EXE"}, {"param2", "C:\\killer.exe"},
                   {"param3", "1"}, {"param4", create_hex + 2}, {"ExitingProcessId", "101"},
                   {"InitiatingProcessId", "7"}});
  // Another program's entry is left out of the result but still raises the mark to 5.
  Add(5, 3000, 0, {{"param1", "C:\\other.exe"}, {"param2", "0"}});
  // The query's provider filter drops this one, so the mark does not reach 6.
  Add(6, 3000, 0, {{"param1", "C:\\App.exe"}}, "Other-Provider");

  uint64_t last = 0;
  std::vector<ProcessExitInfo> got = QueryProcessExitEvents(last, Stop("/opt/prog/app.exe"));
  // The last field, the code's message, stays empty: the lookup does not fill it, RunHistoryTask
  // does.
  ProcessExitInfo cross{2, 1, 101, 7, kNowS, 1500, "\\Device\\HarddiskVolume2\\prog\\APP.EXE", "C:\\killer.exe", ""};
  ProcessExitInfo self{1, 12, 100, 0, kNowS, 1500, "C:\\Prog\\App.exe", "", ""};
  EXPECT_EQ(got, (std::vector<ProcessExitInfo>{cross, self}));
  EXPECT_EQ(last, 5u);

  // Only entries above the mark are read again.
  EXPECT_TRUE(QueryProcessExitEvents(last, Stop("app.exe")).empty());
  // Without ExitingProcessId the id reads as 0, the case in which RunHistoryTask also fires the
  // plain stop.
  Add(7, 3000, 0, {{"param1", "C:\\App.exe"}});
  got = QueryProcessExitEvents(last, Stop("app.exe"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].exit_process_id, 0u);
  EXPECT_EQ(last, 7u);
}

TEST_F(ExitLogTest, EntriesTenSecondsOldAreNeverTakenAndLeaveTheMark) {
  // Ages of 10, 9 and 30 s: just record 9 is inside the window. The mark ends at 9, not 10,
  // because refused entries do not count.
  Add(8, 3000, 10, {{"param1", "C:\\App.exe"}});
  Add(9, 3000, 9, {{"param1", "C:\\App.exe"}, {"ExitingProcessId", "5"}});
  Add(10, 3000, 30, {{"param1", "C:\\App.exe"}});
  uint64_t last = 0;
  std::vector<ProcessExitInfo> got = QueryProcessExitEvents(last, Stop("app.exe"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].exit_process_id, 5u);
  EXPECT_EQ(last, 9u);
}

TEST_F(ExitLogTest, MatchKeepsEntriesUpToTenSecondsBeforeTheStop) {
  ProcessExitInfo stop = Stop("a.exe");
  std::vector<ProcessExitInfo> list(4);
  // The four entries in turn: one second too early, exactly on the limit, after the stop, and at
  // the right time under the wrong name. The second and third remain, in reverse order.
  list[0].exit_time_s = kNowS - 11;
  list[1].exit_time_s = kNowS - 10;
  list[2].exit_time_s = kNowS + 100;
  list[3].exit_time_s = kNowS;
  list[3].process_name = "b.exe";
  for (int i = 0; i < 3; ++i) list[i].process_name = "X:\\A.EXE";
  EXPECT_EQ(MatchExitEvents(list, stop), (std::vector<ProcessExitInfo>{list[2], list[1]}));
}

TEST(ExitTimesTest, FromFileTimes) {
  constexpr uint64_t kMaxFt = ~0ull;
  struct Case {
    uint64_t create, end;
    ExitTimes expected;
  };
  // The first case drops the 9999 extra ticks, just under 1 ms. The third ends 1 s before it was
  // created and wraps to -1000 ms. The fourth ends half a second before 1970, which rounds down to
  // second -1. The last shows that a saturated time is not divided.
  const Case cases[] = {
      {116444736000000000, 116444736000000000 + 25 * kSecond + 9999, {25, 25000}},
      {0, 0, {0, 0}},
      {116444736000000000 + kSecond, 116444736000000000, {0, static_cast<uint64_t>(-1000)}},
      {116444736000000000, 116444736000000000 - 5000000, {static_cast<uint64_t>(-1), static_cast<uint64_t>(-500)}},
      {0, kMaxFt, {static_cast<uint64_t>(INT64_MAX), static_cast<uint64_t>(INT64_MAX)}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExitTimesFromFileTimes(c.create, c.end), c.expected) << c.create;
}

TEST(ExitTimesTest, NumberTexts) {
  EXPECT_EQ(LeadingDecimal(u"12abc"), 12u);
  EXPECT_EQ(LeadingDecimal(u"abc"), 0u);
  EXPECT_EQ(LeadingDecimal(u""), 0u);
  // Past 32 bits the value stays at the maximum instead of wrapping.
  EXPECT_EQ(LeadingDecimal(u"99999999999"), UINT32_MAX);
  uint32_t v = 0;
  EXPECT_TRUE(ReadDecimal(u"4294967295", &v));
  EXPECT_EQ(v, UINT32_MAX);
  // The strict reader refuses empty text, trailing letters, signs and spaces, and the first number
  // past 32 bits.
  for (const char16_t* bad : {u"", u"12x", u"-1", u"4294967296", u" 1"}) EXPECT_FALSE(ReadDecimal(bad, &v));
  EXPECT_TRUE(SameFileName(u"\\Device\\X\\App.EXE", u"/opt/app.exe"));
  // SameFileName keeps the extension as part of the name; WatchedNameMatches is the one that
  // ignores ".exe".
  EXPECT_FALSE(SameFileName(u"app.exe", u"app"));
  // The watched name: Linux images carry no ".exe".
  EXPECT_TRUE(WatchedNameMatches(u"/opt/app/App", u"APP.EXE"));
  EXPECT_TRUE(WatchedNameMatches(u"C:\\x\\app.exe", u"app"));
  EXPECT_TRUE(WatchedNameMatches(u"/opt/app.exe", u"App.exe"));
  EXPECT_FALSE(WatchedNameMatches(u"/opt/app2", u"app.exe"));
  // A bare ".exe" is not shortened to an empty name, so it does not equal the empty watched name.
  EXPECT_FALSE(WatchedNameMatches(u"/opt/.exe", u""));
  EXPECT_EQ(FormatNtMessageUtf8(0), "");
}

}  // namespace
}  // namespace zel::plugin::monitor_process
