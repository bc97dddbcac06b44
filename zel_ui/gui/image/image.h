#ifndef ZEL_UI_GUI_IMAGE_IMAGE_H_
#define ZEL_UI_GUI_IMAGE_IMAGE_H_

// Image files for the window kit: reading them (with the size limit and the
// error lines), and the process-wide image cache keyed by path that the kit
// asks through its image loader.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/image.h"

namespace zel_ui {

// Files above this size are refused before reading.
inline constexpr uint64_t kMaxImageFileSize = 2 * 1024 * 1024;

// The path is normalised first; failures log one error line and give the
// empty image.
ui::Image LoadImageFromFile(const std::string& path);
ui::Image LoadImageFromMemory(const void* data, size_t size);

std::shared_ptr<ui::Image> FindCachedImage(const std::string& path);
void AddCachedImage(const std::string& path, std::shared_ptr<ui::Image> image);

inline constexpr size_t kImageCacheLimit = 100;

// The cached image for an absolute path, loaded on a miss; null when it
// cannot be loaded (a failed load is not cached).
std::shared_ptr<ui::Image> GetCachedImage(const std::string& path);

// Makes GetCachedImage the kit's image loader (ui::GlobalManager).
void InstallImageCache();

// Test seams for the process-wide cache.
using ImageCacheClock = std::function<std::chrono::steady_clock::time_point()>;
void SetImageCacheClockForTesting(ImageCacheClock clock);
void ClearImageCacheForTesting();
size_t ImageCacheSizeForTesting();

}  // namespace zel_ui

#endif  // ZEL_UI_GUI_IMAGE_IMAGE_H_
