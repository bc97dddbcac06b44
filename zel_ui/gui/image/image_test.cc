/*
 * Tests file loading against real files in a temporary directory and the image cache against a
 * hand-driven clock. Loading tests compare the captured error lines exactly, so an extra line
 * fails them as surely as a missing one. The cache, its clock and the kit's image loader are
 * process-wide, so the fixture resets them around each test.
 */
#include "zel_ui/gui/image/image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "ui/global_manager.h"
#include "ui/test_images.h"

namespace zel_ui {
namespace {

namespace test_images = ui::test_images;

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearImageCacheForTesting(); }
  void TearDown() override {
    // The loader and clock outlive the test object. The eviction test's clock captures a local by
    // reference, so leaving it installed would let later cache calls read a dead variable.
    ui::GlobalManager::SetImageLoader(nullptr);
    SetImageCacheClockForTesting(nullptr);
    ClearImageCacheForTesting();
  }
  std::string Write(const std::string& name, const std::string& data) {
    return dir_.WriteFile(name, data).string();
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& entry : log_.entries()) {
      // Only error lines count, so information or warning lines do not disturb the exact
      // comparisons.
      if (entry.severity == logging::LOGGING_ERROR) out.push_back(entry.message);
    }
    return out;
  }

  zc::testing::ScopedTempDir dir_;
  zc::testing::ScopedLogCapture log_;
};

// An SVG document padded with a comment to exactly `size` bytes.
std::string SvgOfSize(size_t size) {
  std::string head = test_images::Svg(100, 50);
  std::string open = "<!--", close = "-->";
  std::string out = head + open;
  // The markers take 4 + 3 = 7 bytes, so size must be at least the head plus 7; anything smaller
  // would wrap the unsigned subtraction into a huge count.
  out.append(size - head.size() - open.size() - close.size(), 'x');
  out += close;
  return out;
}

TEST_F(ImageTest, SizeLimitIsTwoMebibytes) {
  // 2 * 1024 * 1024 = 2097152 is still accepted; one byte more is refused.
  ui::Image exact = LoadImageFromFile(Write("exact.svg", SvgOfSize(2097152)));
  EXPECT_EQ(exact.frames.size(), 1u);
  EXPECT_TRUE(Errors().empty());

  std::string big = Write("big.svg", SvgOfSize(2097153));
  ui::Image refused = LoadImageFromFile(big);
  EXPECT_TRUE(refused.empty());
  EXPECT_TRUE(log_.Contains("file [" + big + "] is too large"));
}

TEST_F(ImageTest, LoadFailuresGiveTheEmptyImageAndOneErrorLine) {
  struct Case {
    std::string path;
    std::string log;
  };
  std::string empty = Write("empty.png", "");
  std::string junk = Write("junk.bin", "not an image at all");
  std::string missing = (dir_.path() / "missing.png").string();
  // Each case stops at a different stage: the size check, the open call (error 2 is ENOENT) and
  // the decoder.
  std::vector<Case> cases = {
      {empty, "file [" + empty + "] is empty"},
      {missing, "failed to open file [" + missing + "] error:2"},
      {junk, "unsupported data format"},
  };
  for (const auto& c : cases) {
    // Drops the previous case's lines, so the comparison below sees this load alone.
    log_.Clear();
    ui::Image image = LoadImageFromFile(c.path);
    EXPECT_TRUE(image.empty()) << c.path;
    EXPECT_EQ(image.width, 0u);
    EXPECT_FALSE(image.has_alpha);
    EXPECT_EQ(Errors(), std::vector<std::string>{c.log}) << c.path;
  }
  log_.Clear();
  // A null pointer with a nonzero size still reports missing data.
  EXPECT_TRUE(LoadImageFromMemory(nullptr, 4).empty());
  EXPECT_EQ(Errors(), std::vector<std::string>{"data is null or size is zero"});
}

TEST_F(ImageTest, PathsAreNormalisedBeforeOpening) {
  Write("pic.svg", test_images::Svg(4, 4));
  std::filesystem::create_directories(dir_.path() / "sub");
  ui::Image image = LoadImageFromFile((dir_.path() / "sub" / ".." / "." / "pic.svg").string());
  EXPECT_EQ(image.frames.size(), 1u);
}

TEST_F(ImageTest, FilesOfEveryKindLoad) {
  ui::Image png = LoadImageFromFile(Write("pic.png", test_images::Png(8, 4)));
  EXPECT_EQ(png.width, 8u);
  ui::Image gif = LoadImageFromFile(Write("spin.gif", test_images::Gif({10, 30})));
  EXPECT_EQ(gif.frames.size(), 2u);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ImageTest, CacheEvictsTheLeastRecentlyUsedAtTheLimit) {
  auto now = std::chrono::steady_clock::time_point();
  // The lambda reads now by reference, so advancing the local moves the cache's clock without
  // sleeping.
  SetImageCacheClockForTesting([&now] { return now; });
  // One empty image serves all entries, because AddCachedImage stores whatever it is given; only
  // GetCachedImage filters out empty ones.
  auto image = std::make_shared<ui::Image>();
  for (int i = 0; i < 100; ++i) {
    // Distinct stamps make the eviction order certain: entry i is stamped i + 1 ms, so /img/0
    // starts as the oldest at 1 ms.
    now += std::chrono::milliseconds(1);
    AddCachedImage("/img/" + std::to_string(i), image);
  }
  EXPECT_EQ(ImageCacheSizeForTesting(), 100u);
  // Looking up refreshes: entry 0 is no longer the oldest.
  now += std::chrono::milliseconds(1);
  // Moves /img/0 from 1 ms to 101 ms, which leaves /img/1, at 2 ms, as the oldest.
  EXPECT_EQ(FindCachedImage("/img/0"), image);
  // Keys compare byte for byte, so letter case matters.
  EXPECT_EQ(FindCachedImage("/IMG/0"), nullptr);
  now += std::chrono::milliseconds(1);
  // The map holds 100 entries, so /img/1 is erased before the new one goes in and the size stays
  // at 100.
  AddCachedImage("/img/new", image);
  EXPECT_EQ(ImageCacheSizeForTesting(), 100u);
  EXPECT_EQ(FindCachedImage("/img/1"), nullptr);
  EXPECT_NE(FindCachedImage("/img/0"), nullptr);
  EXPECT_NE(FindCachedImage("/img/new"), nullptr);

  // A full cache makes room before every store, also when the path is
  // already there (which then only replaces).
  auto other = std::make_shared<ui::Image>();
  now += std::chrono::milliseconds(1);
  AddCachedImage("/img/new", other);
  EXPECT_EQ(FindCachedImage("/img/new"), other);
  // /img/2, at 3 ms, was the oldest and was erased, giving 99; assigning to the existing key then
  // added nothing.
  EXPECT_EQ(ImageCacheSizeForTesting(), 99u);
  EXPECT_EQ(FindCachedImage("/img/2"), nullptr);
}

TEST_F(ImageTest, TheKitAsksTheCache) {
  InstallImageCache();
  std::string dir = dir_.path().string();
  Write("icon.svg", test_images::Svg(10, 10));
  Write("Icon.svg", test_images::Svg(10, 10));
  using ui::GlobalManager;
  // One entry for "/" and "\" spellings; letter case makes another.
  auto a = GlobalManager::GetImage(GlobalManager::ResolvePath(dir, "sub/../icon.svg"));
  // Both spellings resolve to one key before the loader runs, so the second request is a hit and
  // returns the same pointer.
  auto b = GlobalManager::GetImage(GlobalManager::ResolvePath(dir, "sub\\..\\icon.svg"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(FindCachedImage(dir + "/icon.svg"), a);
  EXPECT_EQ(ImageCacheSizeForTesting(), 1u);
  auto c = GlobalManager::GetImage(GlobalManager::ResolvePath(dir, "Icon.svg"));
  // The second key misses and is loaded separately, so the pointers differ even though both files
  // have the same content.
  EXPECT_NE(c, a);
  EXPECT_EQ(ImageCacheSizeForTesting(), 2u);
  // A failed load is not cached.
  EXPECT_EQ(GlobalManager::GetImage(dir + "/missing.svg"), nullptr);
  EXPECT_EQ(ImageCacheSizeForTesting(), 2u);
}

}  // namespace
}  // namespace zel_ui
