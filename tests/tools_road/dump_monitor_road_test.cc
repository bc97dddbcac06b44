// Roads of the tools page's dump and monitor dialogs, and of the restart as
// administrator, through the real program over the fixture machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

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
constexpr int kToastIconX = 284, kToastIconY = 93;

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

  const std::string name = "dump-" + std::to_string(road.product_pid()) + ".dmp";
  std::vector<fs::path> dumps;
  ASSERT_TRUE(WaitFor([&] {
    dumps = DumpsIn(road.downloads());
    return !dumps.empty();
  })) << road.Diagnostics();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].filename(), name);
  // Read back: its module list holds the product's executable.
  bool matched = false;
  std::set<std::string> modules = zel::plugin::tools_kit::ReadDumpModules(dumps[0].string(), kProductExe, &matched);
  EXPECT_TRUE(matched) << "modules: " << modules.size();
  // The toast says so, with its success icon.
  EXPECT_TRUE(WaitFor([&] { return road.AnyPixel(kToastIconX - 8, kToastIconY - 8, kToastIconX + 8, kToastIconY + 8, IsGreen); }, 5));
  road.Snapshot("tools_road_dump_done");
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
}

}  // namespace
}  // namespace curavel::road
