/*
 * Reads image files into ui::Image values and keeps the decoded results in a process-wide map.
 * GetCachedImage tries the map first; on a miss it reads the file, decodes the bytes and stores
 * the result if it has content. When the map is full, the entry with the oldest use time goes. The
 * map and the replaceable clock are shared without a lock, so callers must not use them from
 * several threads at once.
 */
#include "zel_ui/gui/image/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>
#include <vector>

#include "base/logging.h"
#include "ui/global_manager.h"

namespace zel_ui {
namespace {

struct CacheEntry {
  std::shared_ptr<ui::Image> image;
  std::chrono::steady_clock::time_point last_use;
};

std::unordered_map<std::string, CacheEntry>& Cache() {
  // Allocated once and never deleted, so no destructor runs at exit and late callers still find a
  // live map.
  static auto* cache = new std::unordered_map<std::string, CacheEntry>();
  return *cache;
}

ImageCacheClock& Clock() {
  static auto* clock = new ImageCacheClock();
  return *clock;
}

std::chrono::steady_clock::time_point Now() {
  // An empty function selects the real steady clock.
  if (Clock()) return Clock()();
  return std::chrono::steady_clock::now();
}

const char* DecodeErrorText(ui::ImageError error) {
  switch (error) {
    case ui::ImageError::kNoData:
      return "data is null or size is zero";
    case ui::ImageError::kUnsupportedFormat:
      return "unsupported data format";
    case ui::ImageError::kNoFrames:
      return "frame count is zero";
    case ui::ImageError::kNoBitmap:
      return "failed to GetHBITMAP, error:3";
  }
  return "unsupported data format";
}

}  // namespace

ui::Image LoadImageFromFile(const std::string& raw_path) {
  std::string path = ui::NormalizePath(raw_path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, since logging may itself change errno.
    int error = errno;
    LOG(ERROR) << "failed to open file [" << path << "] error:" << error;
    return ui::Image();
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size < 0) {
    int error = errno;
    ::close(fd);
    LOG(ERROR) << "failed to get size for file [" << path << "] error:" << error;
    return ui::Image();
  }
  uint64_t length = static_cast<uint64_t>(info.st_size);
  if (length == 0) {
    ::close(fd);
    LOG(ERROR) << "file [" << path << "] is empty";
    return ui::Image();
  }
  // Checked before the buffer is allocated, which bounds it: 2097152 bytes pass, 2097153 do not.
  if (length > kMaxImageFileSize) {
    ::close(fd);
    LOG(ERROR) << "file [" << path << "] is too large";
    return ui::Image();
  }
  std::vector<unsigned char> buffer(length);
  size_t count = 0;
  while (count < length) {
    // A read may return fewer bytes than asked, so each round resumes at offset count for the
    // remainder.
    ssize_t got = ::pread(fd, buffer.data() + count, length - count, static_cast<off_t>(count));
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      LOG(ERROR) << "failed to read file [" << path << "] error:" << error;
      return ui::Image();
    }
    // The file ended before the size fstat gave, for example because it shrank; the count check
    // below reports it.
    if (got == 0) break;
    count += static_cast<size_t>(got);
  }
  ::close(fd);
  if (count != length) {
    LOG(ERROR) << "failed to read file [" << path << "] except " << length << " read " << count;
    return ui::Image();
  }
  return LoadImageFromMemory(buffer.data(), buffer.size());
}

ui::Image LoadImageFromMemory(const void* data, size_t size) {
  std::expected<ui::Image, ui::ImageError> image = ui::DecodeImage(data, size);
  if (!image) {
    LOG(ERROR) << DecodeErrorText(image.error());
    return ui::Image();
  }
  return std::move(*image);
}

std::shared_ptr<ui::Image> FindCachedImage(const std::string& path) {
  auto& cache = Cache();
  auto it = cache.find(path);
  if (it == cache.end()) return nullptr;
  // A lookup counts as a use and protects the entry from eviction.
  it->second.last_use = Now();
  return it->second.image;
}

void AddCachedImage(const std::string& path, std::shared_ptr<ui::Image> image) {
  auto& cache = Cache();
  if (cache.size() >= kImageCacheLimit) {
    auto oldest = cache.begin();
    // Linear scan for the smallest last_use. An evicted image stays alive while a caller still
    // holds its shared_ptr.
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

std::shared_ptr<ui::Image> GetCachedImage(const std::string& path) {
  if (path.empty()) return nullptr;
  // The key is the path exactly as given; normalisation happens only when the file is opened, so
  // two spellings of one file make two entries.
  if (auto cached = FindCachedImage(path)) return cached;
  auto image = std::make_shared<ui::Image>(LoadImageFromFile(path));
  if (image->empty()) return nullptr;
  AddCachedImage(path, image);
  return image;
}

void InstallImageCache() { ui::GlobalManager::SetImageLoader(&GetCachedImage); }

}  // namespace zel_ui
