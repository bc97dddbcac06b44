#ifndef TINY_TORMEL_OS_VERSION_H_
#define TINY_TORMEL_OS_VERSION_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tormel {

struct VersionNumbers {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  bool operator==(const VersionNumbers&) const = default;
};

// What the system tells about its version, as the version text needs it.
// Filled by the platform's version source; tests seed it.
struct OsVersionFacts {
  // File-OS field of the kernel module's fixed version information; unset
  // when that information cannot be read.
  std::optional<uint32_t> kernel_file_os;
  // Whether the native runtime module is loaded; the two entries below are
  // only looked at when it is.
  bool native_module_loaded = false;
  // The runtime's own version numbers (the build number as reported, with
  // its high flag bits) and the compatibility-aware version query.
  std::optional<VersionNumbers> nt_version_numbers;
  std::optional<VersionNumbers> rtl_version;
  // The documented version query; unset when it fails.
  std::optional<VersionNumbers> documented_version;
};

struct OsVersionResult {
  std::string text;
  bool at_least_windows81 = true;
};

// The text and the 8.1 flag for the given facts.
OsVersionResult FormatOsVersion(const OsVersionFacts& facts);

using OsVersionSource = std::function<OsVersionFacts()>;

// The source used on first computation. The default reads uname(2): the
// kernel release numbers stand in for every version query.
void SetOsVersionSource(OsVersionSource source);
OsVersionFacts ReadSystemOsVersionFacts();

// Computed on first call, cached for the life of the process.
std::string GetOsVersionString();
bool IsAtLeastWindows81();

// Forgets the cached text so the next call computes it again.
void ResetOsVersionForTesting();

}  // namespace tormel

#endif  // TINY_TORMEL_OS_VERSION_H_
