// Removes files ten days old or older from the dump, log, recover and trace
// folders (and temporary files of event) of every brand folder under the
// data root, and reports the root's file count and size before and after.
#ifndef CURAVEL_DATA_CACHE_CLEANUP_H_
#define CURAVEL_DATA_CACHE_CLEANUP_H_

#include <cstdint>
#include <functional>

#include "base/file_path.h"
#include "base/time.h"

namespace curavel {

inline constexpr int64_t kCacheExpirySeconds = 864000;

struct CacheStats {
  uint64_t count = 0;
  uint64_t size = 0;
};

void CacheCleanup(const base::FilePath& data_root);
// The same with the clock given; answers the before and after figures.
std::pair<CacheStats, CacheStats> CacheCleanupAt(const base::FilePath& data_root, base::Time now);

void CleanBrandFolder(const base::FilePath& folder, base::Time now);
void DeleteExpiredFiles(const base::FilePath& folder, base::Time now);
void DeleteExpiredTempFiles(const base::FilePath& folder, base::Time now);
bool IsExpiredCacheFile(const base::FilePath& path, base::Time now);
bool IsTempCacheFile(const base::FilePath& path);
void DeleteCacheFile(const base::FilePath& path, bool log);
CacheStats CountCacheFiles(const base::FilePath& folder);

}  // namespace curavel

#endif  // CURAVEL_DATA_CACHE_CLEANUP_H_
