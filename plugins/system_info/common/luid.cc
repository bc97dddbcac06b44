/*
 * Hashes a bus address into the low half of an adapter id and prints ids as hex.
 */
#include "plugins/system_info/common/luid.h"

#include <cstdio>

namespace zel::sysinfo {

uint32_t StableId(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (char c : text) {
    // Without the cast a signed char above 0x7F would sign-extend and change the hash's upper
    // bits.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash == 0 ? 1 : hash;
}

AdapterLuid LuidForDevice(std::string_view bus_address) { return AdapterLuid{StableId(bus_address), 0}; }

std::string FormatLuid(const AdapterLuid& luid) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%08X-0x%08X", static_cast<uint32_t>(luid.high), luid.low);
  return text;
}

}  // namespace zel::sysinfo
