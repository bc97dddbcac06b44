// Kernel dumps of any shape: parsing never fails, reads out of bounds or
// runs long.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugins/system_info/system_info_querier/kernel_dump_querier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::plugin::system_info_querier::KernelDumpInfo info;
  zel::plugin::system_info_querier::ParseKernelDump(std::string_view(reinterpret_cast<const char*>(data), size),
                                                    &info);
  return 0;
}
