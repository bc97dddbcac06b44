#include "zel_ui/gui/image/image.h"

#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <stb/stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "zel_ui/core/log/log.h"

namespace zel_ui {
namespace {

// Checks a requested size before any pixel memory is asked for.
bool SizeAllowed(uint64_t width, uint64_t height) {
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
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    const unsigned char* src = rgba + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      uint32_t r = src[x * 4], g = src[x * 4 + 1], b = src[x * 4 + 2], a = src[x * 4 + 3];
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

Image DecodeRaster(const unsigned char* data, size_t size) {
  Image image;
  if (size > static_cast<size_t>(INT_MAX)) {
    ZUI_LOG_ERROR << "unsupported data format";
    return image;
  }
  int len = static_cast<int>(size);
  int width = 0, height = 0, channels = 0;
  if (IsGif(data, size)) {
    int* delays = nullptr;
    int count = 0;
    unsigned char* pixels = stbi_load_gif_from_memory(data, len, &delays, &width, &height,
                                                      &count, &channels, 4);
    if (!pixels) {
      ZUI_LOG_ERROR << "unsupported data format";
      return image;
    }
    if (count <= 0) {
      ZUI_LOG_ERROR << "frame count is zero";
      stbi_image_free(pixels);
      std::free(delays);
      return image;
    }
    size_t frame_bytes = static_cast<size_t>(width) * height * 4;
    bool translucent = false;
    for (int i = 0; i < count; ++i) {
      const unsigned char* frame = pixels + frame_bytes * i;
      cairo_surface_t* surface = SurfaceFromRgba(frame, width, height);
      if (!surface) {
        ZUI_LOG_ERROR << "failed to GetHBITMAP, error:" << 3;
        stbi_image_free(pixels);
        std::free(delays);
        return Image();
      }
      if (!translucent) translucent = AnyTranslucent(frame, frame_bytes / 4);
      Image::Frame entry;
      entry.frame = std::make_unique<BitmapFrame>(MakeSharedBitmap(surface), width, height);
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
  unsigned char* pixels = stbi_load_from_memory(data, len, &width, &height, &channels, 4);
  if (!pixels) {
    ZUI_LOG_ERROR << "unsupported data format";
    return image;
  }
  cairo_surface_t* surface = SurfaceFromRgba(pixels, width, height);
  if (!surface) {
    ZUI_LOG_ERROR << "failed to GetHBITMAP, error:" << 3;
    stbi_image_free(pixels);
    return image;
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

struct CacheEntry {
  std::shared_ptr<Image> image;
  std::chrono::steady_clock::time_point last_use;
};

std::unordered_map<std::string, CacheEntry>& Cache() {
  static auto* cache = new std::unordered_map<std::string, CacheEntry>();
  return *cache;
}

ImageCacheClock& Clock() {
  static auto* clock = new ImageCacheClock();
  return *clock;
}

std::chrono::steady_clock::time_point Now() {
  if (Clock()) return Clock()();
  return std::chrono::steady_clock::now();
}

}  // namespace

SharedBitmap MakeSharedBitmap(cairo_surface_t* surface) {
  if (!surface) return nullptr;
  return SharedBitmap(surface, [](cairo_surface_t* s) { cairo_surface_destroy(s); });
}

SharedBitmap SizeCache::Find(uint64_t width, uint64_t height) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].width == width && entries_[i].height == height) {
      if (i != 0) std::swap(entries_[0], entries_[i]);
      return entries_[0].bitmap;
    }
  }
  return nullptr;
}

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
    if (height_ == 0 || __builtin_mul_overflow(width_, h, &product)) return nullptr;
    w = product / height_;
  } else if (h == 0) {
    uint64_t product = 0;
    if (width_ == 0 || __builtin_mul_overflow(w, height_, &product)) return nullptr;
    h = product / width_;
  }
  if (w == width_ && h == height_) return source_;
  if (SharedBitmap hit = cache_.Find(w, h)) return hit;
  if (!SizeAllowed(w, h) || width_ == 0 || height_ == 0 || !source_) return nullptr;
  cairo_surface_t* surface = NewSurface(w, h);
  if (!surface) return nullptr;
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, static_cast<double>(w) / static_cast<double>(width_),
              static_cast<double>(h) / static_cast<double>(height_));
  cairo_set_source_surface(cr, source_.get(), 0, 0);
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
  if (has_viewbox) {
    doc_width_ = viewbox.width;
    doc_height_ = viewbox.height;
  }
}

SvgFrame::~SvgFrame() {
  if (document_) g_object_unref(document_);
}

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
    if (!(value < static_cast<float>(kMaxBitmapSide + 1))) return nullptr;
    w = static_cast<uint64_t>(value);
  } else if (h == 0) {
    if (!(dw > 0)) return nullptr;
    float value = std::ceil(dh * static_cast<float>(w) / dw);
    if (!(value < static_cast<float>(kMaxBitmapSide + 1))) return nullptr;
    h = static_cast<uint64_t>(value);
  }
  if (SharedBitmap hit = cache_.Find(w, h)) return hit;
  if (!SizeAllowed(w, h) || !(dw > 0) || !(dh > 0)) return nullptr;
  cairo_surface_t* surface = NewSurface(w, h);
  if (!surface) return nullptr;
  cairo_t* cr = cairo_create(surface);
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

std::string NormalizePath(const std::string& path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

Image Image::LoadFromFile(const std::string& raw_path) {
  std::string path = NormalizePath(raw_path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ZUI_LOG_ERROR << "failed to open file [" << path << "] error:" << errno;
    return Image();
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size < 0) {
    int error = errno;
    ::close(fd);
    ZUI_LOG_ERROR << "failed to get size for file [" << path << "] error:" << error;
    return Image();
  }
  uint64_t length = static_cast<uint64_t>(info.st_size);
  if (length == 0) {
    ::close(fd);
    ZUI_LOG_ERROR << "file [" << path << "] is empty";
    return Image();
  }
  if (length > kMaxFileSize) {
    ::close(fd);
    ZUI_LOG_ERROR << "file [" << path << "] is too large";
    return Image();
  }
  std::vector<unsigned char> buffer(length);
  size_t count = 0;
  while (count < length) {
    ssize_t got = ::pread(fd, buffer.data() + count, length - count, static_cast<off_t>(count));
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      ZUI_LOG_ERROR << "failed to read file [" << path << "] error:" << error;
      return Image();
    }
    if (got == 0) break;
    count += static_cast<size_t>(got);
  }
  ::close(fd);
  if (count != length) {
    ZUI_LOG_ERROR << "failed to read file [" << path << "] except " << length << " read " << count;
    return Image();
  }
  return LoadFromMemory(buffer.data(), buffer.size());
}

Image Image::LoadFromMemory(const void* data, size_t size) {
  if (!data || size == 0) {
    ZUI_LOG_ERROR << "data is null or size is zero";
    return Image();
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  GError* error = nullptr;
  RsvgHandle* document = rsvg_handle_new_from_data(bytes, size, &error);
  if (error) g_error_free(error);
  if (document) {
    Image image;
    auto frame = std::make_unique<SvgFrame>(document);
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

void Image::Reset() {
  frames.clear();
  width = 0;
  height = 0;
  has_alpha = false;
}

std::shared_ptr<Image> FindCachedImage(const std::string& path) {
  auto& cache = Cache();
  auto it = cache.find(path);
  if (it == cache.end()) return nullptr;
  it->second.last_use = Now();
  return it->second.image;
}

void AddCachedImage(const std::string& path, std::shared_ptr<Image> image) {
  auto& cache = Cache();
  if (cache.size() >= kImageCacheLimit) {
    auto oldest = cache.begin();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    cache.erase(oldest);
  }
  cache[path] = CacheEntry{std::move(image), Now()};
}

void SetImageCacheClockForTesting(ImageCacheClock clock) { Clock() = std::move(clock); }

void ClearImageCacheForTesting() { Cache().clear(); }

size_t ImageCacheSizeForTesting() { return Cache().size(); }

}  // namespace zel_ui
