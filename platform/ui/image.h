#ifndef UI_IMAGE_H_
#define UI_IMAGE_H_

// Decoded images of the kit: SVG documents (librsvg) and raster images (PNG,
// JPEG, BMP, GIF with all its frames, through stb_image), each frame handing
// out cairo image surfaces at any size. Reading files and keeping images
// for reuse is the business of whoever hands the kit its images.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

typedef struct _RsvgHandle RsvgHandle;

namespace ui {

// One drawable bitmap: a premultiplied ARGB32 cairo image surface, released
// when the last holder lets go.
using SharedBitmap = std::shared_ptr<cairo_surface_t>;

SharedBitmap MakeSharedBitmap(cairo_surface_t* surface);

// Largest side of a bitmap a frame will make; larger requests give nothing.
inline constexpr uint64_t kMaxBitmapSide = 16384;

class ImageFrame {
 public:
  virtual ~ImageFrame() = default;
  virtual uint64_t Width() const = 0;
  virtual uint64_t Height() const = 0;
  // Width or height 0 is filled in from the other one; both 0 is the natural
  // size. An empty handle when no bitmap can be made.
  virtual SharedBitmap GetBitmap(uint64_t width, uint64_t height) = 0;
};

struct SizedBitmap {
  uint64_t width = 0;
  uint64_t height = 0;
  SharedBitmap bitmap;
};

// Most recent first, at most kSizeCacheLimit entries.
class SizeCache {
 public:
  static constexpr size_t kSizeCacheLimit = 4;
  SharedBitmap Find(uint64_t width, uint64_t height);
  void Insert(uint64_t width, uint64_t height, SharedBitmap bitmap);
  const std::vector<SizedBitmap>& entries() const { return entries_; }

 private:
  std::vector<SizedBitmap> entries_;
};

class BitmapFrame : public ImageFrame {
 public:
  BitmapFrame(SharedBitmap source, uint64_t width, uint64_t height);
  uint64_t Width() const override { return width_; }
  uint64_t Height() const override { return height_; }
  SharedBitmap GetBitmap(uint64_t width, uint64_t height) override;
  const SizeCache& size_cache() const { return cache_; }

 private:
  SharedBitmap source_;
  uint64_t width_;
  uint64_t height_;
  SizeCache cache_;
};

class SvgFrame : public ImageFrame {
 public:
  // Takes ownership of the document.
  explicit SvgFrame(RsvgHandle* document);
  ~SvgFrame() override;
  SvgFrame(const SvgFrame&) = delete;
  SvgFrame& operator=(const SvgFrame&) = delete;
  uint64_t Width() const override;
  uint64_t Height() const override;
  SharedBitmap GetBitmap(uint64_t width, uint64_t height) override;
  const SizeCache& size_cache() const { return cache_; }

 private:
  RsvgHandle* document_;
  double doc_width_ = 0;
  double doc_height_ = 0;
  SizeCache cache_;
};

class Image {
 public:
  struct Frame {
    std::unique_ptr<ImageFrame> frame;
    int delay_ms = 0;
  };

  Image() = default;
  Image(Image&&) = default;
  Image& operator=(Image&&) = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  SharedBitmap FrameBitmap(size_t index, uint64_t width, uint64_t height);
  void Reset();
  bool empty() const { return frames.empty(); }

  std::vector<Frame> frames;
  uint64_t width = 0;
  uint64_t height = 0;
  bool has_alpha = false;
};

enum class ImageError {
  kNoData,             // null or empty input
  kUnsupportedFormat,  // neither SVG nor a raster format the decoder reads
  kNoFrames,           // a GIF without frames
  kNoBitmap,           // a frame's surface could not be made
};

// SVG when librsvg takes the data, otherwise raster.
std::expected<Image, ImageError> DecodeImage(const void* data, size_t size);

}  // namespace ui

#endif  // UI_IMAGE_H_
