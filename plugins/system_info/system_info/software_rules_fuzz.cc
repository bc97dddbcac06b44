// Input: a descrambled rule document. The loader reads or refuses it, never
// ends the process.
#include <cstdint>
#include <string_view>

#include "plugins/system_info/system_info/third_party_software_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)zel::plugin::system_info::ParseSoftwareRules(
      std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
  return 0;
}
