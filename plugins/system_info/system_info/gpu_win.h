// The machine's hardware graphics adapters.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_GPU_WIN_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_GPU_WIN_H_

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/system_info/common/drm_cards.h"
#include "plugins/system_info/common/luid.h"
#include "plugins/system_info/public/system_basic_info.h"

namespace zel::plugin::system_info {

struct GpuAdapter {
  sysinfo::AdapterLuid luid;
  int32_t physical_index = 0;
  std::string description;
  uint32_t vendor_id = 0;
  uint64_t dedicated_video_memory = 0;
  uint64_t shared_system_memory = 0;
  std::string driver_version;
};


// The adapter's name from the PCI id list when the system has one, else
// its driver and ids.
std::string AdapterDescription(const sysinfo::DrmCard& card);

// Software frame buffers are left out; indices count the kept adapters.
std::vector<GpuAdapter> EnumerateGpuAdapters(const std::string& sys_root);
std::vector<GpuInfo> ToGpuInfos(const std::vector<GpuAdapter>& adapters);

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_GPU_WIN_H_
