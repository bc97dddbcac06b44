// Roads of the tools page's dump and monitor dialogs, and of the restart as
// administrator, through the real program over the fixture machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "base/json_text.h"
#include "plugins/tools_kit/dump_collector.h"
#include "tests/tools_road/road.h"

namespace curavel::road {
namespace {

namespace fs = std::filesystem;

// Where the layouts put things in the 1120 x 720 window.
constexpr int kDumpCardX = 676, kDumpCardY = 164;
constexpr int kCreateDumpsX = 836, kCreateDumpsY = 550;
constexpr int kFirstDumpRowY = 286;
constexpr int kDumpPidLeft = 416, kDumpPidRight = 470;
constexpr int kRefreshX = 848, kRefreshY = 206;
// The empty view's sentence is wider than the checking view's: only it has
// text left of the checking view's spinner.
constexpr int kEmptyTextY = 378, kEmptyTextLeft = 330, kEmptyTextRight = 425;
constexpr uint32_t kAccent = 0x2F6BDE, kButtonDisabled = 0xE4E7EC;
// The monitor dialog: its card, Start (Stop in its place while it runs),
// and the rows of its two lists.
constexpr int kMonitorCardX = 380, kMonitorCardY = 476;
constexpr int kMonitorStartX = 918, kMonitorStartY = 156;
constexpr int kRowLeft = 160, kRowRight = 950;
constexpr int kFirstExitRowY = 260, kSecondExitRowY = 292;
constexpr int kFirstKernelRowY = 524;
constexpr uint32_t kWarning = 0xD97706;
// The stretch of the content area's bottom-right corner the toasts take.
constexpr int kToastsLeft = 732, kToastsRight = 1092, kToastsTop = 400, kToastsBottom = 704;
constexpr uint32_t kErrorToast = 0xFDEFEF;

bool IsWarning(uint32_t rgb) { return rgb == kWarning; }
bool IsText(uint32_t rgb) { return rgb != 0xFFFFFF && rgb != 0; }

bool IsGreen(uint32_t rgb) {
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return g > r + 40 && g > b + 40;
}

// The dump files below the Downloads folder.
std::vector<fs::path> DumpsIn(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() == ".dmp") found.push_back(it->path());
  }
  return found;
}

TEST(DumpRoadTest, DumpOfTheProductProcessReadsBack) {
  Road road("dumproad");
  if (!road.skip_reason().empty()) GTEST_SKIP() << road.skip_reason();
  ASSERT_TRUE(road.Start()) << road.Diagnostics();
  ASSERT_TRUE(road.OpenToolsTab()) << road.Diagnostics();
  road.Click(kDumpCardX, kDumpCardY);
  // The product's process is listed, ticked.
  ASSERT_TRUE(WaitFor([&] { return road.HasDarkText(kDumpPidLeft, kFirstDumpRowY - 6, kDumpPidRight, kFirstDumpRowY + 6); }))
      << road.Diagnostics();
  road.Snapshot("tools_road_dump_dialog");
  road.Click(kCreateDumpsX, kCreateDumpsY);

  // The toast says it is done, with its success icon; then the dump is whole.
  // The toast waits below the dialog where it has no room; closed, the
  // dialog leaves the corner to it.
  if (!WaitFor([&] { return road.ToastIconY(IsGreen) > 0; }, 20)) {
    zc::testing::PressKey(road.run().display(), road.run().window(), 0xFF1B);  // Escape
  }
  ASSERT_TRUE(WaitFor([&] { return road.ToastIconY(IsGreen) > 0; })) << road.Diagnostics();
  std::vector<fs::path> dumps = DumpsIn(road.downloads());
  ASSERT_EQ(dumps.size(), 1u) << road.Diagnostics();
  EXPECT_EQ(dumps[0].filename(), "dump-" + std::to_string(road.product_pid()) + ".dmp");
  // Read back: its module list holds the product's executable.
  bool matched = false;
  std::set<std::string> modules =
      zel::plugin::tools_kit::ReadDumpModules(dumps[0].string(), road.product_exe_name(), &matched);
  EXPECT_TRUE(matched) << "modules: " << modules.size();
  road.Snapshot("tools_road_dump_done");
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
}

// Without a product process the dialog says so, and its Create button is
// drawn disabled; once the product runs, Refresh lists it and Create is
// drawn enabled.
TEST(DumpRoadTest, WithoutAProductProcessCreateIsDrawnDisabled) {
  Road road("emptyroad");
  if (!road.skip_reason().empty()) GTEST_SKIP() << road.skip_reason();
  road.EndProductProcess();
  ASSERT_TRUE(road.Start()) << road.Diagnostics();
  ASSERT_TRUE(road.OpenToolsTab()) << road.Diagnostics();
  road.Click(kDumpCardX, kDumpCardY);
  EXPECT_TRUE(WaitFor([&] { return road.HasDarkText(kEmptyTextLeft, kEmptyTextY - 6, kEmptyTextRight, kEmptyTextY + 6); }))
      << road.Diagnostics();
  EXPECT_TRUE(road.WaitForPixel(kCreateDumpsX - 50, kCreateDumpsY, kButtonDisabled)) << road.Diagnostics();
  road.Snapshot("tools_road_dump_empty");
  // A click on the disabled button writes nothing.
  road.Click(kCreateDumpsX, kCreateDumpsY);

  pid_t product = road.StartProductProcess("600");
  ASSERT_GT(product, 0);
  road.Click(kRefreshX, kRefreshY);
  EXPECT_TRUE(WaitFor([&] { return road.HasDarkText(kDumpPidLeft, kFirstDumpRowY - 6, kDumpPidRight, kFirstDumpRowY + 6); }))
      << road.Diagnostics();
  EXPECT_TRUE(road.WaitForPixel(kCreateDumpsX - 50, kCreateDumpsY, kAccent)) << road.Diagnostics();
  EXPECT_TRUE(DumpsIn(road.downloads()).empty());
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
}

// The exit records the tools page logged as they arrived.
std::vector<nlohmann::json> LoggedExits(const std::string& logs) {
  constexpr std::string_view kMark = "process exit: ";
  std::vector<nlohmann::json> exits;
  std::istringstream lines(logs);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(kMark);
    if (at != std::string::npos) exits.push_back(base::ParseJsonText(line.substr(at + kMark.size())));
  }
  return exits;
}

// Opens the monitor dialog: false when its Start button is not drawn.
bool OpenMonitorDialog(Road& road) {
  road.Click(kMonitorCardX, kMonitorCardY);
  return WaitFor([&] {
    return road.AnyPixel(kMonitorStartX - 30, kMonitorStartY - 8, kMonitorStartX + 30, kMonitorStartY + 8,
                         [](uint32_t rgb) { return rgb == kAccent; });
  });
}

// The product process runs before the monitor starts; it is killed, and its
// exit is listed once, among the exits another process caused, with the
// code of SIGKILL.
TEST(MonitorRoadTest, TheExitOfAProcessRunningBeforeStartIsListedOnce) {
  Road road("monroad");
  if (!road.skip_reason().empty()) GTEST_SKIP() << road.skip_reason();
  ASSERT_TRUE(road.Start()) << road.Diagnostics();
  ASSERT_TRUE(road.OpenToolsTab()) << road.Diagnostics();
  ASSERT_TRUE(OpenMonitorDialog(road)) << road.Diagnostics();
  road.Click(kMonitorStartX, kMonitorStartY);
  ASSERT_TRUE(WaitFor([&] { return road.Logs().find("StartMonitor SetSilentProcessExitFlag") != std::string::npos; }))
      << road.Diagnostics();
  if (road.Logs().find("StartMonitor EnableTrace KernelProcess") != std::string::npos) {
    GTEST_SKIP() << "the kernel's process events are refused here";
  }
  const pid_t product = road.product_pid();
  road.EndProductProcess();

  ASSERT_TRUE(WaitFor([&] { return road.AnyPixel(kRowLeft, kFirstExitRowY - 6, kRowRight, kFirstExitRowY + 6, IsWarning); }))
      << road.Diagnostics();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  road.Snapshot("tools_road_monitor");
  EXPECT_FALSE(road.AnyPixel(kRowLeft, kSecondExitRowY - 6, kRowRight, kSecondExitRowY + 6, IsText));
  EXPECT_FALSE(road.AnyPixel(kRowLeft, kFirstKernelRowY - 6, kRowRight, kFirstKernelRowY + 6, IsText));
  std::vector<nlohmann::json> exits = LoggedExits(road.Logs());
  ASSERT_EQ(exits.size(), 1u) << road.Logs();
  EXPECT_EQ(exits[0]["exit_process_id"], product);
  EXPECT_EQ(exits[0]["exit_type"], 2);
  EXPECT_EQ(exits[0]["exit_code"], 128 + 9);
  EXPECT_EQ(exits[0]["exit_code_text"], "Killed");
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
}

// Without administrator rights the monitor offers the restart; the real
// pkexec refuses (no authentication agent here), and the program runs on and
// shows why.
TEST(RestartRoadTest, ARefusedElevationKeepsTheProgramAndShowsTheReason) {
  Road road("restartroad");
  if (!road.skip_reason().empty()) GTEST_SKIP() << road.skip_reason();
  ASSERT_TRUE(road.StartAsUser()) << road.Diagnostics();
  ASSERT_TRUE(road.OpenToolsTab()) << road.Diagnostics();
  ASSERT_TRUE(OpenMonitorDialog(road)) << road.Diagnostics();
  road.Click(kMonitorStartX, kMonitorStartY);
  // The restart toast waits below the dialog, which leaves it no room; once
  // the dialog is closed it shows, with its warning icon (no blue in it) and
  // its button. The display delivers the click before the key, and the
  // toast follows the plug-in's answer whenever that comes.
  zc::testing::PressKey(road.run().display(), road.run().window(), 0xFF1B);  // Escape
  int restart_y = -1;
  ASSERT_TRUE(WaitFor([&] {
    restart_y = road.ToastIconY([](uint32_t rgb) { return (rgb & 0xFF) < 0x40; });
    return restart_y > 0 && road.AnyPixel(kToastButtonX - 4, restart_y - 2, kToastButtonX + 4, restart_y + 2,
                                          [](uint32_t rgb) { return rgb == kAccent; });
  })) << road.Diagnostics();
  road.Click(kToastButtonX, restart_y);

  ASSERT_TRUE(WaitFor([&] {
    return road.AnyPixel(kToastsLeft, kToastsTop, kToastsRight, kToastsBottom,
                         [](uint32_t rgb) { return rgb == kErrorToast; });
  })) << road.Diagnostics();
  road.Snapshot("tools_road_restart_refused");
  std::string logs = road.Logs();
  EXPECT_NE(logs.find("elevated start not possible"), std::string::npos) << logs;
  // Still there a while later, and it ends normally when closed.
  EXPECT_EQ(curavel::testing::ProgramUnderXvfb::WaitExit(road.run().pid(), 2), -1000);
  EXPECT_TRUE(zc::testing::WindowViewable(road.run().display(), road.run().window()));
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
}

}  // namespace
}  // namespace curavel::road
