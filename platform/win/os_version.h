// The facts behind the OS version texts, from a source that tests replace.
// The real source reads uname (numbers: the kernel release's first three) and
// /etc/os-release (the product name).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace win {

struct OsVersionNumbers {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  bool operator==(const OsVersionNumbers&) const = default;
};

struct OsVersionFacts {
  // File-OS field of the system library's fixed version information;
  // nullopt when it cannot be read. 0x40004 is the NT/Win32 value.
  std::optional<uint32_t> system_library_file_os;
  bool native_library_loaded = true;
  // RtlGetNtVersionNumbers; nullopt when the function is absent.
  std::optional<OsVersionNumbers> nt_version_numbers;
  // RtlGetVersion; nullopt when the function is absent.
  std::optional<OsVersionNumbers> rtl_version;
  int32_t rtl_version_status = 0;  // negative: the call failed
  // The documented version query; nullopt when it fails.
  std::optional<OsVersionNumbers> version_ex;
  // "ProductName" of the system (os-release PRETTY_NAME here).
  std::string product_name;
};

using OsVersionSource = std::function<OsVersionFacts()>;

OsVersionFacts GetOsVersionFacts();
// An empty function restores the real source.
void SetOsVersionSourceForTesting(OsVersionSource source);
// The real source, reading the given files (for tests of the parsing).
OsVersionFacts ReadOsVersionFacts(const std::string& kernel_release,
                                  const std::string& os_release_path);

}  // namespace win
