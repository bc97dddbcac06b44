// The collectors behind "action.get_system_info" and the usage sample, with
// the facts that do not change kept after their first reading.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_MACHINE_INFO_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_MACHINE_INFO_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/system_info/public/records.h"
#include "plugins/system_info/public/system_basic_info.h"
#include "plugins/system_info/system_info/disk_win.h"
#include "plugins/system_info/system_info/display_win.h"
#include "plugins/system_info/system_info/gpu_win.h"
#include "plugins/system_info/system_info/machine_facts.h"
#include "plugins/system_info/system_info/machine_sources.h"
#include "plugins/system_info/system_info/win_pdh_helper.h"

namespace zel::plugin::system_info {


// Zero, an empty string or an unset optional marks a fact that has not been read yet. The getters
// fill these members without a lock, so calls on one instance must not overlap.
class MachineInfo {
 public:
  // The program's collectors, reading the real machine.
  static MachineInfo& GetInstance();

  explicit MachineInfo(MachineSources sources);

  OsInfo GetOsInfo();
  std::string GetOsVersion();
  uint64_t GetStartUpTime();

  CpuInfo GetCpuInfo();
  std::string GetCpuModelName();
  // Either output may be 0 when the sources do not give that count.
  void GetProcessorCount(int32_t* cores, int32_t* logical);
  int32_t GetCpuMaxSpeed();
  // In MHz; 0 when the counter cannot be added or the maximum speed is unknown.
  int32_t GetCpuCurrentSpeed();
  sysinfo::CpuUsage GetCpuUsage();

  MemoryInfo GetMemoryInfo();
  sysinfo::MemoryUsage GetMemoryUsage();

  std::vector<GpuInfo> GetGpuInfos();
  WinDiskInfo& disks() { return disks_; }
  std::vector<ScreenInfo> GetScreens();

  SystemBasicInfo GetSystemBasicInfo();

 private:
  // Must stay declared ahead of disks_: members are initialised in declaration order, and disks_
  // is given a pointer to this one. The counter query gets the same pointer.
  MachineSources sources_;
  std::string os_version_;
  uint64_t start_up_time_ = 0;
  std::string cpu_model_;
  int32_t cores_ = 0;
  int32_t logical_ = 0;
  int32_t max_speed_ = 0;
  // An optional rather than a zero check, so that a record with an unknown speed also counts as
  // read.
  std::optional<CpuInfo> cpu_info_;
  std::optional<std::vector<GpuAdapter>> gpu_adapters_;
  std::unique_ptr<WinPdhQuery> pdh_;
  // Belongs to pdh_ and is valid only with that query; 0 until the counter is added.
  int speed_counter_ = 0;
  WinDiskInfo disks_;
};

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_MACHINE_INFO_H_
