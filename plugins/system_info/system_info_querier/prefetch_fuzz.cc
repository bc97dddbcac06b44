// Prefetch files of any shape, plain or compressed: reading never fails hard
// or reads out of bounds. The drive map knows the writer's sample volume.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugins/system_info/system_info_querier/prefetch_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace q = zel::plugin::system_info_querier;
  static const q::DriveMap drives = {{0x1A2B3C4D, "C:"}, {0x0BADF00D, "D:"}};
  q::RecentlyRunInfo record;
  if (q::ReadPrefetchBytes(std::string_view(reinterpret_cast<const char*>(data), size), drives, &record))
    q::FindProcessPath(&record);
  return 0;
}
