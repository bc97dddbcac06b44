// Walks arbitrary bytes as a monitor's EDID block: whatever the bytes, the
// name is short printable text and the readers stay inside the block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugins/system_info/system_info/display_win.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string edid(reinterpret_cast<const char*>(data), size);
  std::string name = zel::plugin::system_info::GetMonitorName(edid);
  std::string id = zel::plugin::system_info::EdidHardwareId(edid);
  if (name.empty() || name.size() > 15) __builtin_trap();
  for (char c : name) {
    if (c < 0x20 || c > 0x7E) __builtin_trap();
  }
  if (!id.empty() && id.size() != 7) __builtin_trap();
  if (zel::plugin::system_info::EdidRefreshRate(edid) < 0) __builtin_trap();
  return 0;
}
