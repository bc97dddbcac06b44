// The one-click diagnosis's result, kept as user data under "diagnosis" and
// read back on restore, with its JSON, the conversions between the module
// check's maps and the stored module lists, and the byte-size text.
#ifndef CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_DIAGNOSIS_RECORDS_H_
#define CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_DIAGNOSIS_RECORDS_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/net_detector/public/network_detect_records.h"
#include "plugins/module_block/public/module_block_records.h"
#include "plugins/system_info/public/records.h"

namespace curavel {

// The network part of the diagnosis result ("net").
struct NetDiagnosisInfo {
  zel::plugin::network_hardware::NetworkHardwareStatus hardware_status;
  zel::plugin::vespin_detector::NetworkEnvResult basic_net;
  // The checks with a warning: failed ones first, then slow ones.
  std::vector<zel::plugin::vespin_detector::HttpDetectInfo> detect_url;
  bool operator==(const NetDiagnosisInfo&) const = default;
};

void NetDiagnosisInfoToJson(nlohmann::json& j, const NetDiagnosisInfo& v);
void to_json(nlohmann::json& j, const NetDiagnosisInfo& v);
NetDiagnosisInfo NetDiagnosisInfoFromJson(const nlohmann::json& j);
bool ReadFields(const nlohmann::json& j, NetDiagnosisInfo* out, const record_fields::Options& options);

// " (" country province city[ isp] ")", or empty when nothing is known.
std::string FormatIpInfoSuffix(const zel::plugin::vespin_detector::IpInfo& info);
// The same, appended to `out`.
void AppendIpInfoSuffix(const zel::plugin::vespin_detector::IpInfo& info, std::string* out);

struct DiagnosisWarnings {
  int32_t total_warnings = 0;
  int32_t third_module = 0;
  int32_t secure_software = 0;
  int32_t firewall = 0;
  int32_t vdi = 0;
  int32_t network = 0;
  int32_t hardware = 0;
  int32_t sys_env = 0;  // kept in memory only, not part of the total
  bool operator==(const DiagnosisWarnings&) const = default;
};

struct ThirdModuleEntry {
  std::string app_name;
  std::string open_url;
  std::set<std::string> feature;
  // File names; a boost module's name ends with "+".
  std::vector<std::string> modules;
  bool operator==(const ThirdModuleEntry&) const = default;
};

struct ThirdModuleLists {
  std::vector<ThirdModuleEntry> block;
  std::vector<ThirdModuleEntry> unblock;
  bool operator==(const ThirdModuleLists&) const = default;
};

struct VdiInfo {
  bool is_vm = false;
  std::vector<std::string> manufacturer;  // compared whole, ASCII case ignored
  std::vector<std::string> productname;   // searched for, ASCII case ignored
  zel::sysinfo::VdiManufacturer bios;
  bool operator==(const VdiInfo&) const = default;
};

struct SysEnvInfo {
  std::string app_name;
  std::vector<zel::sysinfo::SysEnvConfig> configs;
  bool operator==(const SysEnvInfo&) const = default;
};

struct HardwareThreshold {
  float cpu_usage_percent = 1;
  uint64_t physical_memory_available = 0;
  uint64_t page_file_available = 0;
  float disk_usage_percent = 1;
  uint64_t volume_capacity_available = 0;
  float gpu_usage_percent = 0;
  bool operator==(const HardwareThreshold&) const = default;
};

struct SystemUsageDiagnosis {
  HardwareThreshold threshold;
  zel::sysinfo::SystemUsage usage_avg;
};

struct DiagnosisResult {
  DiagnosisWarnings warnings;
  ThirdModuleLists block_module;
  zel::sysinfo::ThirdSoftwareInfo secure_software;
  VdiInfo vdi;
  SysEnvInfo sys_env;
  NetDiagnosisInfo net;
  SystemUsageDiagnosis system_usage;
};

// Field-by-field equality of the usage records, which have no operator==.
bool SameUsage(const zel::sysinfo::SystemUsage& a, const zel::sysinfo::SystemUsage& b);
bool SameResult(const DiagnosisResult& a, const DiagnosisResult& b);

nlohmann::json DiagnosisResultToJson(const DiagnosisResult& result);
DiagnosisResult DiagnosisResultFromJson(const nlohmann::json& j);
// The result under "diagnosis" of a restored user-data object, or `fallback`
// when the key is missing.
DiagnosisResult DiagnosisResultFromUserData(const nlohmann::json& user_data, const DiagnosisResult& fallback);

nlohmann::json SystemUsageToJson(const zel::sysinfo::SystemUsage& usage);
zel::sysinfo::SystemUsage SystemUsageFromJson(const nlohmann::json& j);
nlohmann::json GpuUsageToJson(const zel::sysinfo::GpuUsage& gpu);
nlohmann::json ThirdSoftwareInfoToJson(const zel::sysinfo::ThirdSoftwareInfo& info);
zel::sysinfo::ThirdSoftwareInfo ThirdSoftwareInfoFromJson(const nlohmann::json& j);
nlohmann::json VdiManufacturerToJson(const zel::sysinfo::VdiManufacturer& v);
zel::sysinfo::VdiManufacturer VdiManufacturerFromJson(const nlohmann::json& j);
nlohmann::json SysEnvConfigListToJson(const std::vector<zel::sysinfo::SysEnvConfig>& list);
std::vector<zel::sysinfo::SysEnvConfig> SysEnvConfigListFromJson(const nlohmann::json& j);

// The parts of the result, each written whole and read with kSkip.
void to_json(nlohmann::json& j, const DiagnosisWarnings& v);  // without "sys_env"
void to_json(nlohmann::json& j, const ThirdModuleEntry& v);
void to_json(nlohmann::json& j, const ThirdModuleLists& v);
void to_json(nlohmann::json& j, const VdiInfo& v);
void to_json(nlohmann::json& j, const SysEnvInfo& v);
void to_json(nlohmann::json& j, const HardwareThreshold& v);
void to_json(nlohmann::json& j, const SystemUsageDiagnosis& v);
bool ReadFields(const nlohmann::json& j, DiagnosisWarnings* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, ThirdModuleEntry* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, ThirdModuleLists* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, VdiInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, SysEnvInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, HardwareThreshold* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, SystemUsageDiagnosis* out, const record_fields::Options& options);

using ModuleMap = std::map<std::string, zel::plugin::module_block::BlockModuleInfo>;

// The last component of a Windows or native path: the text after the last
// "\" or "/", a drive prefix and trailing separators dropped first.
std::string PathFileName(std::string_view path);

// Module paths grouped by application, in the order of each application's
// first module; a boost module (type 1) is named with a trailing "+".
std::vector<ThirdModuleEntry> ModuleMapToEntries(const ModuleMap& modules);
// Back from the stored lists, keyed by file name; the first occurrence wins.
ModuleMap EntriesToModuleMap(const std::vector<ThirdModuleEntry>& entries);

// "1.50GB": two decimals and the unit; a value steps up only when it is
// strictly greater than 1024.
std::string FormatByteSize(float bytes);
// The same, added to the end of `out`.
void AppendByteSize(std::string& out, float bytes);

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_DIAGNOSIS_RECORDS_H_
