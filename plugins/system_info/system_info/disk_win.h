// Physical disks, their volumes and their activity.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_DISK_WIN_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_DISK_WIN_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/system_info/public/records.h"
#include "plugins/system_info/public/system_basic_info.h"
#include "plugins/system_info/system_info/machine_sources.h"

namespace zel::plugin::system_info {


// Bus code from the device's sysfs path (…/usb…, …/nvme…, …/ata…).
int32_t BusTypeFromDevicePath(const std::string& device_path, const std::string& disk_name);

class WinDiskInfo {
 public:
  explicit WinDiskInfo(const MachineSources* sources) : sources_(sources) {}

  std::vector<DiskInfo> GetDisks();
  std::vector<sysinfo::DiskUsage> GetDiskUsage();

 private:
  // Cumulative counters in 100 ns units (times) and bytes / operations.
  struct Counters {
    uint64_t total = 0, read_time = 0, write_time = 0, idle_time = 0;
    uint64_t bytes_read = 0, bytes_written = 0, reads = 0, writes = 0;
  };
  struct DiskPerfState {
    DiskInfo disk;
    std::string stat_path;  // empty when the disk could not be opened
    Counters previous;
    Counters delta;
  };

  std::vector<DiskInfo> EnumerateDisks();
  bool ReadCounters(const std::string& stat_path, Counters* out);

  const MachineSources* sources_;
  std::vector<DiskInfo> disks_;
  std::vector<DiskPerfState> states_;
};

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_DISK_WIN_H_
