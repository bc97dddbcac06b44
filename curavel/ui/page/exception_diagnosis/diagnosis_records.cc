/*
 * Converts the diagnosis records to and from JSON and holds the text and list helpers that go with
 * them. Tables pair a JSON key with a struct member, and the same table drives writing through
 * `to_json` and reading through `ReadFields`, so a field added to a table is covered in both
 * directions. The result record nests the other records, and its stored form is read leniently
 * with `kSkipping`. The module helpers turn a map keyed by path into entries grouped by
 * application and back, which keeps file names but loses directories.
 */
#include "curavel/ui/page/exception_diagnosis/diagnosis_records.h"

#include <algorithm>
#include <iterator>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "plugins/common/record_fields.h"

namespace curavel {

using nlohmann::json;
using record_fields::Field;
using record_fields::FromJson;
using record_fields::kSkipping;
using record_fields::ReadFresh;
namespace sysinfo = zel::sysinfo;

namespace {

// "sys_env" is kept in memory only.
const auto kWarningFields =
    std::make_tuple(Field{"total_warnings", &DiagnosisWarnings::total_warnings},
                    Field{"third_module", &DiagnosisWarnings::third_module},
                    Field{"secure_software", &DiagnosisWarnings::secure_software},
                    Field{"firewall", &DiagnosisWarnings::firewall},
                    Field{"vdi", &DiagnosisWarnings::vdi},
                    Field{"network", &DiagnosisWarnings::network},
                    Field{"hardware", &DiagnosisWarnings::hardware});

// Entries in `modules` are file names that may end in '+', the mark ModuleMapToEntries adds for
// type 1.
const auto kEntryFields =
    std::make_tuple(Field{"app_name", &ThirdModuleEntry::app_name},
                    Field{"open_url", &ThirdModuleEntry::open_url},
                    Field{"feature", &ThirdModuleEntry::feature},
                    Field{"modules", &ThirdModuleEntry::modules});

const auto kThresholdFields = std::make_tuple(
    Field{"cpu_usage_percent", &HardwareThreshold::cpu_usage_percent},
    Field{"physical_memory_available", &HardwareThreshold::physical_memory_available},
    Field{"page_file_available", &HardwareThreshold::page_file_available},
    Field{"disk_usage_percent", &HardwareThreshold::disk_usage_percent},
    Field{"volume_capacity_available", &HardwareThreshold::volume_capacity_available},
    Field{"gpu_usage_percent", &HardwareThreshold::gpu_usage_percent});

const auto kListFields =
    std::make_tuple(Field{"block", &ThirdModuleLists::block}, Field{"unblock", &ThirdModuleLists::unblock});

const auto kVdiFields = std::make_tuple(Field{"is_vm", &VdiInfo::is_vm}, Field{"manufacturer", &VdiInfo::manufacturer},
                                        Field{"productname", &VdiInfo::productname}, Field{"bios", &VdiInfo::bios});

const auto kSysEnvFields =
    std::make_tuple(Field{"app_name", &SysEnvInfo::app_name}, Field{"configs", &SysEnvInfo::configs});

const auto kNetFields = std::make_tuple(Field{"hardware_status", &NetDiagnosisInfo::hardware_status},
                                        Field{"basic_net", &NetDiagnosisInfo::basic_net},
                                        Field{"detect_url", &NetDiagnosisInfo::detect_url});

const auto kUsageFields = std::make_tuple(Field{"threshold", &SystemUsageDiagnosis::threshold},
                                          Field{"usage_avg", &SystemUsageDiagnosis::usage_avg});

// The top-level record. "sys_env" here is the list of findings and is written, unlike the count of
// that name left out of the warnings above.
const auto kResultFields = std::make_tuple(
    Field{"warnings", &DiagnosisResult::warnings}, Field{"block_module", &DiagnosisResult::block_module},
    Field{"secure_software", &DiagnosisResult::secure_software}, Field{"vdi", &DiagnosisResult::vdi},
    Field{"sys_env", &DiagnosisResult::sys_env}, Field{"net", &DiagnosisResult::net},
    Field{"system_usage", &DiagnosisResult::system_usage});

}  // namespace

// nlohmann finds these overloads through the argument's namespace, so they have to stay in the
// namespace of the records they write.
void to_json(json& j, const DiagnosisWarnings& v) { record_fields::Write(j, v, kWarningFields); }
void to_json(json& j, const ThirdModuleEntry& v) { record_fields::Write(j, v, kEntryFields); }
void to_json(json& j, const ThirdModuleLists& v) { record_fields::Write(j, v, kListFields); }
void to_json(json& j, const VdiInfo& v) { record_fields::Write(j, v, kVdiFields); }
void to_json(json& j, const SysEnvInfo& v) { record_fields::Write(j, v, kSysEnvFields); }
void to_json(json& j, const HardwareThreshold& v) { record_fields::Write(j, v, kThresholdFields); }
void to_json(json& j, const SystemUsageDiagnosis& v) { record_fields::Write(j, v, kUsageFields); }
void to_json(json& j, const NetDiagnosisInfo& v) { record_fields::Write(j, v, kNetFields); }

bool SameUsage(const sysinfo::SystemUsage& a, const sysinfo::SystemUsage& b) {
  // The written form names every field, so equal JSON means equal records.
  return json(a) == json(b);
}

bool SameResult(const DiagnosisResult& a, const DiagnosisResult& b) {
  // The chain stops at the first difference, so the usage comparison, which builds two JSON trees,
  // runs last and just when the rest is equal. A new field in the result needs a term here as well
  // as an entry in kResultFields.
  return a.warnings == b.warnings && a.block_module == b.block_module && a.secure_software == b.secure_software &&
         a.vdi == b.vdi && a.sys_env == b.sys_env && a.net == b.net &&
         a.system_usage.threshold == b.system_usage.threshold &&
         SameUsage(a.system_usage.usage_avg, b.system_usage.usage_avg);
}

json DiagnosisResultToJson(const DiagnosisResult& r) { return record_fields::Written(r, kResultFields); }

// This overload and those after it pass the caller's options on unchanged, so whoever starts a
// read decides how strict it is.
bool ReadFields(const json& j, DiagnosisWarnings* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kWarningFields, options);
}
bool ReadFields(const json& j, ThirdModuleEntry* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kEntryFields, options);
}
bool ReadFields(const json& j, ThirdModuleLists* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kListFields, options);
}
bool ReadFields(const json& j, VdiInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kVdiFields, options);
}
bool ReadFields(const json& j, SysEnvInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kSysEnvFields, options);
}
bool ReadFields(const json& j, HardwareThreshold* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kThresholdFields, options);
}
bool ReadFields(const json& j, SystemUsageDiagnosis* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kUsageFields, options);
}
bool ReadFields(const json& j, NetDiagnosisInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kNetFields, options);
}

// Does not report how the read went: the caller gets whatever ReadFresh left in the record.
DiagnosisResult DiagnosisResultFromJson(const json& j) {
  DiagnosisResult r;
  ReadFresh(j, &r, kResultFields, kSkipping);
  return r;
}

// The fallback is used whole or not at all. Once "diagnosis" exists, its content is read even if
// it is incomplete, and nothing is filled in from the fallback.
DiagnosisResult DiagnosisResultFromUserData(const json& user_data, const DiagnosisResult& fallback) {
  if (!user_data.is_object()) return fallback;
  auto it = user_data.find("diagnosis");
  if (it == user_data.end()) return fallback;
  return DiagnosisResultFromJson(*it);
}

json SystemUsageToJson(const sysinfo::SystemUsage& usage) { return json(usage); }
sysinfo::SystemUsage SystemUsageFromJson(const json& j) { return FromJson<sysinfo::SystemUsage>(j, kSkipping); }
json GpuUsageToJson(const sysinfo::GpuUsage& gpu) { return json(gpu); }
json ThirdSoftwareInfoToJson(const sysinfo::ThirdSoftwareInfo& info) { return json(info); }
sysinfo::ThirdSoftwareInfo ThirdSoftwareInfoFromJson(const json& j) {
  return FromJson<sysinfo::ThirdSoftwareInfo>(j, kSkipping);
}
json VdiManufacturerToJson(const sysinfo::VdiManufacturer& v) { return json(v); }
sysinfo::VdiManufacturer VdiManufacturerFromJson(const json& j) {
  return FromJson<sysinfo::VdiManufacturer>(j, kSkipping);
}

json SysEnvConfigListToJson(const std::vector<sysinfo::SysEnvConfig>& list) {
  // A default json value is null; starting from an array makes an empty list come out as [].
  json out = json::array();
  for (const auto& c : list) out.push_back(c);
  return out;
}

std::vector<sysinfo::SysEnvConfig> SysEnvConfigListFromJson(const json& j) {
  std::vector<sysinfo::SysEnvConfig> list;
  record_fields::ReadValue(j, &list, kSkipping);
  return list;
}

// Gives the last part of a path written with either slash. "C:/dir/a.dll" gives "a.dll", "C:/dir/"
// gives "dir" because trailing slashes are dropped first, and "C:" or "/" gives an empty string.
std::string PathFileName(std::string_view path) {
  // The drive goes first because no slash need follow it: "C:a.dll" would otherwise keep its "C:".
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Groups modules by application name, with entries in the order their application first turns up
// in the map. Directories are dropped, so two paths with the same file name give the same name
// twice.
std::vector<ThirdModuleEntry> ModuleMapToEntries(const ModuleMap& modules) {
  std::vector<ThirdModuleEntry> entries;
  for (const auto& [path, info] : modules) {
    std::string name = PathFileName(path);
    // Type 1 survives as a trailing '+'; a module of another type gets no mark and comes back as
    // type 0.
    if (info.type == 1) name += '+';
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const ThirdModuleEntry& e) { return e.app_name == info.app_name; });
    // Later modules add just their name, so the URL and feature of an application are those of its
    // first module.
    if (it != entries.end()) {
      it->modules.push_back(std::move(name));
    } else {
      entries.push_back({info.app_name, info.open_url, info.feature, {std::move(name)}});
    }
  }
  return entries;
}

// The reverse of ModuleMapToEntries, except that the keys are bare file names. "a.dll+" becomes
// key "a.dll" with type 1, and "a.dll" gets type 0.
ModuleMap EntriesToModuleMap(const std::vector<ThirdModuleEntry>& entries) {
  ModuleMap map;
  for (const auto& entry : entries) {
    // Iterates by copy, because the mark is cut off and the name is then moved into the map while
    // the entries are const.
    for (std::string name : entry.modules) {
      // Needed before back(), which is undefined on an empty string. The second check below drops
      // a name that was nothing but "+".
      if (name.empty()) continue;
      int32_t type = 0;
      if (name.back() == '+') {
        type = 1;
        name.pop_back();
        if (name.empty()) continue;
      }
      // Keeps the first module when a name repeats: "a.dll" followed by "a.dll+" stays at type 0,
      // with the first entry's application.
      map.try_emplace(std::move(name), zel::plugin::module_block::BlockModuleInfo{type, entry.app_name,
                                                                                   entry.open_url, entry.feature});
    }
  }
  return map;
}

std::string FormatByteSize(float bytes) {
  std::string out;
  AppendByteSize(out, bytes);
  return out;
}

// Appends to `out` without clearing it, so a caller can build a longer line in one string. The
// text has two decimals and no space before the unit: 1536 gives "1.50KB".
void AppendByteSize(std::string& out, float bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  size_t unit = 0;
  float value = bytes;
  // Strictly greater, so exactly 1024 stays "1024.00B". The second condition stops at the last
  // unit, so 2048 TB prints as "2048.00TB".
  while (value > 1024.0f && unit + 1 < std::size(kUnits)) {
    // 1/1024 is a power of two and exact in a float, so the steps add no rounding error of their
    // own.
    value *= 1.0f / 1024.0f;
    ++unit;
  }
  fmt::format_to(std::back_inserter(out), FMT_COMPILE("{:.2f}{}"), value, kUnits[unit]);
}

void NetDiagnosisInfoToJson(json& j, const NetDiagnosisInfo& v) { record_fields::Write(j, v, kNetFields); }

NetDiagnosisInfo NetDiagnosisInfoFromJson(const json& j) { return FromJson<NetDiagnosisInfo>(j, kSkipping); }

// Appends the place and provider in brackets, with a leading space so that it can follow an
// address directly. "CN", "Hangzhou" and "ISP A" give " (CNHangzhou ISP A)", and a provider alone
// gives " (ISP A)".
void AppendIpInfoSuffix(const zel::plugin::vespin_detector::IpInfo& info, std::string* out) {
  const bool place = !info.country.empty() || !info.province.empty() || !info.city.empty();
  // With nothing known, `out` is left untouched, which avoids an empty pair of brackets.
  if (!place && info.isp.empty()) return;
  out->append(" (").append(info.country).append(info.province).append(info.city);
  if (!info.isp.empty()) {
    // The space separates place from provider, so it is left out when no place precedes it.
    if (place) out->push_back(' ');
    out->append(info.isp);
  }
  out->push_back(')');
}

// The returned text keeps the leading space, or is empty when nothing is known.
std::string FormatIpInfoSuffix(const zel::plugin::vespin_detector::IpInfo& info) {
  std::string s;
  AppendIpInfoSuffix(info, &s);
  return s;
}

}  // namespace curavel
