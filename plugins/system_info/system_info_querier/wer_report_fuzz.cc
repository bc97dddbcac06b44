// Report files of any shape: parsing never fails or reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugins/system_info/system_info_querier/recently_crash_querier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace q = zel::plugin::system_info_querier;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : q::ParseWerReport(bytes))
    if (key == "EventTime") q::ParseWerEventTime(value);
  return 0;
}
