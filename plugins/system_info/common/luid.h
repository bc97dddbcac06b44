#ifndef PLUGINS_SYSTEM_INFO_COMMON_LUID_H_
#define PLUGINS_SYSTEM_INFO_COMMON_LUID_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::sysinfo {

// Adapters have no LUID here: both the adapter list and the per-process GPU
// figures derive the same one from the adapter's bus address (such as
// 0000:01:00.0, or the DRM card name when there is no bus device).
struct AdapterLuid {
  uint32_t low = 0;
  int32_t high = 0;
};

AdapterLuid LuidForDevice(std::string_view bus_address);

// A 32-bit id of `text` (FNV-1a) that is the same in every run and process
// and never 0, which counts as empty.
uint32_t StableId(std::string_view text);

// "0x{high:08X}-0x{low:08X}".
std::string FormatLuid(const AdapterLuid& luid);

}  // namespace zel::sysinfo

#endif  // PLUGINS_SYSTEM_INFO_COMMON_LUID_H_
