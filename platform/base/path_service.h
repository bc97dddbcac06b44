// Answers path keys through registered providers, with a cache and
// overrides. Safe to call from any thread: lookups, the cache and the
// provider list share one lock, held while a provider runs (a provider may
// itself ask the path service for another key).
#ifndef BASE_PATH_SERVICE_H_
#define BASE_PATH_SERVICE_H_

#include "base/base_paths.h"
#include "base/file_path.h"

namespace base {

class PathService {
 public:
  // Answers true and sets `*result` for keys it knows.
  using ProviderFunc = bool (*)(int key, FilePath* result);

  // Order of lookup: overrides, the cache, then providers from the most
  // recently registered to base's own. A successful answer is cached for
  // the life of the process (DIR_CURRENT excepted).
  static bool Get(int key, FilePath* result);
  // The answer, or an empty path.
  static FilePath CheckedGet(int key);

  // Makes `key` answer `path` from now on; clears the cache, since other
  // keys may be built on this one.
  static bool Override(int key, const FilePath& path);
  // Like Override; with `create` the folder is made first, and unless
  // `is_absolute` a relative path is made absolute (the path must exist).
  static bool OverrideAndCreateIfNeeded(int key, const FilePath& path,
                                        bool is_absolute, bool create);
  static bool RemoveOverrideForTests(int key);

  // Adds a provider for keys in [key_start, key_end). Registering the same
  // function again does nothing.
  static void RegisterProvider(ProviderFunc provider, int key_start,
                               int key_end);

  // Forgets every cached answer.
  static void ClearCache();
  // Turns caching off or on again (tests that change what providers see).
  static void DisableCache();
  static void EnableCache();
};

}  // namespace base

#endif  // BASE_PATH_SERVICE_H_
