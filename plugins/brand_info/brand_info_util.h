// Routines the install discovery shares: registry locations, version
// resources, %variable% expansion and the small files beside the products.
// Paths are Windows drive paths (read through the machine root) or native
// paths (read as they are).
#ifndef PLUGINS_BRAND_INFO_BRAND_INFO_UTIL_H_
#define PLUGINS_BRAND_INFO_BRAND_INFO_UTIL_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/outside_file.h"
#include "win/registry.h"

namespace zel::plugin::brand_info {

struct RegistryLocation {
  win::HKEY root = nullptr;
  std::string path;
  win::REGSAM view = 0;  // 0 or KEY_WOW64_32KEY
  bool operator==(const RegistryLocation&) const = default;
};

// Each root in order; HKEY_LOCAL_MACHINE is followed by its 32-bit view.
std::vector<RegistryLocation> ExpandRegistryRoots(const std::vector<win::HKEY>& roots, const std::string& path);

// The name a root is logged with.
std::string RegistryRootName(win::HKEY root);

// "a.b.c.d" from the fixed block of the version resource; false (and empty)
// when the file has none.
bool GetExeProductVersion(const std::string& path, std::string* version);

// %variables% of the Windows environment; empty when the result does not fit
// 260 UTF-16 units with its NUL.
std::string ExpandEnvPath(std::string_view text);

// The first non-empty trimmed line (lines end at CR or LF).
bool ReadFirstLine(const std::string& path, std::string* line);

// "cur_path" of a launcher's JSON settings; empty when missing.
std::string ReadLauncherCurPath(const std::string& path);

std::string MakeBrowserBrandName(const std::string& display, const std::string& browser);

// A path that begins with a drive letter ("C:").
bool IsDrivePath(std::string_view path);
// One separator between the parts: "\" after a drive path, "/" after a
// native one; none when the left part is empty or ends with one, nothing for
// an empty right part.
std::string JoinPath(const std::string& left, const std::string& right);
// Where a path is read (win::ResolveWindowsPath); the empty path for one that
// names no file here (a share).
std::filesystem::path ResolvePath(const std::string& path);

// Caps of the files discovery reads. The install folders the registry
// names are the user's to write, so links there are not followed.
inline constexpr int64_t kIniMaxSize = 64 << 10;
inline constexpr int64_t kLauncherFileMaxSize = 1 << 20;
// The database ships beside the program (a few KiB); links there are the
// installer's.
inline constexpr int64_t kBrandDbMaxSize = 4 << 20;

// Reads the whole file through the outside-file reader, logging a failure
// to open ("Failed to open file: ") or to read ("File read error. path:").
bool ReadWholeFile(const std::string& path, std::string* text, const base::OutsideFileOptions& options);

}  // namespace zel::plugin::brand_info

#endif  // PLUGINS_BRAND_INFO_BRAND_INFO_UTIL_H_
