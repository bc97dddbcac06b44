// The lists the query plug-ins answer with, as the advanced diagnostics page
// reads them back from the reply and from its saved user data. Times are
// milliseconds since 1970-01-01 UTC; 0 means unknown.
#ifndef PLUGINS_SYSTEM_INFO_PUBLIC_QUERIER_RECORDS_H_
#define PLUGINS_SYSTEM_INFO_PUBLIC_QUERIER_RECORDS_H_

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/common/record_options.h"

namespace zel::plugin::system_info_querier {

// One "Report.wer" file.
struct RecentlyCrashInfo {
  std::string file_name;
  std::string file_path;
  std::string process_name;
  std::string process_path;
  std::string event_name;
  int64_t event_time = 0;
  std::vector<std::pair<std::string, std::string>> kv;  // file order

  bool operator==(const RecentlyCrashInfo&) const = default;
};

struct KernelDumpStackItem {
  uint64_t rsp = 0;
  uint64_t stack_data_item = 0;
  uint64_t mod_offset = 0;
  std::string symbol_name;

  bool operator==(const KernelDumpStackItem&) const = default;
};

struct KernelDumpModuleInfo {
  std::string path;
  uint64_t size = 0;
  uint64_t start_address = 0;
  uint64_t end_address = 0;
  int64_t timestamp = 0;

  bool operator==(const KernelDumpModuleInfo&) const = default;
};

// One kernel dump file.
struct KernelDumpInfo {
  std::string dump_file_name;
  std::string dump_file_path;
  uint64_t dump_file_size = 0;
  int64_t dump_file_modify_time = 0;
  int64_t crash_time = 0;
  int64_t system_up_time = 0;
  std::string bug_check_string;
  uint32_t bug_check_code = 0;
  std::array<std::string, 4> parameter;
  std::string file_description;
  std::string product_name;
  std::string company;
  std::string file_version;
  std::string processor;
  uint32_t processors_count = 0;
  KernelDumpStackItem crash_stack;
  std::vector<KernelDumpStackItem> stack_info;
  std::string computer_name;
  uint32_t major_version = 0;
  uint32_t minor_version = 0;
  std::vector<KernelDumpModuleInfo> mod_info;

  bool operator==(const KernelDumpInfo&) const = default;
};

// One sub-key of an "Uninstall" registry key.
struct InstalledSoftwareInfo {
  int64_t last_write_time = 0;
  std::string registry_name;
  bool for_current_user = false;
  std::string contact;
  std::string comments;
  std::string display_icon;
  std::string display_name;
  std::string display_version;
  int64_t estimated_size = 0;
  std::string help_link;
  std::string install_date;
  std::string install_location;
  std::string install_source;
  std::string language;
  std::string modify_path;
  uint32_t no_modify = 0;
  uint32_t no_repair = 0;
  uint32_t no_remove = 0;
  std::string publisher;
  std::string quiet_uninstall_string;
  uint32_t system_component = 0;
  std::string uninstall_string;
  std::string url_info_about;
  std::string url_update_info;
  uint32_t windows_installer = 0;

  bool operator==(const InstalledSoftwareInfo&) const = default;
};

// One entry of the update history.
struct InstalledUpdateInfo {
  int64_t install_time = 0;
  std::string title;
  std::string description;
  std::string service_id;
  std::string update_id;
  int32_t revision_number = 0;
  std::string result;
  uint32_t hresult = 0;

  bool operator==(const InstalledUpdateInfo&) const = default;
};

void to_json(nlohmann::json& j, const RecentlyCrashInfo& v);
void to_json(nlohmann::json& j, const KernelDumpStackItem& v);
void to_json(nlohmann::json& j, const KernelDumpModuleInfo& v);
void to_json(nlohmann::json& j, const KernelDumpInfo& v);
void to_json(nlohmann::json& j, const InstalledSoftwareInfo& v);
void to_json(nlohmann::json& j, const InstalledUpdateInfo& v);

nlohmann::json ToJson(const RecentlyCrashInfo& v);
nlohmann::json ToJson(const KernelDumpStackItem& v);
nlohmann::json ToJson(const KernelDumpModuleInfo& v);
nlohmann::json ToJson(const KernelDumpInfo& v);
nlohmann::json ToJson(const InstalledSoftwareInfo& v);
nlohmann::json ToJson(const InstalledUpdateInfo& v);

// A missing or mistyped key leaves its member at the default; a list keeps
// its items of the element's kind, the dump's parameters each slot of its
// kind. Codes (bug_check_code, hresult) take no boolean.
bool ReadFields(const nlohmann::json& j, RecentlyCrashInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, KernelDumpStackItem* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, KernelDumpModuleInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, KernelDumpInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, InstalledSoftwareInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, InstalledUpdateInfo* out, const record_fields::Options& options);
RecentlyCrashInfo RecentlyCrashInfoFromJson(const nlohmann::json& j);
KernelDumpStackItem KernelDumpStackItemFromJson(const nlohmann::json& j);
KernelDumpModuleInfo KernelDumpModuleInfoFromJson(const nlohmann::json& j);
KernelDumpInfo KernelDumpInfoFromJson(const nlohmann::json& j);
InstalledSoftwareInfo InstalledSoftwareInfoFromJson(const nlohmann::json& j);
InstalledUpdateInfo InstalledUpdateInfoFromJson(const nlohmann::json& j);

// A list as a JSON array ("[]" when empty), and back: elements that are not
// objects are passed over; text that is not a JSON array gives an empty list.
template <typename Record>
nlohmann::json ToJsonArray(const std::vector<Record>& list) {
  nlohmann::json array = nlohmann::json::array();
  for (const Record& item : list) array.push_back(ToJson(item));
  return array;
}

std::vector<RecentlyCrashInfo> RecentlyCrashListFromJson(const nlohmann::json& j);
std::vector<KernelDumpInfo> KernelDumpListFromJson(const nlohmann::json& j);
std::vector<InstalledSoftwareInfo> InstalledSoftwareListFromJson(const nlohmann::json& j);
std::vector<InstalledUpdateInfo> InstalledUpdateListFromJson(const nlohmann::json& j);

}  // namespace zel::plugin::system_info_querier

#endif  // PLUGINS_SYSTEM_INFO_PUBLIC_QUERIER_RECORDS_H_
