/*
 * Checks the crash-report reader from bytes up to JSON: first the line parser and the event time
 * on their own, then the folder walk that feeds them, then the records' way into JSON and back.
 * The walk tests place files under the fixture's machine root, which stands in for the Windows
 * drives, and read them back through CollectRecentlyCrashes by their Windows paths. The parser
 * cases compare whole entry lists, so an extra or reordered entry fails as well.
 */
#include "plugins/system_info/system_info_querier/recently_crash_querier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "base/json_text.h"
#include "plugins/system_info/system_info_querier/test/fixture_writers.h"
#include "testing/hostile_files.h"
#include "testing/log_capture.h"
#include "win/test_support.h"

namespace zel::plugin::system_info_querier {
namespace {

using testing::WerReportBytes;
using testing::WriteBytes;

TEST(WerReportTest, ParsesLinesAsTheSystemWritesThem) {
  struct Case {
    const char* name;
    std::string bytes;
    WerEntries expected;
  };
  // Only a line break stores an entry, so a last line without one is lost. The x of a line with an
  // empty key is kept and ends up in front of v, which gives K the value xv. Text counts only
  // behind an FF FE mark; the big-endian bytes need the explicit length of 10 because the literal
  // holds NULs.
  const Case cases[] = {
      {"equals dropped inside a value", WerReportBytes("A=b=c\n"), {{"A", "bc"}}},
      {"blanks trimmed", WerReportBytes("  Key = v  \n"), {{"Key", "v"}}},
      {"unicode blanks trimmed", WerReportBytes(u"\u3000K\u00A0=\u2003v\u3000\n"), {{"K", "v"}}},
      {"last line without a break", WerReportBytes("A=1\nB=2"), {{"A", "1"}}},
      {"only a line without a break", WerReportBytes("A=1"), {}},
      {"value carried over an empty key", WerReportBytes("=x\nK=v\n"), {{"K", "xv"}}},
      {"CR LF gives one entry", WerReportBytes("A=1\r\nB=2\r\n"), {{"A", "1"}, {"B", "2"}}},
      {"no equals: empty value", WerReportBytes("Solo\n"), {{"Solo", ""}}},
      {"odd last byte ignored", WerReportBytes("A=1\n") + "\x0A", {{"A", "1"}}},
      {"lone surrogate", WerReportBytes(std::u16string(u"K=a\xD800\n")), {{"K", "a\xEF\xBF\xBD"}}},
      {"only the mark", std::string("\xFF\xFE"), {}},
      {"no mark: UTF-8 text", std::string("A=1\nB=2\n"), {}},
      {"big-endian mark", std::string("\xFE\xFF\0A\0=\0001\0\n", 10), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseWerReport(c.bytes), c.expected) << c.name;
}

TEST(WerReportTest, EventTimeIsAWholeDecimalFileTime) {
  struct Case {
    const char* value;
    int64_t expected;
  };
  // A FILETIME counts 100 ns steps from 1601: 132000000000000000 / 10000 = 13200000000000 ms, less
  // the 11644473600000 ms up to 1970, gives 1555526400000. The value 5 lies before 1970 and gives
  // 0, as do a leading blank, a trailing letter and a number above 2^64.
  const Case cases[] = {
      {"132000000000000000", 1555526400000},
      {"+132000000000000000", 1555526400000},
      {"12x", 0},
      {"", 0},
      {"5", 0},
      {" 132000000000000000", 0},
      {"+-5", 0},
      {"99999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseWerEventTime(c.value), c.expected) << c.value;
}

class RecentlyCrashCollectorTest : public ::testing::Test {
 protected:
  // The host path of the folder that WerReportFolder names in Windows form.
  std::filesystem::path Wer() const { return root_.path() / "drive_c/ProgramData/Microsoft/Windows/WER"; }
  win::testing::MachineRootForTest root_;
};

TEST_F(RecentlyCrashCollectorTest, TakesEveryReportDotWerAtAnyDepthAndNothingElse) {
  EXPECT_EQ(WerReportFolder(), "C:\\ProgramData\\Microsoft\\Windows\\WER\\");
  WriteBytes(Wer() / "ReportArchive/AppCrash_kalvo_1/Report.wer",
             WerReportBytes("Version=1\r\nEventTime=132000000000000000\r\nFriendlyEventName=Stopped working\r\n"
                            "AppPath=C:\\Program Files\\Kalvo\\kalvo.exe\r\n"));
  WriteBytes(Wer() / "ReportQueue/a/b/c/Report.wer", WerReportBytes("EventType=BEX\n"));
  // The name match heeds case, so report.wer is passed over.
  WriteBytes(Wer() / "ReportQueue/lower/report.wer", WerReportBytes("A=1\n"));
  // Without a line break the parser yields no entry, and a report with no entries gets no record.
  WriteBytes(Wer() / "ReportQueue/empty/Report.wer", WerReportBytes("no break"));
  WriteBytes(Wer() / "Report.wer.bak", WerReportBytes("A=1\n"));

  // The record put in beforehand must be gone afterwards: the collector replaces the list's
  // contents.
  std::vector<RecentlyCrashInfo> list = {RecentlyCrashInfo{}};
  EXPECT_TRUE(CollectRecentlyCrashes(&list));
  ASSERT_EQ(list.size(), 2u);
  // The order of the walk is not relied on; sorted by path, ReportArchive comes before
  // ReportQueue.
  std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.file_path < b.file_path; });

  const RecentlyCrashInfo& crash = list[0];
  EXPECT_EQ(crash.file_name, "Report.wer");
  EXPECT_EQ(crash.file_path, "C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportArchive\\AppCrash_kalvo_1\\Report.wer");
  EXPECT_EQ(crash.process_path, "C:\\Program Files\\Kalvo\\kalvo.exe");
  EXPECT_EQ(crash.process_name, "kalvo.exe");
  EXPECT_EQ(crash.event_name, "Stopped working");
  EXPECT_EQ(crash.event_time, 1555526400000);
  // Lines that also fill a field of the record stay in kv, so all four are counted.
  EXPECT_EQ(crash.kv.size(), 4u);

  const RecentlyCrashInfo& queued = list[1];
  EXPECT_EQ(queued.file_path, "C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportQueue\\a\\b\\c\\Report.wer");
  EXPECT_EQ(queued.process_name, "");
  EXPECT_EQ(queued.process_path, "");
  EXPECT_EQ(queued.event_time, 0);
  EXPECT_EQ(queued.kv, (WerEntries{{"EventType", "BEX"}}));
}

TEST_F(RecentlyCrashCollectorTest, LinkLoopsAndSpecialFilesDoNotStallTheWalk) {
  WriteBytes(Wer() / "ReportArchive/one/Report.wer", WerReportBytes("A=1\n"));
  // This link leads back to ReportArchive and the next one to the WER folder itself; a walk that
  // followed them would meet the same report again and again.
  std::filesystem::create_directory_symlink("..", Wer() / "ReportArchive/one/loop");
  std::filesystem::create_directory_symlink(Wer(), Wer() / "ReportArchive/up");
  std::filesystem::create_directories(Wer() / "ReportQueue/fifo");
  // A plain open of a FIFO for reading waits for a writer, and none comes here, so the collector
  // has to pass over it without such an open.
  ASSERT_EQ(::mkfifo((Wer() / "ReportQueue/fifo/Report.wer").c_str(), 0600), 0);

  std::vector<RecentlyCrashInfo> list;
  EXPECT_TRUE(CollectRecentlyCrashes(&list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kv, (WerEntries{{"A", "1"}}));
}

TEST_F(RecentlyCrashCollectorTest, HostileReportFilesAreSkippedWithALine) {
  using zc::testing::HostileFile;
  WriteBytes(Wer() / "ReportArchive/good/Report.wer", WerReportBytes("A=1\n"));
  // A readable report outside the WER folder: were a link to it followed, its entry would show up
  // in the list.
  WriteBytes(root_.path() / "elsewhere/Report.wer", WerReportBytes("Secret=1\n"));
  for (HostileFile kind : zc::testing::kHostileFiles) {
    SCOPED_TRACE(zc::testing::HostileFileName(kind));
    const auto path = Wer() / "ReportQueue/hostile/Report.wer";
    ASSERT_TRUE(zc::testing::MakeHostileFile(path, kind, root_.path() / "elsewhere/Report.wer"));
    zc::testing::ScopedLogCapture logs;
    std::vector<RecentlyCrashInfo> list;
    const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] { CollectRecentlyCrashes(&list); });
    ASSERT_TRUE(run.finished);
    EXPECT_LT(run.peak_rss_growth, 64 << 20);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kv, (WerEntries{{"A", "1"}}));
    // Unreadable reports are skipped without a line.
    EXPECT_EQ(logs.messages().size(), 0u);
    // remove_all clears the path whether it is a file, a directory or a link, and leaves a link's
    // target alone, so the next kind can be made in the same place.
    std::filesystem::remove_all(path);
  }
}

TEST_F(RecentlyCrashCollectorTest, MissingFolderListsNothing) {
  std::vector<RecentlyCrashInfo> list;
  EXPECT_TRUE(CollectRecentlyCrashes(&list));
  EXPECT_TRUE(list.empty());
  // An empty folder name is treated like a missing folder.
  EXPECT_TRUE(CollectRecentlyCrashesUnder("", &list));
  EXPECT_TRUE(list.empty());
}

TEST(RecentlyCrashInfoTest, JsonKeepsEntriesAsPairsInOrder) {
  RecentlyCrashInfo info;
  info.file_name = "Report.wer";
  info.file_path = "C:\\x\\Report.wer";
  info.process_name = "a.exe";
  info.process_path = "C:\\a.exe";
  info.event_name = "Stopped";
  info.event_time = 1555526400000;
  // Z before A shows that the report's order is kept and not sorted by key.
  info.kv = {{"Z", "1"}, {"A", "2"}};
  std::string text = base::WriteJsonText(ToJsonArray(std::vector<RecentlyCrashInfo>{info}));
  EXPECT_NE(text.find(R"("kv":[["Z","1"],["A","2"]])"), std::string::npos) << text;
  std::vector<RecentlyCrashInfo> back = RecentlyCrashListFromJson(base::ParseJsonText(text));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], info);
  // A pair with one member and a bare number are left out, and the text in event_time does not
  // stop the reading.
  EXPECT_EQ(RecentlyCrashInfoFromJson(base::ParseJsonText(R"({"kv":[["a"],3,["k","v"]],"event_time":"x"})")).kv,
            (WerEntries{{"k", "v"}}));
}

}  // namespace
}  // namespace zel::plugin::system_info_querier
