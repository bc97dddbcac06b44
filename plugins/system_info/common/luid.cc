#include "plugins/system_info/common/luid.h"

#include <cstdio>

namespace zel::sysinfo {

AdapterLuid LuidForDevice(std::string_view bus_address) {
  // FNV-1a: stable across runs and processes; never 0, which counts as empty.
  uint32_t hash = 2166136261u;
  for (char c : bus_address) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  if (hash == 0) hash = 1;
  return AdapterLuid{hash, 0};
}

std::string FormatLuid(const AdapterLuid& luid) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%08X-0x%08X", static_cast<uint32_t>(luid.high), luid.low);
  return text;
}

}  // namespace zel::sysinfo
