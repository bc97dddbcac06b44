// The static description of the machine that "action.get_system_info"
// answers, and its JSON form.
#ifndef PLUGINS_SYSTEM_INFO_PUBLIC_SYSTEM_BASIC_INFO_H_
#define PLUGINS_SYSTEM_INFO_PUBLIC_SYSTEM_BASIC_INFO_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/common/record_options.h"

namespace zel::plugin::system_info {

// Plain value records that hold one machine's description, and the functions that turn them into
// JSON and back. SystemBasicInfo is the root: it owns the other records by value, and a disk in
// turn owns its volumes. Writing goes from WriteSystemBasicInfo down through the to_json
// overloads, reading from ParseSystemBasicInfo down through the ReadFields overloads. Every number
// and flag has a default initialiser, so a key absent from the text leaves a defined value.
struct OsInfo {
  std::string name;
  std::string version;
  uint64_t install_time_s = 0;
  uint64_t start_up_time_s = 0;
  bool operator==(const OsInfo&) const = default;
};

struct CpuInfo {
  int32_t cores = 0;
  int32_t logical_processors = 0;
  int32_t max_speed_mhz = 0;
  std::string model_name;
  bool operator==(const CpuInfo&) const = default;
};

struct MemoryInfo {
  uint64_t physical_memory_available_bytes = 0;
  uint64_t physical_memory_total_bytes = 0;
  uint64_t page_file_available_bytes = 0;
  uint64_t page_file_total_bytes = 0;
  uint64_t hibernation_file_size_bytes = 0;
  bool operator==(const MemoryInfo&) const = default;
};

struct GpuInfo {
  int32_t physical_index = 0;
  // Signed, so a value such as -1 survives writing and reading back.
  int64_t dedicated_memory_bytes = 0;
  int64_t shared_memory_bytes = 0;
  std::string device_id;
  std::string display_name;
  std::string driver_version;
  bool operator==(const GpuInfo&) const = default;
};

struct VolumeInfo {
  // For a local volume "/dev/" plus the partition's sysfs name; for a network mount the mount
  // source, such as "server:/export".
  std::string device_id;
  std::string mount_point;
  std::string file_system;
  int32_t drive_type = 0;  // 1 removable, 2 fixed, 3 remote
  int64_t capacity_bytes = 0;
  int64_t free_bytes = 0;
  bool operator==(const VolumeInfo&) const = default;
};

struct DiskInfo {
  std::string device_id;
  std::string model_name;
  std::string type;  // "HDD", "SSD", "Network" or empty
  // Position among the sorted block device names for a physical disk; network drives count up from
  // 'A' (65).
  int32_t disk_index = 0;
  // Codes from BusTypeFromDevicePath: 0 unknown, 1 other SCSI host, 2 ATA, 3 NVMe, 4 USB, 5 md.
  int32_t bus_type = 0;
  int64_t capacity_bytes = 0;
  // Filled for network drives; physical disks leave it 0 and carry free space in their volumes.
  int64_t free_bytes = 0;
  std::vector<VolumeInfo> volumes;
  bool operator==(const DiskInfo&) const = default;
};

struct ScreenInfo {
  bool is_primary = false;
  std::string device_name;
  std::string hardware_id;
  // Written as "resolution_current": {"width", "height"}.
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t refresh_rate_hz_current = 0;
  std::string connected_adapter_model;
  bool operator==(const ScreenInfo&) const = default;
};

// The tests fill this record and its parts by position, so the order of members matters to them as
// well as the names.
struct SystemBasicInfo {
  OsInfo os;
  CpuInfo cpu;
  MemoryInfo memory;
  std::vector<GpuInfo> gpus;
  std::vector<DiskInfo> disks;
  std::vector<ScreenInfo> screens;
  bool operator==(const SystemBasicInfo&) const = default;
};

// Writing: every key, one object per record.
void to_json(nlohmann::json& j, const OsInfo& v);
void to_json(nlohmann::json& j, const CpuInfo& v);
void to_json(nlohmann::json& j, const MemoryInfo& v);
void to_json(nlohmann::json& j, const GpuInfo& v);
void to_json(nlohmann::json& j, const VolumeInfo& v);
void to_json(nlohmann::json& j, const DiskInfo& v);
void to_json(nlohmann::json& j, const ScreenInfo& v);
// The nested records are written through their own overloads.
void to_json(nlohmann::json& j, const SystemBasicInfo& v);

// Reading as `options` say (record_options.h); the replies are read with
// kFail: a missing key keeps the field's default, a value of the wrong JSON
// type makes the whole text unreadable (false).
bool ReadFields(const nlohmann::json& j, OsInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, CpuInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, MemoryInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, GpuInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, VolumeInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, DiskInfo* out, const record_fields::Options& options);
// "resolution_current" must be an object when present: null or an array makes the read fail.
bool ReadFields(const nlohmann::json& j, ScreenInfo* out, const record_fields::Options& options);
// One bad element in a list fails the whole record.
bool ReadFields(const nlohmann::json& j, SystemBasicInfo* out, const record_fields::Options& options);

// Compact text with sorted keys and no blanks outside the values.
std::string WriteSystemBasicInfo(const SystemBasicInfo& info);
// Empty when the text is not JSON or its top level is not an object; "{}" gives a default record.
std::optional<SystemBasicInfo> ParseSystemBasicInfo(std::string_view text);

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_PUBLIC_SYSTEM_BASIC_INFO_H_
