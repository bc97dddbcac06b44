// Usage, process and environment records that the system-information
// plug-ins exchange as JSON. Writers are nlohmann's `to_json`, so a record or
// a list of them converts with `nlohmann::json(value)`.
#ifndef PLUGINS_SYSTEM_INFO_PUBLIC_RECORDS_H_
#define PLUGINS_SYSTEM_INFO_PUBLIC_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/common/record_options.h"

namespace zel::sysinfo {

struct GpuUsage {
  uint32_t adapter_luid = 0;
  float gpu_usage_3d_percent = 0;
  float gpu_usage_copy_percent = 0;
  float gpu_usage_encode_percent = 0;
  float gpu_usage_decode_percent = 0;
  float gpu_usage_other_percent = 0;
};

struct CpuUsage {
  float cpu_usage_percent = 0;
  int32_t current_speed_mhz = 0;
};

struct MemoryUsage {
  uint64_t physical_memory_available_bytes = 0;
  uint64_t physical_memory_total_bytes = 0;
  uint64_t page_file_available_bytes = 0;
  uint64_t page_file_total_bytes = 0;
};

struct VolumeUsage {
  std::string device_id;
  std::string mount_point;
  int64_t capacity_bytes = 0;
  int64_t free_bytes = 0;
};

struct DiskUsage {
  float active_time_usage_percent = 0;
  uint64_t io_read_bps = 0;
  uint64_t io_write_bps = 0;
  uint64_t io_read_count_ps = 0;
  uint64_t io_write_count_ps = 0;
  int32_t disk_index = 0;
  std::string device_id;
  std::vector<VolumeUsage> volumes;
};

struct SystemUsage {
  CpuUsage cpu;
  MemoryUsage memory;
  std::vector<DiskUsage> disks;
  std::vector<GpuUsage> gpus;
};

struct ProcUsageInfo {
  uint32_t pid = 0;
  uint32_t parent_pid = 0;
  float cpu_usage_percent = 0;
  uint64_t running_time_us = 0;
  uint64_t private_bytes = 0;
  uint64_t working_set = 0;
  uint64_t private_working_set = 0;
  uint32_t page_faults = 0;
  uint64_t io_read_rate_bps = 0;
  uint64_t io_write_rate_bps = 0;
  uint64_t io_read_count_delta = 0;
  uint64_t io_write_count_delta = 0;
  std::string name;
  std::string path;
  std::string cmd_line;
  std::vector<GpuUsage> gpu_info;
};

struct SystemTotalUsage {
  uint64_t proc_num = 0;
  float cpu_usage_percent = 0;
  uint64_t private_bytes = 0;
  uint64_t working_set = 0;
  uint64_t page_faults = 0;
  uint64_t io_read_rate_bps = 0;
  uint64_t io_write_rate_bps = 0;
  uint64_t io_read_count_delta = 0;
  uint64_t io_write_count_delta = 0;
  std::vector<GpuUsage> gpu_info;
};

struct ProcPathInfo {
  std::string name;
  std::string path;
};

struct ProcModuleInfo {
  uint64_t mod_base = 0;
  uint32_t size = 0;
  std::string name;
  std::string path;
};

struct ProcRestartParam {
  std::string name;
  std::string path;
  std::string cmd_line;
  std::string curr_dir;
};

struct ProcQueryInfo {
  uint8_t sort_key = 0;
  uint32_t sort_info = 0;
  uint32_t top_n = 0;
};

struct ProcInfoRequest {
  bool use_pid = false;
  uint32_t pid = 0;
};

struct ProcModuleQuery {
  uint32_t pid = 0;
  std::string proc_name;
};

struct SecurityProduct {
  std::string name;
  std::string path;
  int32_t type = 0;
  int32_t state = 0;
  bool operator==(const SecurityProduct&) const = default;
};

struct ServiceStatusInfo {
  std::string server_name;
  std::string product_name;
  std::string full_path;
  int32_t state = 0;
  bool operator==(const ServiceStatusInfo&) const = default;
};

struct CurrentAppInfo {
  std::string name;
  int32_t state = 0;
  bool operator==(const CurrentAppInfo&) const = default;
};

struct ThirdSoftwareInfo {
  std::vector<SecurityProduct> antivirus;
  std::vector<SecurityProduct> firewall;
  std::vector<ServiceStatusInfo> drivers;
  CurrentAppInfo current_app;
  bool operator==(const ThirdSoftwareInfo&) const = default;
};

struct SysEnvConfig {
  int32_t key = -1;  // none
  std::string value1;
  std::string value2;
  bool operator==(const SysEnvConfig&) const = default;
};

struct VdiManufacturer {
  std::string manufacturer;
  std::string product_name;
  bool operator==(const VdiManufacturer&) const = default;
};

void to_json(nlohmann::json& j, const GpuUsage& v);
void to_json(nlohmann::json& j, const CpuUsage& v);
void to_json(nlohmann::json& j, const MemoryUsage& v);
void to_json(nlohmann::json& j, const VolumeUsage& v);
void to_json(nlohmann::json& j, const DiskUsage& v);
void to_json(nlohmann::json& j, const SystemUsage& v);
void to_json(nlohmann::json& j, const ProcUsageInfo& v);
void to_json(nlohmann::json& j, const SystemTotalUsage& v);
void to_json(nlohmann::json& j, const ProcPathInfo& v);
void to_json(nlohmann::json& j, const ProcModuleInfo& v);
// The request of "proc_restart".
void to_json(nlohmann::json& j, const ProcRestartParam& v);
// The requests of "set_query_info", "get_proc_info" and "get_proc_mods".
void to_json(nlohmann::json& j, const ProcQueryInfo& v);
void to_json(nlohmann::json& j, const ProcInfoRequest& v);
void to_json(nlohmann::json& j, const ProcModuleQuery& v);
void to_json(nlohmann::json& j, const SecurityProduct& v);
void to_json(nlohmann::json& j, const ServiceStatusInfo& v);
void to_json(nlohmann::json& j, const CurrentAppInfo& v);
void to_json(nlohmann::json& j, const ThirdSoftwareInfo& v);
void to_json(nlohmann::json& j, const SysEnvConfig& v);
void to_json(nlohmann::json& j, const VdiManufacturer& v);

// Readers: missing keys and values of another kind read as 0 or empty (a
// number reads from any JSON number, clamped into the member's range, never
// from a boolean); a list reads every item so.
GpuUsage GpuUsageFromJson(const nlohmann::json& j);
CpuUsage CpuUsageFromJson(const nlohmann::json& j);
MemoryUsage MemoryUsageFromJson(const nlohmann::json& j);
VolumeUsage VolumeUsageFromJson(const nlohmann::json& j);
DiskUsage DiskUsageFromJson(const nlohmann::json& j);
SystemUsage SystemUsageFromJson(const nlohmann::json& j);
ProcUsageInfo ProcUsageInfoFromJson(const nlohmann::json& j);
SystemTotalUsage SystemTotalUsageFromJson(const nlohmann::json& j);
// A JSON array of process records read straight from the text, with the
// result ProcUsageInfoFromJson gives for each element of the parsed array
// (an element that is not an object reads as the default record); false,
// and `out` untouched, when the text is not JSON or not an array. Large
// lists are read without building the document first.
bool ProcUsageInfoListFromText(std::string_view text, std::vector<ProcUsageInfo>* out);
ProcPathInfo ProcPathInfoFromJson(const nlohmann::json& j);
ProcModuleInfo ProcModuleInfoFromJson(const nlohmann::json& j);
ProcRestartParam ProcRestartParamFromJson(const nlohmann::json& j);
ProcQueryInfo ProcQueryInfoFromJson(const nlohmann::json& j);
ProcInfoRequest ProcInfoRequestFromJson(const nlohmann::json& j);
ProcModuleQuery ProcModuleQueryFromJson(const nlohmann::json& j);
SecurityProduct SecurityProductFromJson(const nlohmann::json& j);
ServiceStatusInfo ServiceStatusInfoFromJson(const nlohmann::json& j);
ThirdSoftwareInfo ThirdSoftwareInfoFromJson(const nlohmann::json& j);
SysEnvConfig SysEnvConfigFromJson(const nlohmann::json& j);
VdiManufacturer VdiManufacturerFromJson(const nlohmann::json& j);
// A JSON array of findings; anything else reads as none.
std::vector<SysEnvConfig> SysEnvConfigListFromJson(const nlohmann::json& j);

// The records' fields read as `options` say (record_options.h), also where
// they nest in other records. The stored diagnosis result and the window's
// use of these replies read them with kSkip: a member that is missing or of
// the wrong kind (null included) keeps its field; int32, uint32 and float
// members also take a boolean, 64-bit members and the codes ("state" of a
// security product, "key" of a finding) do not.
bool ReadFields(const nlohmann::json& j, GpuUsage* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, CpuUsage* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, MemoryUsage* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, VolumeUsage* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, DiskUsage* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, SystemUsage* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, SecurityProduct* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, ServiceStatusInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, CurrentAppInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, ThirdSoftwareInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, SysEnvConfig* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, VdiManufacturer* out, const record_fields::Options& options);

}  // namespace zel::sysinfo

#endif  // PLUGINS_SYSTEM_INFO_PUBLIC_RECORDS_H_
