/*
 * Turns facts about the running Windows into the version text of the reports and a flag for 8.1 or
 * later. FormatOsVersion works from its argument alone: it prefers the native library's numbers,
 * falls back to version_ex, and ends at "Unknown". The two getters share one cache, which
 * EnsureComputed fills once under a lock before either reads it.
 */
#include "tiny_tormel/os_version.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>

namespace tormel {
namespace {

// Both bits of the NT/Win32 file-OS value.
constexpr uint32_t kNtWin32FileOs = 0x40004;

// Windows 8.1 is version 6.3, so 6.2 is below it and 10.0 is not.
bool BelowWindows81(const win::OsVersionNumbers& v) {
  return v.major < 6 || (v.major == 6 && v.minor < 3);
}

struct Cache {
  std::mutex mu;
  std::atomic<bool> computed{false};
  std::string text;
  bool at_least_81 = true;
};

// Never destroyed, so calls made while the process exits still find it.
Cache& TheCache() {
  static Cache* cache = new Cache();
  return *cache;
}

void EnsureComputed() {
  Cache& c = TheCache();
  // Pairs with the release store below: a thread that sees true also sees the finished text and
  // flag.
  if (c.computed.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(c.mu);
  // Another thread may have filled the cache while this one waited for the lock.
  if (c.computed.load(std::memory_order_relaxed)) return;
  OsVersionResult r = FormatOsVersion(win::GetOsVersionFacts());
  c.text = std::move(r.text);
  c.at_least_81 = r.at_least_windows81;
  c.computed.store(true, std::memory_order_release);
}

}  // namespace

OsVersionResult FormatOsVersion(const win::OsVersionFacts& facts) {
  OsVersionResult result;
  std::string name;
  if (facts.system_library_file_os) {
    // Both bits are needed: 0x4 alone gives "Unknown".
    name = (*facts.system_library_file_os & kNtWin32FileOs) == kNtWin32FileOs ? "Windows NT" : "Unknown";
  }

  std::optional<win::OsVersionNumbers> nt, rtl;
  if (facts.native_library_loaded) {
    nt = facts.nt_version_numbers;
    // The high bits are flags: 0xF0004A65 becomes 0x4A65, build 19045.
    if (nt) nt->build &= 0xFFFF;
    // A failed query tells nothing.
    if (facts.rtl_version_status >= 0) rtl = facts.rtl_version;
  }

  char buf[1024];
  buf[0] = '\0';
  const win::OsVersionNumbers* tested = nullptr;
  // Two sources that agree are written once; when they differ, the second follows in brackets, as
  // in "10.0.19045(6.2.9200)", and the flag still follows the first.
  if (nt && (!rtl || *rtl == *nt)) {
    std::snprintf(buf, sizeof(buf), "%s %lu.%lu.%lu", name.c_str(),
                  static_cast<unsigned long>(nt->major), static_cast<unsigned long>(nt->minor),
                  static_cast<unsigned long>(nt->build));
    tested = &*nt;
  } else if (nt && rtl) {
    std::snprintf(buf, sizeof(buf), "%s %lu.%lu.%lu(%lld.%lld.%lld)", name.c_str(),
                  static_cast<unsigned long>(nt->major), static_cast<unsigned long>(nt->minor),
                  static_cast<unsigned long>(nt->build), static_cast<long long>(rtl->major),
                  static_cast<long long>(rtl->minor), static_cast<long long>(rtl->build));
    tested = &*nt;
  } else if (rtl) {
    std::snprintf(buf, sizeof(buf), "%s %lld.%lld.%lld", name.c_str(),
                  static_cast<long long>(rtl->major), static_cast<long long>(rtl->minor),
                  static_cast<long long>(rtl->build));
    tested = &*rtl;
  }
  if (tested && BelowWindows81(*tested)) result.at_least_windows81 = false;
  result.text = buf;

  // Reached only when the native library gave no usable numbers.
  if (result.text.empty() && facts.version_ex) {
    const win::OsVersionNumbers& v = *facts.version_ex;
    std::snprintf(buf, sizeof(buf), "%s %lu.%lu.%lu", name.c_str(),
                  static_cast<unsigned long>(v.major), static_cast<unsigned long>(v.minor),
                  static_cast<unsigned long>(v.build));
    result.text = buf;
    if (BelowWindows81(v)) result.at_least_windows81 = false;
  }
  if (result.text.empty()) result.text = "Unknown";
  return result;
}

std::string GetOsVersionString() {
  EnsureComputed();
  return TheCache().text;
}

bool IsAtLeastWindows81() {
  EnsureComputed();
  return TheCache().at_least_81;
}

// Call this only while no other thread asks for the version: the getters read the cache without
// the lock.
void ResetOsVersionForTesting() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.mu);
  c.computed.store(false, std::memory_order_release);
  c.text.clear();
  c.at_least_81 = true;
}

}  // namespace tormel
