/*
 * Gathers machine facts from the configured sources and combines them into one record. Lasting
 * facts are kept in members after a reading, while memory figures are read again on each call. The
 * processor facts build on one another: the maximum speed needs the processor count, and the
 * current speed is a percentage of that maximum.
 */
#include "plugins/system_info/system_info/machine_info.h"

#include <cmath>

#include "base/logging.h"

namespace zel::plugin::system_info {

MachineInfo& MachineInfo::GetInstance() {
  // The instance is never deleted, so references to it stay valid while other static objects are
  // destroyed at exit.
  static MachineInfo* instance = new MachineInfo(DefaultMachineSources());
  return *instance;
}

MachineInfo::MachineInfo(MachineSources sources) : sources_(std::move(sources)), disks_(&sources_) {}

std::string MachineInfo::GetOsVersion() {
  // Empty means not known yet, so a failed reading is tried again on the next call.
  if (os_version_.empty()) {
    std::string release = sources_.kernel_release ? sources_.kernel_release() : std::string();
    os_version_ = OsVersionFromRelease(release);
    if (os_version_.empty()) LOG(INFO) << "get version failed, status 0x" << std::hex << 0xc0000001u;
  }
  return os_version_;
}

uint64_t MachineInfo::GetStartUpTime() {
  if (start_up_time_ == 0) start_up_time_ = ReadBootTime(sources_);
  return start_up_time_;
}

OsInfo MachineInfo::GetOsInfo() {
  return OsInfo{GetOsName(sources_), GetOsVersion(), GetOsInstallTime(sources_), GetStartUpTime()};
}

std::string MachineInfo::GetCpuModelName() {
  if (cpu_model_.empty()) cpu_model_ = system_info::GetCpuModelName(sources_);
  return cpu_model_;
}

void MachineInfo::GetProcessorCount(int32_t* cores, int32_t* logical) {
  if (cores_ == 0 || logical_ == 0) {
    int32_t c = 0;
    int32_t l = 0;
    system_info::GetProcessorCount(sources_, &c, &l);
    // The counts are kept only when both are known. A partial answer still goes to the caller, and
    // the next call reads again.
    if (c != 0 && l != 0) {
      cores_ = c;
      logical_ = l;
    }
    *cores = c;
    *logical = l;
    return;
  }
  *cores = cores_;
  *logical = logical_;
}

int32_t MachineInfo::GetCpuMaxSpeed() {
  if (max_speed_ != 0) return max_speed_;
  int32_t cores = 0;
  int32_t logical = 0;
  GetProcessorCount(&cores, &logical);
  // Without a processor count the speed is not read, and nothing is stored.
  if (logical == 0) return 0;
  max_speed_ = ReadCpuMaxSpeed(sources_);
  return max_speed_;
}

CpuInfo MachineInfo::GetCpuInfo() {
  // The record is kept after the first call even if a field in it is 0. A maximum speed that
  // becomes readable later therefore does not show up here or in the current speed.
  if (!cpu_info_) {
    CpuInfo info;
    GetProcessorCount(&info.cores, &info.logical_processors);
    info.max_speed_mhz = GetCpuMaxSpeed();
    info.model_name = GetCpuModelName();
    cpu_info_ = info;
  }
  return *cpu_info_;
}

int32_t MachineInfo::GetCpuCurrentSpeed() {
  if (!pdh_) pdh_ = std::make_unique<WinPdhQuery>(&sources_);
  // Handle 0 means the counter has not been added, so a failed attempt is repeated on the next
  // call.
  if (speed_counter_ == 0 && !pdh_->AddCounter(kCpuPerformanceCounter, &speed_counter_)) {
    LOG(INFO) << "add counter cpu speed failed";
    return 0;
  }
  pdh_->Collect();
  // The maximum is read once for the whole run (with the processor facts).
  int32_t max = GetCpuInfo().max_speed_mhz;
  if (max == 0) return 0;
  double value = pdh_->GetCounterDouble(speed_counter_).value;
  // The counter is a percentage of the maximum: 50.0 with a maximum of 3000 MHz gives 1500.
  // Fractions are cut off, not rounded.
  return static_cast<int32_t>(std::trunc(value / 100.0 * max));
}

// The usage percentage is a fixed 0 here; only the speed is measured.
sysinfo::CpuUsage MachineInfo::GetCpuUsage() { return sysinfo::CpuUsage{0, GetCpuCurrentSpeed()}; }

MemoryInfo MachineInfo::GetMemoryInfo() {
  MemoryInfo info = ReadMemoryInfo(sources_);
  if (info.physical_memory_total_bytes != 0) info.hibernation_file_size_bytes = GetHibernationFileSize();
  return info;
}

sysinfo::MemoryUsage MachineInfo::GetMemoryUsage() {
  MemoryInfo info = ReadMemoryInfo(sources_);
  return {info.physical_memory_available_bytes, info.physical_memory_total_bytes, info.page_file_available_bytes,
          info.page_file_total_bytes};
}

std::vector<GpuInfo> MachineInfo::GetGpuInfos() {
  // An empty list counts as read too, so adapters that appear later are not picked up.
  if (!gpu_adapters_) gpu_adapters_ = EnumerateGpuAdapters(sources_.roots.sys);
  return ToGpuInfos(*gpu_adapters_);
}

std::vector<ScreenInfo> MachineInfo::GetScreens() { return system_info::GetScreens(sources_); }

SystemBasicInfo MachineInfo::GetSystemBasicInfo() {
  SystemBasicInfo info;
  info.os = GetOsInfo();
  info.memory = GetMemoryInfo();
  info.cpu = GetCpuInfo();
  info.gpus = GetGpuInfos();
  info.disks = disks_.GetDisks();
  info.screens = GetScreens();
  return info;
}

}  // namespace zel::plugin::system_info
