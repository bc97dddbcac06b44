/*
 * Resolves integer path keys and remembers what providers answer. All state sits in one PathData,
 * made on first use and guarded by its lock. A provider that needs another key calls Get again on
 * the same thread, so the inner key is cached before the outer one. Changing an override empties
 * the whole cache, because nothing records which cached paths were built from which key.
 */
#include "base/path_service.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/file_util.h"

namespace base {

namespace {

struct Provider {
  PathService::ProviderFunc func;
  int key_start;
  int key_end;
};

struct PathData {
  // Recursive because a provider runs with the lock held and may call Get; a plain mutex would
  // deadlock there.
  std::recursive_mutex lock;
  std::vector<Provider> providers;  // most recent first; base's last
  std::unordered_map<int, FilePath> cache;
  std::unordered_map<int, FilePath> overrides;
  bool cache_disabled = false;
};

PathData& GetPathData() {
  // Never destroyed: threads may still ask for paths during exit.
  static PathData* const data = [] {
    auto* d = new PathData;
    // Added directly: RegisterProvider would call GetPathData while this static is still being
    // initialised.
    d->providers.push_back({&PathProvider, PATH_START, PATH_END});
    return d;
  }();
  return *data;
}

}  // namespace

bool PathService::Get(int key, FilePath* result) {
  PathData& data = GetPathData();
  std::lock_guard<std::recursive_mutex> lock(data.lock);
  if (auto it = data.overrides.find(key); it != data.overrides.end()) {
    *result = it->second;
    return true;
  }
  // Skips the cache because the current folder can change at any time; an override still wins.
  if (key == DIR_CURRENT) return PathProvider(key, result);
  if (auto it = data.cache.find(key); it != data.cache.end()) {
    *result = it->second;
    return true;
  }
  // Copy: a provider may register another provider while it runs.
  const std::vector<Provider> providers = data.providers;
  for (const Provider& p : providers) {
    if (key < p.key_start || key >= p.key_end) continue;
    FilePath path;
    // A provider that declines does not end the search, so ranges may overlap. Failures are not
    // cached, and `*result` stays untouched.
    if (p.func(key, &path)) {
      if (!data.cache_disabled) data.cache[key] = path;
      *result = path;
      return true;
    }
  }
  return false;
}

FilePath PathService::CheckedGet(int key) {
  FilePath path;
  if (!Get(key, &path)) return FilePath();
  return path;
}

bool PathService::Override(int key, const FilePath& path) {
  // Empty is what CheckedGet returns for failure, so it cannot serve as an answer.
  if (path.empty()) return false;
  PathData& data = GetPathData();
  std::lock_guard<std::recursive_mutex> lock(data.lock);
  data.overrides[key] = path;
  data.cache.clear();
  return true;
}

bool PathService::OverrideAndCreateIfNeeded(int key, const FilePath& path,
                                            bool is_absolute, bool create) {
  FilePath p = path;
  if (create && !DirectoryExists(p) && !CreateDirectory(p)) return false;
  if (!is_absolute) {
    p = MakeAbsoluteFilePath(p);
    if (p.empty()) return false;
  }
  return Override(key, p);
}

bool PathService::RemoveOverrideForTests(int key) {
  PathData& data = GetPathData();
  std::lock_guard<std::recursive_mutex> lock(data.lock);
  if (data.overrides.erase(key) == 0) return false;
  data.cache.clear();
  return true;
}

void PathService::RegisterProvider(ProviderFunc provider, int key_start,
                                   int key_end) {
  PathData& data = GetPathData();
  std::lock_guard<std::recursive_mutex> lock(data.lock);
  for (const Provider& p : data.providers) {
    // Compares the function alone: registering it again with another range leaves the first range
    // in force.
    if (p.func == provider) return;
  }
  data.providers.insert(data.providers.begin(), {provider, key_start, key_end});
}

void PathService::ClearCache() {
  PathData& data = GetPathData();
  std::lock_guard<std::recursive_mutex> lock(data.lock);
  data.cache.clear();
}

void PathService::DisableCache() {
  PathData& data = GetPathData();
  std::lock_guard<std::recursive_mutex> lock(data.lock);
  // Get reads the cache even while caching is off, so old entries have to go.
  data.cache.clear();
  data.cache_disabled = true;
}

void PathService::EnableCache() {
  PathData& data = GetPathData();
  std::lock_guard<std::recursive_mutex> lock(data.lock);
  data.cache_disabled = false;
}

}  // namespace base
