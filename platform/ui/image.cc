/*
 * Turns encoded image bytes into frames and hands out their bitmaps at requested sizes.
 * DecodeImage offers the data to librsvg first and falls back to stb_image; an SVG frame keeps its
 * parsed document and redraws it for a new size, while a raster frame keeps one full-size surface
 * and scales from that. Both settle a missing side from the proportions, look in their own
 * SizeCache, and on a miss check the size, draw and insert. Surfaces travel as SharedBitmap, so a
 * bitmap dropped from a cache lives on while a caller holds it.
 */
#include "ui/image.h"

#include <librsvg/rsvg.h>
#include <stb/stb_image.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ui {
namespace {

// Checks a requested size before any pixel memory is asked for.
bool SizeAllowed(uint64_t width, uint64_t height) {
  // Proportional scaling can round a side down to 0: a 20 by 10 raster asked for width 1 gets
  // height 1 * 10 / 20 = 0, which is refused here.
  if (width == 0 || height == 0) return false;
  if (width > kMaxBitmapSide || height > kMaxBitmapSide) return false;
  uint64_t pixels = 0;
  if (__builtin_mul_overflow(width, height, &pixels)) return false;
  uint64_t bytes = 0;
  return !__builtin_mul_overflow(pixels, uint64_t{4}, &bytes);
}

cairo_surface_t* NewSurface(uint64_t width, uint64_t height) {
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  // cairo reports failure through an error surface, not a null pointer, so the status decides.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return surface;
}

// RGBA rows from the decoder into a premultiplied ARGB32 surface.
cairo_surface_t* SurfaceFromRgba(const unsigned char* rgba, int width, int height) {
  cairo_surface_t* surface = NewSurface(width, height);
  if (!surface) return nullptr;
  // cairo needs a flush before its pixels are written directly and mark_dirty afterwards, or it
  // may go on using stale contents.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    // Surface rows lie stride bytes apart, which may be more than width * 4, while the decoder's
    // rows are packed.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    const unsigned char* src = rgba + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      uint32_t r = src[x * 4], g = src[x * 4 + 1], b = src[x * 4 + 2], a = src[x * 4 + 3];
      // Adding 127 rounds to nearest: red 200 at alpha 128 gives (25600 + 127) / 255 = 100. No
      // channel can end up above alpha, as premultiplied pixels require.
      r = (r * a + 127) / 255;
      g = (g * a + 127) / 255;
      b = (b * a + 127) / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

bool AnyTranslucent(const unsigned char* rgba, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    if (rgba[i * 4 + 3] != 255) return true;
  }
  return false;
}

bool IsGif(const unsigned char* data, size_t size) {
  return size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

std::expected<Image, ImageError> DecodeRaster(const unsigned char* data, size_t size) {
  Image image;
  // stb_image takes the length as an int, so longer data is refused before the cast.
  if (size > static_cast<size_t>(INT_MAX)) return std::unexpected(ImageError::kUnsupportedFormat);
  int len = static_cast<int>(size);
  int width = 0, height = 0, channels = 0;
  // GIFs go their own way because the general stb_image loader returns just the first frame.
  if (IsGif(data, size)) {
    int* delays = nullptr;
    int count = 0;
    // The frames arrive in one block, back to back, and the delays in a second allocation, so
    // every exit below has to free both.
    unsigned char* pixels = stbi_load_gif_from_memory(data, len, &delays, &width, &height,
                                                      &count, &channels, 4);
    if (!pixels) return std::unexpected(ImageError::kUnsupportedFormat);
    if (count <= 0) {
      stbi_image_free(pixels);
      std::free(delays);
      return std::unexpected(ImageError::kNoFrames);
    }
    size_t frame_bytes = static_cast<size_t>(width) * height * 4;
    bool translucent = false;
    for (int i = 0; i < count; ++i) {
      const unsigned char* frame = pixels + frame_bytes * i;
      cairo_surface_t* surface = SurfaceFromRgba(frame, width, height);
      if (!surface) {
        stbi_image_free(pixels);
        std::free(delays);
        return std::unexpected(ImageError::kNoBitmap);
      }
      // One frame with a translucent pixel marks the whole image, so later frames need no scan.
      if (!translucent) translucent = AnyTranslucent(frame, frame_bytes / 4);
      Image::Frame entry;
      entry.frame = std::make_unique<BitmapFrame>(MakeSharedBitmap(surface), width, height);
      // stb_image gives delays in milliseconds; a lone frame gets 0 whatever the file says.
      entry.delay_ms = count > 1 && delays ? delays[i] : 0;
      image.frames.push_back(std::move(entry));
    }
    stbi_image_free(pixels);
    std::free(delays);
    image.width = width;
    image.height = height;
    image.has_alpha = translucent;
    return image;
  }
  // The last argument forces RGBA output, while channels still reports what the file had.
  unsigned char* pixels = stbi_load_from_memory(data, len, &width, &height, &channels, 4);
  if (!pixels) return std::unexpected(ImageError::kUnsupportedFormat);
  cairo_surface_t* surface = SurfaceFromRgba(pixels, width, height);
  if (!surface) {
    stbi_image_free(pixels);
    return std::unexpected(ImageError::kNoBitmap);
  }
  // Formats without an alpha channel never carry transparency; with one, only
  // a pixel that is not fully opaque makes the image need blending.
  bool translucent = (channels == 2 || channels == 4) &&
                     AnyTranslucent(pixels, static_cast<size_t>(width) * height);
  stbi_image_free(pixels);
  Image::Frame entry;
  entry.frame = std::make_unique<BitmapFrame>(MakeSharedBitmap(surface), width, height);
  image.frames.push_back(std::move(entry));
  image.width = width;
  image.height = height;
  image.has_alpha = translucent;
  return image;
}

}  // namespace

// Takes over the caller's reference: the deleter drops it with the last holder, so the caller must
// not destroy the surface itself.
SharedBitmap MakeSharedBitmap(cairo_surface_t* surface) {
  if (!surface) return nullptr;
  return SharedBitmap(surface, [](cairo_surface_t* s) { cairo_surface_destroy(s); });
}

SharedBitmap SizeCache::Find(uint64_t width, uint64_t height) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].width == width && entries_[i].height == height) {
      // The hit trades places with the front entry: widths 10, 8, 6, 4 become 6, 8, 10, 4 when 6
      // is asked for.
      if (i != 0) std::swap(entries_[0], entries_[i]);
      return entries_[0].bitmap;
    }
  }
  return nullptr;
}

// Does not look for an equal size, so call it only after Find has missed. A fifth entry pushes out
// the one at the back.
void SizeCache::Insert(uint64_t width, uint64_t height, SharedBitmap bitmap) {
  entries_.insert(entries_.begin(), SizedBitmap{width, height, std::move(bitmap)});
  if (entries_.size() > kSizeCacheLimit) entries_.pop_back();
}

BitmapFrame::BitmapFrame(SharedBitmap source, uint64_t width, uint64_t height)
    : source_(std::move(source)), width_(width), height_(height) {}

SharedBitmap BitmapFrame::GetBitmap(uint64_t w, uint64_t h) {
  if (w == 0 && h == 0) {
    w = width_;
    h = height_;
  } else if (w == 0) {
    uint64_t product = 0;
    // Multiplying before dividing keeps precision: a 20 by 10 source at height 5 gives 20 * 5 / 10
    // = 10. A product beyond 64 bits gives no bitmap.
    if (height_ == 0 || __builtin_mul_overflow(width_, h, &product)) return nullptr;
    w = product / height_;
  } else if (h == 0) {
    uint64_t product = 0;
    if (width_ == 0 || __builtin_mul_overflow(w, height_, &product)) return nullptr;
    h = product / width_;
  }
  // The natural size is the source itself, neither copied nor cached, so drawing on the result
  // would change the frame.
  if (w == width_ && h == height_) return source_;
  if (SharedBitmap hit = cache_.Find(w, h)) return hit;
  if (!SizeAllowed(w, h) || width_ == 0 || height_ == 0 || !source_) return nullptr;
  cairo_surface_t* surface = NewSurface(w, h);
  if (!surface) return nullptr;
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, static_cast<double>(w) / static_cast<double>(width_),
              static_cast<double>(h) / static_cast<double>(height_));
  cairo_set_source_surface(cr, source_.get(), 0, 0);
  // The filter belongs to the source pattern, so it has to be set after the source surface.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  SharedBitmap bitmap = MakeSharedBitmap(surface);
  cache_.Insert(w, h, bitmap);
  return bitmap;
}

SvgFrame::SvgFrame(RsvgHandle* document) : document_(document) {
  if (!document_) return;
  gdouble w = 0, h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(document_, &w, &h)) {
    doc_width_ = w;
    doc_height_ = h;
    return;
  }
  gboolean has_width = false, has_height = false, has_viewbox = false;
  RsvgLength width_len{}, height_len{};
  RsvgRectangle viewbox{};
  rsvg_handle_get_intrinsic_dimensions(document_, &has_width, &width_len, &has_height,
                                       &height_len, &has_viewbox, &viewbox);
  // Without a pixel size, as with percentage sides, the viewBox stands in. With neither, both
  // sides stay 0 and GetBitmap returns null.
  if (has_viewbox) {
    doc_width_ = viewbox.width;
    doc_height_ = viewbox.height;
  }
}

SvgFrame::~SvgFrame() {
  if (document_) g_object_unref(document_);
}

// Truncates, so 10.9 reports 10 and a document narrower than one pixel reports 0.
uint64_t SvgFrame::Width() const {
  return document_ && doc_width_ > 0 ? static_cast<uint64_t>(doc_width_) : 0;
}

uint64_t SvgFrame::Height() const {
  return document_ && doc_height_ > 0 ? static_cast<uint64_t>(doc_height_) : 0;
}

SharedBitmap SvgFrame::GetBitmap(uint64_t w, uint64_t h) {
  if (!document_) return nullptr;
  float dw = static_cast<float>(doc_width_);
  float dh = static_cast<float>(doc_height_);
  if (w == 0 && h == 0) {
    w = Width();
    h = Height();
  } else if (w == 0) {
    if (!(dh > 0)) return nullptr;
    float value = std::ceil(dw * static_cast<float>(h) / dh);
    // The negated comparison also turns away NaN, and it must precede the cast because converting
    // an out-of-range float to an integer is undefined.
    if (!(value < static_cast<float>(kMaxBitmapSide + 1))) return nullptr;
    w = static_cast<uint64_t>(value);
  } else if (h == 0) {
    if (!(dw > 0)) return nullptr;
    // Rounds up where raster frames round down: a 100 by 50 document at width 33 gives ceil(50 *
    // 33 / 100) = 17.
    float value = std::ceil(dh * static_cast<float>(w) / dw);
    if (!(value < static_cast<float>(kMaxBitmapSide + 1))) return nullptr;
    h = static_cast<uint64_t>(value);
  }
  // The lookup uses the settled size, so requests for 33 by 0 and 33 by 17 share one entry.
  if (SharedBitmap hit = cache_.Find(w, h)) return hit;
  if (!SizeAllowed(w, h) || !(dw > 0) || !(dh > 0)) return nullptr;
  cairo_surface_t* surface = NewSurface(w, h);
  if (!surface) return nullptr;
  cairo_t* cr = cairo_create(surface);
  // Scales by the untruncated document size, so a 10.9 wide document exactly fills a 10 pixel
  // bitmap.
  cairo_scale(cr, static_cast<double>(w) / doc_width_, static_cast<double>(h) / doc_height_);
  RsvgRectangle viewport{0, 0, doc_width_, doc_height_};
  GError* error = nullptr;
  rsvg_handle_render_document(document_, cr, &viewport, &error);
  if (error) g_error_free(error);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  SharedBitmap bitmap = MakeSharedBitmap(surface);
  cache_.Insert(w, h, bitmap);
  return bitmap;
}

std::expected<Image, ImageError> DecodeImage(const void* data, size_t size) {
  if (!data || size == 0) return std::unexpected(ImageError::kNoData);
  const auto* bytes = static_cast<const unsigned char*>(data);
  GError* error = nullptr;
  RsvgHandle* document = rsvg_handle_new_from_data(bytes, size, &error);
  // Raster data is expected to fail as SVG, so the error is dropped and decoding goes on below.
  if (error) g_error_free(error);
  if (document) {
    Image image;
    auto frame = std::make_unique<SvgFrame>(document);
    // The size has to be read before the frame is moved into its entry.
    image.width = frame->Width();
    image.height = frame->Height();
    image.has_alpha = true;
    Image::Frame entry;
    entry.frame = std::move(frame);
    image.frames.push_back(std::move(entry));
    return image;
  }
  return DecodeRaster(bytes, size);
}

SharedBitmap Image::FrameBitmap(size_t index, uint64_t width, uint64_t height) {
  if (index >= frames.size() || !frames[index].frame) return nullptr;
  return frames[index].frame->GetBitmap(width, height);
}

// Bitmaps already handed out stay valid, since their holders share ownership.
void Image::Reset() {
  frames.clear();
  width = 0;
  height = 0;
  has_alpha = false;
}

}  // namespace ui
