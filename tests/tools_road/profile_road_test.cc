// Roads of an elevated program working for a desktop user: its files are
// that user's, the opener reaches them, and an open the user's opener could
// not make shows the error toast. Feedback without an address says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools_road/road.h"

namespace curavel::road {
namespace {

namespace fs = std::filesystem;

// Where the layouts put things in the 1120 x 720 window.
constexpr int kFeedbackX = 80, kFeedbackY = 650;
constexpr int kLogsX = 66, kLogsY = 690;
constexpr int kDialogRowX = 560;
constexpr int kOpenLogFileY = 299, kOpenDataDirY = 353, kPackAllY = 461;
constexpr int kToastsLeft = 732, kToastsRight = 1092, kToastsTop = 400, kToastsBottom = 704;
constexpr uint32_t kErrorToast = 0xFDEFEF, kWarningToast = 0xFFF6E6;

bool ToastOf(Road& road, uint32_t background) {
  return road.AnyPixel(kToastsLeft, kToastsTop, kToastsRight, kToastsBottom,
                       [background](uint32_t rgb) { return rgb == background; });
}

long OwnerOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1L;
}

std::vector<std::string> WaitForOpens(Road& road, size_t count) {
  std::vector<std::string> opened;
  WaitFor([&] { return (opened = road.Opened()).size() >= count; }, 10);
  return opened;
}

void ClickLogsRow(Road& road, int row) {
  road.Click(kLogsX, kLogsY);
  ASSERT_TRUE(WaitFor([&] { return road.HasDarkText(400, row - 8, 640, row + 8); }, 10)) << road.Diagnostics();
  road.Click(kDialogRowX, row);
}

TEST(ProfileRoadTest, ElevatedForADesktopUserItsLogDataAndPacksAreThatUsersAndOpen) {
  Road road("profroad");
  if (!road.skip_reason().empty()) GTEST_SKIP() << road.skip_reason();
  ASSERT_TRUE(road.StartElevatedForUser()) << road.Diagnostics();
  ASSERT_TRUE(road.OpenToolsTab()) << road.Diagnostics();
  ClickLogsRow(road, kOpenLogFileY);
  ASSERT_EQ(WaitForOpens(road, 1).size(), 1u) << road.Diagnostics();
  ClickLogsRow(road, kOpenDataDirY);
  std::vector<std::string> opened = WaitForOpens(road, 2);
  ASSERT_EQ(opened.size(), 2u) << road.Diagnostics();
  // The user's own data folder, not root's; the files are the user's.
  const fs::path data_root = road.user_home() / ".local/share/zel_curavel";
  const fs::path log_file = opened[0], data_dir = opened[1];
  EXPECT_EQ(log_file.extension(), ".log");
  for (const fs::path& path : {log_file, data_dir}) {
    EXPECT_TRUE(path.string().starts_with(data_root.string() + "/")) << path;
    EXPECT_EQ(OwnerOf(path), Road::kDesktopUid) << path;
  }
  EXPECT_EQ(OwnerOf(data_root), Road::kDesktopUid);

  ClickLogsRow(road, kPackAllY);
  const fs::path downloads = road.user_home() / "Downloads";
  std::vector<fs::path> zips;
  ASSERT_TRUE(WaitFor([&] {
    zips.clear();
    std::error_code ec;
    for (auto it = fs::directory_iterator(downloads, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".zip") zips.push_back(it->path());
    return !zips.empty();
  })) << road.Diagnostics();
  EXPECT_EQ(OwnerOf(downloads), Road::kDesktopUid);
  EXPECT_EQ(OwnerOf(zips[0]), Road::kDesktopUid) << zips[0];
  int show_file_y = -1;
  ASSERT_TRUE(WaitFor([&] {
    return (show_file_y = road.ToastIconY([](uint32_t rgb) {
              int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
              return g > r + 40 && g > b + 40;
            })) > 0;
  })) << road.Diagnostics();
  road.Click(kToastButtonX, show_file_y);
  opened = WaitForOpens(road, 3);
  ASSERT_EQ(opened.size(), 3u) << road.Diagnostics();
  EXPECT_EQ(opened[2], downloads.string());
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
}

// Where the layouts put the trace card and its buttons.
constexpr int kTraceCardX = 380, kTraceCardY = 164;
constexpr int kTraceStartX = 560, kTraceStartY = 399;
constexpr int kTraceSaveX = 710, kTraceSaveY = 399;

struct Made {
  fs::path path;
  unsigned mode;  // before the umask
};

// Owner and permission bits as the user's own run makes them.
void ExpectTheUsers(const std::vector<Made>& files) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const Made& made : files) {
    struct stat st {};
    ASSERT_EQ(::lstat(made.path.c_str(), &st), 0) << made.path;
    EXPECT_EQ(st.st_uid, Road::kDesktopUid) << made.path;
    EXPECT_EQ(st.st_mode & 07777, made.mode & ~mask) << made.path;
  }
}

std::vector<fs::path> FilesIn(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == extension) found.push_back(it->path());
  return found;
}

// Each path below the folder with its owner, for a failure's message.
std::string Listing(const fs::path& folder) {
  std::string text;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    text += it->path().string() + " " + std::to_string(OwnerOf(it->path())) + "\n";
  return text;
}

// When the file was last written, in nanoseconds (0 when it is missing).
int64_t WrittenAt(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : 0;
}

// Elevated for a desktop user, the trace the stand-in writes and the
// analytics library's stores in the user's data folder are the user's; the
// user's own later run takes the stores over.
TEST(ProfileRoadTest, ElevatedForADesktopUserTraceAndAnalyticsFilesAreThatUsersAndTheUsersRunTakesThemOver) {
  Road road("proftrace");
  if (!road.skip_reason().empty()) GTEST_SKIP() << road.skip_reason();
  ASSERT_TRUE(road.StartElevatedForUser()) << road.Diagnostics();
  ASSERT_TRUE(road.OpenToolsTab()) << road.Diagnostics();
  const fs::path brand_dir = road.user_home() / ".local/share/zel_curavel" / road.run().brand();
  const fs::path trace_dir = brand_dir / "trace", event_dir = brand_dir / "event";
  road.Click(kTraceCardX, kTraceCardY);
  ASSERT_TRUE(WaitFor([&] { return road.HasDarkText(354, 340, 720, 360); }, 10)) << road.Diagnostics();
  road.Click(kTraceStartX, kTraceStartY);
  ASSERT_TRUE(WaitFor([&] { return FilesIn(trace_dir, ".etl").size() == 2; })) << road.Diagnostics();
  ExpectTheUsers({{trace_dir / "kernel.etl", 0644}, {trace_dir / "user.etl", 0644}});
  road.Click(kTraceSaveX, kTraceSaveY);
  const fs::path downloads = road.user_home() / "Downloads";
  std::vector<fs::path> zips;
  ASSERT_TRUE(WaitFor([&] { return !(zips = FilesIn(downloads, ".zip")).empty(); })) << road.Diagnostics();
  // The merged trace went into the zip; the sessions' files are gone.
  EXPECT_TRUE(FilesIn(trace_dir, ".etl").empty());
  ExpectTheUsers({{trace_dir, 0700}, {zips[0], 0666}});

  // The library's folder, its lock and the stores it has written.
  std::vector<fs::path> stores;
  ASSERT_TRUE(WaitFor([&] {
    stores = FilesIn(event_dir, ".db2");
    return !stores.empty();
  })) << road.Diagnostics();
  std::vector<Made> made = {{event_dir, 0777}, {event_dir / "tallyer.lock", 0600}};
  for (const fs::path& store : stores) made.push_back({store, 0666});
  ExpectTheUsers(made);
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();

  // The user's own run holds the stores' lock and rewrites each store when
  // it opens it; none is set aside as unreadable.
  const int64_t before = WrittenAt(stores[0]);
  ASSERT_TRUE(road.StartAsDesktopUser()) << road.Diagnostics();
  EXPECT_TRUE(WaitFor([&] { return WrittenAt(stores[0]) > before; }, 20))
      << road.Diagnostics() << Listing(brand_dir);
  std::error_code ec;
  for (auto it = fs::directory_iterator(event_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    EXPECT_EQ(it->path().filename().string().find(".unreadable."), std::string::npos) << it->path();
  EXPECT_EQ(OwnerOf(stores[0]), Road::kDesktopUid);
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
}

TEST(ProfileRoadTest, AnElevatedOpenTheUsersOpenerCannotMakeShowsTheErrorToast) {
  Road road("failroad");
  if (!road.skip_reason().empty()) GTEST_SKIP() << road.skip_reason();
  // The desktop's opener records the call, then finds no tool for it.
  const fs::path opener = road.run().root() / "bin" / "xdg-open";
  std::ofstream(opener, std::ios::app) << "exit 3\n";
  ASSERT_TRUE(road.StartElevatedForUser()) << road.Diagnostics();
  ASSERT_TRUE(road.OpenToolsTab()) << road.Diagnostics();
  ClickLogsRow(road, kOpenLogFileY);
  ASSERT_EQ(WaitForOpens(road, 1).size(), 1u) << road.Diagnostics();
  EXPECT_TRUE(WaitFor([&] { return ToastOf(road, kErrorToast); }, 20)) << road.Diagnostics();
  road.Snapshot("tools_road_elevated_open_failed");
  EXPECT_EQ(road.run().Close(), 0) << road.Diagnostics();
}

TEST(ProfileRoadTest, FeedbackWithoutAProductsAddressSaysNoneIsKnown) {
  curavel::testing::ProgramUnderXvfb run("nofeedback");
  if (!run.skip_reason().empty()) GTEST_SKIP() << run.skip_reason();
  const fs::path bin = run.root() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" << (run.root() / "opened.txt").string()
                                  << "\"\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  run.AddEnvironment("PATH=" + bin.string() + ":/usr/bin:/bin");
  ASSERT_TRUE(run.Start()) << run.Diagnostics();
  ASSERT_TRUE(run.WaitForWindow()) << run.Diagnostics();
  auto warning = [&] {
    for (uint32_t rgb : zc::testing::WindowPixels(run.display(), run.window(), kToastsLeft, kToastsTop,
                                                  kToastsRight - kToastsLeft, kToastsBottom - kToastsTop))
      if (rgb == kWarningToast) return true;
    return false;
  };
  EXPECT_TRUE(WaitFor([&] {
    zc::testing::Click(run.display(), run.window(), kFeedbackX, kFeedbackY);
    return WaitFor(warning, 2);
  }, 20)) << run.Diagnostics();
  EXPECT_FALSE(fs::exists(run.root() / "opened.txt"));
  EXPECT_EQ(run.Close(), 0) << run.Diagnostics();
}

}  // namespace
}  // namespace curavel::road
