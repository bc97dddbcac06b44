// Roads of the bottom bar's logs and feedback actions and of the trace
// dialog, through the real program over the fixture machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "tests/tools_road/road.h"

namespace curavel::road {
namespace {

namespace fs = std::filesystem;

// Where the layouts put things in the 1120 x 720 window.
constexpr int kFeedbackX = 80, kFeedbackY = 650;
constexpr int kLogsX = 66, kLogsY = 690;
constexpr int kDialogRowX = 560;
constexpr int kOpenLogFileY = 299, kOpenDataDirY = 353, kPackAllY = 461;
constexpr int kTraceCardX = 380, kTraceCardY = 164;
constexpr int kTraceStartX = 560, kTraceStartY = 399;
constexpr int kTraceSaveX = 710, kTraceSaveY = 399;

constexpr int kExceptionDiagnosisTab = 0;
constexpr int kStartDiagnosisX = 1023, kStartDiagnosisY = 112;
constexpr int kResultIconX = 276, kResultIconY = 112;
constexpr int kPackOwnY = 407;

bool IsBlue(uint32_t rgb) {
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return b > r + 60 && b > g + 30;
}

bool IsOrange(uint32_t rgb) {
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r > 200 && g > 100 && g < 200 && b < 80;
}

bool IsGreen(uint32_t rgb) {
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return g > r + 40 && g > b + 40;
}

using zc::testing::RunCommand;

// The zip files in a folder, once one is complete (the pack renames it in
// place when done).
std::vector<fs::path> ZipsIn(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && it->path().extension() == ".zip") found.push_back(it->path());
  }
  return found;
}

std::vector<std::string> Entries(const fs::path& zip) {
  std::vector<std::string> names;
  auto [code, out] = RunCommand("unzip -Z1 '" + zip.string() + "'");
  size_t at = 0;
  for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) names.push_back(out.substr(at, end - at));
  return names;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// An elevated program opens through the task host as the desktop user, the
// session's login user; the fixture's session gets nobody (inherited by the
// program from this process, so set once, before the first start), and the
// recording opener is made usable by that user.
void OpenAsTheDesktopUser(Road& road) {
  static const bool login_set = [] {
    std::ofstream login("/proc/self/loginuid");
    login << 65534;
    login.close();
    return static_cast<bool>(login);
  }();
  EXPECT_TRUE(login_set) << "the session's login user could not be set";
  const fs::path root = road.run().root();
  fs::permissions(root / "bin" / "xdg-open", fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
  std::ofstream(root / "opened.txt").close();
  fs::permissions(root / "opened.txt", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
}

// The opener's arguments, once it has been asked `count` times.
std::vector<std::string> WaitForOpens(Road& road, size_t count) {
  std::vector<std::string> opened;
  WaitFor([&] { return (opened = road.Opened()).size() >= count; }, 10);
  return opened;
}

TEST(PackRoadTest, PackAllLogsHoldsTheProductsLogsAndDumpsAndShowFileOpensDownloads) {
  Road road("packroad");
  if (!road.skip_reason().empty()) GTEST_SKIP() << road.skip_reason();
  OpenAsTheDesktopUser(road);
  ASSERT_TRUE(road.Start()) << road.Diagnostics();
  ASSERT_TRUE(road.OpenToolsTab()) << road.Diagnostics();
  road.Click(kLogsX, kLogsY);
  ASSERT_TRUE(WaitFor([&] { return road.HasDarkText(400, kPackAllY - 8, 640, kPackAllY + 8); }, 10)) << road.Diagnostics();
  road.Click(kDialogRowX, kPackAllY);
  std::vector<fs::path> zips;
  ASSERT_TRUE(WaitFor([&] { return !(zips = ZipsIn(road.downloads(), "Kalvo")).empty(); })) << road.Diagnostics();
  ASSERT_EQ(zips.size(), 1u);
  auto [code, out] = RunCommand("unzip -t '" + zips[0].string() + "'");
  EXPECT_EQ(code, 0) << out;
  // The product's folders are named by drive paths; their files are in.
  const std::vector<std::string> entries = Entries(zips[0]);
  for (const char* entry : {"Kalvo/logs/kalvo-2026-12-20.log", "Kalvo/logs/update/update.log",
                            "Kalvo/dumps/Kalvo-crash.dmp"})
    EXPECT_TRUE(Has(entries, entry)) << entry << "\n" << out;
  road.Snapshot("tools_road_pack_done");
  int show_file_y = -1;
  ASSERT_TRUE(WaitFor([&] { return (show_file_y = road.ToastIconY(IsGreen)) > 0; })) << road.Diagnostics();
  road.Click(kToastButtonX, show_file_y);
  EXPECT_EQ(WaitForOpens(road, 1), std::vector<std::string>{road.downloads().string()});
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
}

TEST(OpenRoadTest, LogFileDataFolderAndFeedbackReachTheOpener) {
  Road road("openroad");
  if (!road.skip_reason().empty()) GTEST_SKIP() << road.skip_reason();
  OpenAsTheDesktopUser(road);
  ASSERT_TRUE(road.StartAsUser()) << road.Diagnostics();
  ASSERT_TRUE(road.OpenToolsTab()) << road.Diagnostics();
  size_t opens = 0;
  for (int row : {kOpenLogFileY, kOpenDataDirY}) {
    road.Click(kLogsX, kLogsY);
    ASSERT_TRUE(WaitFor([&] { return road.HasDarkText(400, row - 8, 640, row + 8); }, 10)) << road.Diagnostics();
    road.Click(kDialogRowX, row);
    ++opens;
    ASSERT_EQ(WaitForOpens(road, opens).size(), opens) << road.Diagnostics();
  }
  road.Click(kFeedbackX, kFeedbackY);
  const std::vector<std::string> opened = WaitForOpens(road, 3);
  ASSERT_EQ(opened.size(), 3u) << road.Diagnostics();
  // The program's own log file, in its data folder; the brand's address.
  const fs::path log_file = opened[0], data_dir = opened[1];
  EXPECT_EQ(log_file.extension(), ".log");
  EXPECT_TRUE(fs::is_regular_file(log_file)) << log_file;
  EXPECT_TRUE(fs::is_directory(data_dir)) << data_dir;
  EXPECT_EQ(fs::relative(log_file, data_dir).begin()->string() == "..", false) << log_file << " " << data_dir;
  EXPECT_EQ(opened[2], "https://feedback.zel-curavel.invalid/kalvo");
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
}

// What the program's children say (an opener that cannot find a handler, a
// trace tool stopping no session) never reaches the terminal the user
// started the program from; elevated, the opens go through the task host.
TEST(TerminalRoadTest, ChildrenSayNothingOnTheProgramsTerminal) {
  for (bool elevated : {true, false}) {
    SCOPED_TRACE(elevated ? "elevated" : "as a user");
    Road road(elevated ? "termroot" : "termuser");
    if (!road.skip_reason().empty()) GTEST_SKIP() << road.skip_reason();
    OpenAsTheDesktopUser(road);
    const fs::path opener = road.run().root() / "bin" / "xdg-open";
    std::ofstream(opener, std::ios::app) << "echo 'opener words: handler not found'\n"
                                         << "echo 'opener words: Error getting authority' >&2\n";
    ASSERT_TRUE(elevated ? road.Start() : road.StartAsUser()) << road.Diagnostics();
    ASSERT_TRUE(road.OpenToolsTab()) << road.Diagnostics();
    // As a user the log file opens; elevated, the packed logs' folder.
    const int row = elevated ? kPackAllY : kOpenLogFileY;
    road.Click(kLogsX, kLogsY);
    ASSERT_TRUE(WaitFor([&] { return road.HasDarkText(400, row - 8, 640, row + 8); }, 10)) << road.Diagnostics();
    road.Click(kDialogRowX, row);
    if (elevated) {
      ASSERT_TRUE(WaitFor([&] { return !ZipsIn(road.downloads(), "Kalvo").empty(); })) << road.Diagnostics();
      int show_file_y = -1;
      ASSERT_TRUE(WaitFor([&] { return (show_file_y = road.ToastIconY(IsGreen)) > 0; })) << road.Diagnostics();
      road.Click(kToastButtonX, show_file_y);
    }
    ASSERT_EQ(WaitForOpens(road, 1).size(), 1u) << road.Diagnostics();
    EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
    const std::string terminal = zc::testing::ReadFileToString(road.run().root() / "output.txt");
    EXPECT_EQ(terminal.find("opener words"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("xperf:"), std::string::npos) << terminal;
  }
}

TEST(TraceRoadTest, StartThenSaveStopsTheSessionsAndPacksTheTrace) {
  Road road("traceroad");
  if (!road.skip_reason().empty()) GTEST_SKIP() << road.skip_reason();
  OpenAsTheDesktopUser(road);
  ASSERT_TRUE(road.Start()) << road.Diagnostics();
  ASSERT_TRUE(road.OpenToolsTab()) << road.Diagnostics();
  road.Click(kTraceCardX, kTraceCardY);
  ASSERT_TRUE(WaitFor([&] { return road.HasDarkText(354, 340, 720, 360); }, 10)) << road.Diagnostics();
  road.Click(kTraceStartX, kTraceStartY);
  // The stand-in's kernel and user sessions run.
  const fs::path sessions = road.machine() / "trace_sessions";
  auto count = [&] {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(sessions, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return count() == 2; })) << road.Diagnostics();
  road.Snapshot("tools_road_trace_recording");
  road.Click(kTraceSaveX, kTraceSaveY);
  std::vector<fs::path> zips;
  ASSERT_TRUE(WaitFor([&] { return !(zips = ZipsIn(road.downloads(), "trace_")).empty(); })) << road.Diagnostics();
  EXPECT_EQ(count(), 0u) << "the save stops both sessions";
  auto [code, out] = RunCommand("unzip -t '" + zips[0].string() + "'");
  EXPECT_EQ(code, 0) << out;
  const std::vector<std::string> entries = Entries(zips[0]);
  ASSERT_EQ(entries.size(), 1u) << out;
  EXPECT_EQ(fs::path(entries[0]).extension(), ".etl");
  EXPECT_EQ(fs::path(entries[0]).stem(), zips[0].stem());
  // The saved toast is the newest, the lowest.
  int show_file_y = -1;
  ASSERT_TRUE(WaitFor([&] { return (show_file_y = road.ToastIconY(IsGreen)) > 0; }, 10)) << road.Diagnostics();
  road.Snapshot("tools_road_trace_saved");
  road.Click(kToastButtonX, show_file_y);
  EXPECT_EQ(WaitForOpens(road, 1), std::vector<std::string>{road.downloads().string()});
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
}

// As a normal user the trace tool may not start its sessions: Start offers
// the restart as administrator, and no session or trace file is left.
TEST(TraceRoadTest, AsAUserStartOffersTheRestartAsAdministrator) {
  Road road("traceuser");
  if (!road.skip_reason().empty()) GTEST_SKIP() << road.skip_reason();
  ASSERT_TRUE(road.StartAsUser()) << road.Diagnostics();
  ASSERT_TRUE(road.OpenToolsTab()) << road.Diagnostics();
  road.Click(kTraceCardX, kTraceCardY);
  ASSERT_TRUE(WaitFor([&] { return road.HasDarkText(354, 340, 720, 360); }, 10)) << road.Diagnostics();
  road.Click(kTraceStartX, kTraceStartY);
  // The restart toast waits below the dialog until it is closed; then it
  // shows its warning icon (no blue in it) and its button.
  constexpr uint32_t kAccent = 0x2F6BDE;
  int restart_y = -1;
  ASSERT_TRUE(WaitFor([&] {
    zc::testing::PressKey(road.run().display(), road.run().window(), 0xFF1B);  // Escape
    restart_y = road.ToastIconY([](uint32_t rgb) { return (rgb & 0xFF) < 0x40; });
    return restart_y > 0 && road.AnyPixel(kToastButtonX - 4, restart_y - 2, kToastButtonX + 4, restart_y + 2,
                                          [](uint32_t rgb) { return rgb == kAccent; });
  }, 20)) << road.Diagnostics();
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(road.machine() / "trace_sessions", ec) || !fs::exists(road.machine() / "trace_sessions"));
  for (auto it = fs::recursive_directory_iterator(road.run().root() / "data", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    EXPECT_NE(it->path().extension(), ".etl") << it->path();
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
}

// The diagnosis' module scan reads the product's dumps, which its registry
// entry places under drive paths: the module of another maker recorded there
// is reported. What the page shows is in the pages' data the log pack carries.
TEST(ModuleScanRoadTest, TheForeignModuleOfTheProductsDumpsIsReported) {
  Road road("modroad");
  if (!road.skip_reason().empty()) GTEST_SKIP() << road.skip_reason();
  ASSERT_TRUE(road.Start()) << road.Diagnostics();
  ASSERT_TRUE(road.run().OpenTab(kExceptionDiagnosisTab)) << road.Diagnostics();
  ASSERT_TRUE(WaitFor([&] { return road.AnyPixel(kStartDiagnosisX - 4, kStartDiagnosisY - 4, kStartDiagnosisX + 4,
                                                 kStartDiagnosisY + 4, IsBlue); }, 10)) << road.Diagnostics();
  road.Click(kStartDiagnosisX, kStartDiagnosisY);
  // The result's icon turns from the blue shield to the warning or the check.
  ASSERT_TRUE(WaitFor([&] {
    return road.AnyPixel(kResultIconX - 10, kResultIconY - 10, kResultIconX + 10, kResultIconY + 10,
                         [](uint32_t rgb) { return IsOrange(rgb) || IsGreen(rgb); });
  }, 60)) << road.Diagnostics();
  road.Snapshot("tools_road_module_scan");
  road.Click(kLogsX, kLogsY);
  ASSERT_TRUE(WaitFor([&] { return road.HasDarkText(400, kPackOwnY - 8, 640, kPackOwnY + 8); }, 10)) << road.Diagnostics();
  road.Click(kDialogRowX, kPackOwnY);
  std::vector<fs::path> zips;
  ASSERT_TRUE(WaitFor([&] { return !(zips = ZipsIn(road.downloads(), "Kalvo")).empty(); })) << road.Diagnostics();
  auto [code, data] = RunCommand("unzip -p '" + zips[0].string() + "' '*recover/*'");
  EXPECT_EQ(code, 0) << data;
  EXPECT_NE(data.find("hookware64.dll"), std::string::npos)
      << RunCommand("unzip -Z1 '" + zips[0].string() + "'").second << data.substr(0, 4000);
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
  // The brand's icon is its executable as this machine has it, not a
  // theme file named by the Windows path.
  EXPECT_EQ(road.Logs().find("themes/curavel/C:"), std::string::npos);
}

}  // namespace
}  // namespace curavel::road
