/*
 * Checks decoding, bitmap sizing and caching of SVG and raster images, along with the path helpers
 * used to locate image files. Most image tests build their input in memory through test_images,
 * decode it with the Decode helper and then ask frames for bitmaps. The expected sizes follow the
 * rounding of each frame kind, up for SVG and down for raster, so a change to either formula shows
 * up here.
 */
#include "ui/image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/global_manager.h"
#include "ui/test_images.h"

namespace ui {
namespace {

// A failed decode is recorded but the test goes on with an empty Image, so callers assert the
// frame count before they index frames.
Image Decode(const std::string& data) {
  auto image = DecodeImage(data.data(), data.size());
  EXPECT_TRUE(image.has_value());
  return image ? std::move(*image) : Image();
}

TEST(ImageTest, UndecodableDataGivesItsError) {
  struct Case {
    const char* name;
    const void* data;
    size_t size;
    ImageError error;
  };
  std::string junk = "not an image at all";
  // The first two rows take the two halves of the input check apart: a null pointer with a
  // non-zero size, and a valid pointer with size 0. Junk has to be turned down by both decoders to
  // get its error.
  for (const Case& c : std::vector<Case>{{"null", nullptr, 4, ImageError::kNoData},
                                         {"empty", junk.data(), 0, ImageError::kNoData},
                                         {"junk", junk.data(), junk.size(), ImageError::kUnsupportedFormat}}) {
    auto image = DecodeImage(c.data, c.size);
    ASSERT_FALSE(image.has_value()) << c.name;
    EXPECT_EQ(image.error(), c.error) << c.name;
  }
}

TEST(ImageTest, PathsAreNormalised) {
  EXPECT_EQ(NormalizePath("/a/./b/../c"), "/a/c");
  // The third ".." has nothing left to remove and is dropped, leaving the root in place.
  EXPECT_EQ(NormalizePath("/a/b/../../../c"), "/c");
  // The doubled slash and the final "." both vanish without leaving a trailing slash.
  EXPECT_EQ(NormalizePath("a//b/."), "a/b");
  // ".." never climbs above the start, absolute or relative.
  EXPECT_EQ(NormalizePath("a/../../b"), "b");
  EXPECT_EQ(NormalizePath("/.."), "/");
  EXPECT_EQ(NormalizePath("/"), "/");
  EXPECT_EQ(NormalizePath(""), "");
  EXPECT_EQ(NormalizePath("ab/cd/../ef/"), "ab/ef");
}

TEST(ImageTest, PathsAreResolvedAgainstAFolder) {
  struct Case {
    const char* folder;
    const char* path;
    const char* resolved;
  } cases[] = {
      {"/r/themes/curavel", "..\\public\\toast\\warning.svg", "/r/themes/public/toast/warning.svg"},
      {"/r/themes/", "a.svg", "/r/themes/a.svg"},
      {"/r/themes\\", "a.svg", "/r/themes/a.svg"},
      {"C:\\r", "x\\y.svg", "C:/r/x/y.svg"},
      {"/r/themes", "/abs/./b.svg", "/abs/b.svg"},
      {"/r/themes", "\\abs\\b.svg", "/abs/b.svg"},
      {"", "a/./b", "a/b"},
      {"/r/", "", "/r"},
  };
  // The rows cover a folder with and without its trailing separator, backslashes on either side,
  // absolute paths that ignore the folder, and an empty folder or path.
  for (const Case& c : cases) {
    EXPECT_EQ(GlobalManager::ResolvePath(c.folder, c.path), c.resolved) << c.folder << " + " << c.path;
  }
}

TEST(ImageTest, SvgFramesAndSizes) {
  Image image = Decode(test_images::Svg(100, 50));
  ASSERT_EQ(image.frames.size(), 1u);
  EXPECT_EQ(image.frames[0].delay_ms, 0);
  EXPECT_TRUE(image.has_alpha);
  EXPECT_EQ(image.width, 100u);
  EXPECT_EQ(image.height, 50u);

  struct Case {
    uint64_t w, h, want_w, want_h;
  };
  // 33 by 0 gives ceil(50 * 33 / 100) = 17 and 0 by 25 gives 100 * 25 / 50 = 50. With both sides
  // given, 7 by 9 is taken as it is, without keeping the proportions.
  for (const Case& c : std::vector<Case>{{33, 0, 33, 17}, {0, 0, 100, 50}, {0, 25, 50, 25}, {7, 9, 7, 9}}) {
    SharedBitmap bitmap = image.FrameBitmap(0, c.w, c.h);
    ASSERT_NE(bitmap, nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(cairo_image_surface_get_width(bitmap.get()), static_cast<int>(c.want_w));
    EXPECT_EQ(cairo_image_surface_get_height(bitmap.get()), static_cast<int>(c.want_h));
  }
  // The same size again comes from the frame's cache.
  EXPECT_EQ(image.FrameBitmap(0, 33, 0), image.FrameBitmap(0, 33, 17));
  // The document has a single frame, so index 1 is out of range.
  EXPECT_EQ(image.FrameBitmap(1, 10, 10), nullptr);

  // Fractional document sizes truncate.
  Image small = Decode("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10.9\" height=\"5.5\"/>");
  EXPECT_EQ(small.width, 10u);
  EXPECT_EQ(small.height, 5u);
}

TEST(ImageTest, StillRasterImages) {
  Image a = Decode(test_images::Png(8, 4));
  ASSERT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(a.frames[0].delay_ms, 0);
  EXPECT_EQ(a.width, 8u);
  EXPECT_EQ(a.height, 4u);
  // The flag follows the pixels, not the file type: this PNG is fully opaque, the next one is not.
  EXPECT_FALSE(a.has_alpha);
  Image b = Decode(test_images::Png(8, 4, 128));
  EXPECT_TRUE(b.has_alpha);
}

TEST(ImageTest, GifFramesKeepTheirDelays) {
  Image image = Decode(test_images::Gif({10, 0, 5}));
  ASSERT_EQ(image.frames.size(), 3u);
  // GIF stores delays in hundredths of a second, so 10 becomes 100 ms and 5 becomes 50 ms.
  EXPECT_EQ(image.frames[0].delay_ms, 100);
  EXPECT_EQ(image.frames[1].delay_ms, 0);
  EXPECT_EQ(image.frames[2].delay_ms, 50);
  EXPECT_EQ(image.width, 1u);
  EXPECT_FALSE(image.has_alpha);
  // Frames differ: black, white, black.
  auto pixel = [&](size_t i) {
    // The local handle keeps the surface alive while its first pixel is read.
    SharedBitmap b = image.FrameBitmap(i, 0, 0);
    return *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(b.get()));
  };
  EXPECT_EQ(pixel(0), 0xFF000000u);
  EXPECT_EQ(pixel(1), 0xFFFFFFFFu);

  Image one = Decode(test_images::Gif({25}));
  ASSERT_EQ(one.frames.size(), 1u);
  // A lone frame has nothing to switch to, so its stored delay of 25 is reported as 0.
  EXPECT_EQ(one.frames[0].delay_ms, 0);
}

TEST(ImageTest, RasterSizeCacheKeepsTheLastFour) {
  Image image = Decode(test_images::Png(20, 10));
  ASSERT_EQ(image.frames.size(), 1u);
  // The cache is visible only on the concrete frame class, hence the cast.
  auto* frame = dynamic_cast<BitmapFrame*>(image.frames[0].frame.get());
  ASSERT_NE(frame, nullptr);
  SharedBitmap natural = image.FrameBitmap(0, 0, 0);
  EXPECT_EQ(image.FrameBitmap(0, 20, 10), natural);
  // The missing height works out as 20 * 10 / 20 = 10, the natural size, which returns the source
  // and leaves the cache empty.
  EXPECT_EQ(image.FrameBitmap(0, 20, 0), natural);
  EXPECT_TRUE(frame->size_cache().entries().empty());

  // Five sizes for four places: width 2 is pushed out, leaving 10, 8, 6, 4 from front to back.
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

TEST(ImageTest, ImpossibleSizesGiveNoBitmap) {
  Image image = Decode(test_images::Png(20, 10));
  Image vector = Decode(test_images::Svg(100, 50));
  struct Case {
    uint64_t w, h;
  };
  // One pixel over the limit fails on either side. UINT64_MAX with a free side overflows the
  // raster product, and for the SVG it gives a computed side far above the limit.
  for (const Case& c : std::vector<Case>{{16385, 10}, {10, 16385}, {UINT64_MAX, 0}, {0, UINT64_MAX},
                                          {1ull << 40, 1ull << 40}}) {
    EXPECT_EQ(image.FrameBitmap(0, c.w, c.h), nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(vector.FrameBitmap(0, c.w, c.h), nullptr) << c.w << "x" << c.h;
  }
  // The limit itself is still allowed.
  EXPECT_NE(image.FrameBitmap(0, 16384, 1), nullptr);

  // A frame that reports a zero side cannot be scaled by proportion.
  BitmapFrame flat(nullptr, 10, 0);
  // The height would be the divisor here, so the request is refused before the division.
  EXPECT_EQ(flat.GetBitmap(0, 5), nullptr);
  // Here the division works but yields 5 * 0 / 10 = 0, and the size check refuses a zero side.
  EXPECT_EQ(flat.GetBitmap(5, 0), nullptr);
  BitmapFrame thin(nullptr, 0, 10);
  EXPECT_EQ(thin.GetBitmap(5, 0), nullptr);
  // Without width, height or viewBox the document still decodes into a frame, but it has no
  // proportions to fill in a missing side.
  Image empty_doc = Decode("<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  ASSERT_EQ(empty_doc.frames.size(), 1u);
  EXPECT_EQ(empty_doc.FrameBitmap(0, 33, 0), nullptr);
  EXPECT_EQ(empty_doc.FrameBitmap(0, 0, 33), nullptr);
}

TEST(ImageTest, ResetAndMove) {
  Image image = Decode(test_images::Svg(10, 10));
  Image moved = std::move(image);
  EXPECT_EQ(moved.frames.size(), 1u);
  moved.Reset();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.width, 0u);
  EXPECT_EQ(moved.height, 0u);
  EXPECT_FALSE(moved.has_alpha);
}

}  // namespace
}  // namespace ui
