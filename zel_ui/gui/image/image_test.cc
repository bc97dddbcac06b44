#include "zel_ui/gui/image/image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "zel_ui/core/log/log.h"
#include "zel_ui/gui/image/test_images.h"

namespace zel_ui {
namespace {

namespace fs = std::filesystem;

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zel_ui_image_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    SetLogSink([this](LogSeverity severity, const std::string& text) {
      if (severity == LogSeverity::kError) errors_.push_back(text);
    });
    ClearImageCacheForTesting();
  }
  void TearDown() override {
    SetLogSink(nullptr);
    SetImageCacheClockForTesting(nullptr);
    ClearImageCacheForTesting();
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& data) {
    std::string path = (dir_ / name).string();
    test_images::WriteFile(path, data);
    return path;
  }
  bool LoggedContaining(const std::string& part) const {
    for (const auto& e : errors_) {
      if (e.find(part) != std::string::npos) return true;
    }
    return false;
  }

  fs::path dir_;
  std::vector<std::string> errors_;
};

// An SVG document padded with a comment to exactly `size` bytes.
std::string SvgOfSize(size_t size) {
  std::string head = test_images::Svg(100, 50);
  std::string open = "<!--", close = "-->";
  std::string out = head + open;
  out.append(size - head.size() - open.size() - close.size(), 'x');
  out += close;
  return out;
}

TEST_F(ImageTest, SizeLimitIsTwoMebibytes) {
  Image exact = Image::LoadFromFile(Write("exact.svg", SvgOfSize(2097152)));
  EXPECT_EQ(exact.frames.size(), 1u);
  EXPECT_TRUE(errors_.empty());

  std::string big = Write("big.svg", SvgOfSize(2097153));
  Image refused = Image::LoadFromFile(big);
  EXPECT_TRUE(refused.empty());
  EXPECT_TRUE(LoggedContaining("file [" + big + "] is too large"));
}

TEST_F(ImageTest, LoadFailuresGiveTheEmptyImageAndOneErrorLine) {
  struct Case {
    std::string path;
    std::string log;
  };
  std::string empty = Write("empty.png", "");
  std::string junk = Write("junk.bin", "not an image at all");
  std::vector<Case> cases = {
      {empty, "file [" + empty + "] is empty"},
      {(dir_ / "missing.png").string(), "failed to open file [" + (dir_ / "missing.png").string() + "] error:2"},
      {junk, "unsupported data format"},
  };
  for (const auto& c : cases) {
    errors_.clear();
    Image image = Image::LoadFromFile(c.path);
    EXPECT_TRUE(image.empty()) << c.path;
    EXPECT_EQ(image.width, 0u);
    EXPECT_FALSE(image.has_alpha);
    ASSERT_EQ(errors_.size(), 1u) << c.path;
    EXPECT_EQ(errors_[0], c.log);
  }
  errors_.clear();
  EXPECT_TRUE(Image::LoadFromMemory(nullptr, 4).empty());
  EXPECT_EQ(errors_, std::vector<std::string>{"data is null or size is zero"});
}

TEST_F(ImageTest, PathsAreNormalisedBeforeOpening) {
  EXPECT_EQ(NormalizePath("/a/./b/../c"), "/a/c");
  EXPECT_EQ(NormalizePath("/a/b/../../../c"), "/c");
  EXPECT_EQ(NormalizePath("a//b/."), "a/b");
  fs::create_directories(dir_ / "sub");
  Write("pic.svg", test_images::Svg(4, 4));
  Image image = Image::LoadFromFile((dir_ / "sub" / ".." / "." / "pic.svg").string());
  EXPECT_EQ(image.frames.size(), 1u);
}

TEST_F(ImageTest, SvgFramesAndSizes) {
  std::string svg = test_images::Svg(100, 50);
  Image image = Image::LoadFromMemory(svg.data(), svg.size());
  ASSERT_EQ(image.frames.size(), 1u);
  EXPECT_EQ(image.frames[0].delay_ms, 0);
  EXPECT_TRUE(image.has_alpha);
  EXPECT_EQ(image.width, 100u);
  EXPECT_EQ(image.height, 50u);

  struct Case {
    uint64_t w, h, want_w, want_h;
  };
  for (const Case& c : std::vector<Case>{{33, 0, 33, 17}, {0, 0, 100, 50}, {0, 25, 50, 25}, {7, 9, 7, 9}}) {
    SharedBitmap bitmap = image.FrameBitmap(0, c.w, c.h);
    ASSERT_NE(bitmap, nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(cairo_image_surface_get_width(bitmap.get()), static_cast<int>(c.want_w));
    EXPECT_EQ(cairo_image_surface_get_height(bitmap.get()), static_cast<int>(c.want_h));
  }
  // The same size again comes from the frame's cache.
  EXPECT_EQ(image.FrameBitmap(0, 33, 0), image.FrameBitmap(0, 33, 17));
  EXPECT_EQ(image.FrameBitmap(1, 10, 10), nullptr);

  // Fractional document sizes truncate.
  std::string odd = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10.9\" height=\"5.5\"/>";
  Image small = Image::LoadFromMemory(odd.data(), odd.size());
  EXPECT_EQ(small.width, 10u);
  EXPECT_EQ(small.height, 5u);
}

TEST_F(ImageTest, StillRasterImages) {
  std::string opaque = (dir_ / "opaque.png").string();
  std::string clear = (dir_ / "clear.png").string();
  ASSERT_TRUE(test_images::WritePng(opaque, 8, 4));
  ASSERT_TRUE(test_images::WritePng(clear, 8, 4, 128));
  Image a = Image::LoadFromFile(opaque);
  ASSERT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(a.frames[0].delay_ms, 0);
  EXPECT_EQ(a.width, 8u);
  EXPECT_EQ(a.height, 4u);
  EXPECT_FALSE(a.has_alpha);
  Image b = Image::LoadFromFile(clear);
  EXPECT_TRUE(b.has_alpha);
}

TEST_F(ImageTest, GifFramesKeepTheirDelays) {
  std::string gif = test_images::Gif({10, 0, 5});
  Image image = Image::LoadFromMemory(gif.data(), gif.size());
  ASSERT_EQ(image.frames.size(), 3u);
  EXPECT_EQ(image.frames[0].delay_ms, 100);
  EXPECT_EQ(image.frames[1].delay_ms, 0);
  EXPECT_EQ(image.frames[2].delay_ms, 50);
  EXPECT_EQ(image.width, 1u);
  EXPECT_FALSE(image.has_alpha);
  // Frames differ: black, white, black.
  auto pixel = [&](size_t i) {
    SharedBitmap b = image.FrameBitmap(i, 0, 0);
    return *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(b.get()));
  };
  EXPECT_EQ(pixel(0), 0xFF000000u);
  EXPECT_EQ(pixel(1), 0xFFFFFFFFu);

  std::string still = test_images::Gif({25});
  Image one = Image::LoadFromMemory(still.data(), still.size());
  ASSERT_EQ(one.frames.size(), 1u);
  EXPECT_EQ(one.frames[0].delay_ms, 0);
}

TEST_F(ImageTest, RasterSizeCacheKeepsTheLastFour) {
  std::string path = (dir_ / "pic.png").string();
  ASSERT_TRUE(test_images::WritePng(path, 20, 10));
  Image image = Image::LoadFromFile(path);
  ASSERT_EQ(image.frames.size(), 1u);
  auto* frame = dynamic_cast<BitmapFrame*>(image.frames[0].frame.get());
  ASSERT_NE(frame, nullptr);
  SharedBitmap natural = image.FrameBitmap(0, 0, 0);
  EXPECT_EQ(image.FrameBitmap(0, 20, 10), natural);
  EXPECT_EQ(image.FrameBitmap(0, 20, 0), natural);
  EXPECT_TRUE(frame->size_cache().entries().empty());

  for (uint64_t w : {2, 4, 6, 8, 10}) ASSERT_NE(image.FrameBitmap(0, w, 0), nullptr);
  const auto& entries = frame->size_cache().entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].width, 10u);
  EXPECT_EQ(entries[0].height, 5u);
  EXPECT_EQ(entries[3].width, 4u);
  // A hit moves to the front.
  image.FrameBitmap(0, 6, 3);
  EXPECT_EQ(frame->size_cache().entries()[0].width, 6u);
}

TEST_F(ImageTest, ImpossibleSizesGiveNoBitmap) {
  std::string path = (dir_ / "pic.png").string();
  ASSERT_TRUE(test_images::WritePng(path, 20, 10));
  Image image = Image::LoadFromFile(path);
  std::string svg = test_images::Svg(100, 50);
  Image vector = Image::LoadFromMemory(svg.data(), svg.size());
  struct Case {
    uint64_t w, h;
  };
  for (const Case& c : std::vector<Case>{{16385, 10}, {10, 16385}, {UINT64_MAX, 0}, {0, UINT64_MAX},
                                          {1ull << 40, 1ull << 40}}) {
    EXPECT_EQ(image.FrameBitmap(0, c.w, c.h), nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(vector.FrameBitmap(0, c.w, c.h), nullptr) << c.w << "x" << c.h;
  }
  EXPECT_NE(image.FrameBitmap(0, 16384, 1), nullptr);

  // A frame that reports a zero side cannot be scaled by proportion.
  BitmapFrame flat(nullptr, 10, 0);
  EXPECT_EQ(flat.GetBitmap(0, 5), nullptr);
  EXPECT_EQ(flat.GetBitmap(5, 0), nullptr);
  BitmapFrame thin(nullptr, 0, 10);
  EXPECT_EQ(thin.GetBitmap(5, 0), nullptr);
  std::string no_size = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  Image empty_doc = Image::LoadFromMemory(no_size.data(), no_size.size());
  ASSERT_EQ(empty_doc.frames.size(), 1u);
  EXPECT_EQ(empty_doc.FrameBitmap(0, 33, 0), nullptr);
  EXPECT_EQ(empty_doc.FrameBitmap(0, 0, 33), nullptr);
}

TEST_F(ImageTest, ResetAndMove) {
  std::string svg = test_images::Svg(10, 10);
  Image image = Image::LoadFromMemory(svg.data(), svg.size());
  Image moved = std::move(image);
  EXPECT_EQ(moved.frames.size(), 1u);
  moved.Reset();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.width, 0u);
  EXPECT_EQ(moved.height, 0u);
  EXPECT_FALSE(moved.has_alpha);
}

TEST_F(ImageTest, CacheEvictsTheLeastRecentlyUsedAtTheLimit) {
  auto now = std::chrono::steady_clock::time_point();
  SetImageCacheClockForTesting([&now] { return now; });
  auto image = std::make_shared<Image>();
  for (int i = 0; i < 100; ++i) {
    now += std::chrono::milliseconds(1);
    AddCachedImage("/img/" + std::to_string(i), image);
  }
  EXPECT_EQ(ImageCacheSizeForTesting(), 100u);
  // Looking up refreshes: entry 0 is no longer the oldest.
  now += std::chrono::milliseconds(1);
  EXPECT_EQ(FindCachedImage("/img/0"), image);
  EXPECT_EQ(FindCachedImage("/IMG/0"), nullptr);
  now += std::chrono::milliseconds(1);
  AddCachedImage("/img/new", image);
  EXPECT_EQ(ImageCacheSizeForTesting(), 100u);
  EXPECT_EQ(FindCachedImage("/img/1"), nullptr);
  EXPECT_NE(FindCachedImage("/img/0"), nullptr);
  EXPECT_NE(FindCachedImage("/img/new"), nullptr);

  // A full cache makes room before every store, also when the path is
  // already there (which then only replaces).
  auto other = std::make_shared<Image>();
  now += std::chrono::milliseconds(1);
  AddCachedImage("/img/new", other);
  EXPECT_EQ(FindCachedImage("/img/new"), other);
  EXPECT_EQ(ImageCacheSizeForTesting(), 99u);
  EXPECT_EQ(FindCachedImage("/img/2"), nullptr);
}

}  // namespace
}  // namespace zel_ui
