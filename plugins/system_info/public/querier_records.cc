#include "plugins/system_info/public/querier_records.h"

#include "base/json_text.h"

namespace zel::plugin::system_info_querier {

using nlohmann::json;

namespace {

uint32_t U32(const json& j, const char* key) { return static_cast<uint32_t>(base::JsonUint(j, key)); }

const json* Array(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it != j.end() && it->is_array() ? &*it : nullptr;
}

template <typename Record>
std::vector<Record> ListFromJson(const json& j, Record (*read)(const json&)) {
  std::vector<Record> list;
  if (!j.is_array()) return list;
  for (const json& item : j)
    if (item.is_object()) list.push_back(read(item));
  return list;
}

}  // namespace

json ToJson(const RecentlyCrashInfo& v) {
  json kv = json::array();
  for (const auto& [key, value] : v.kv) kv.push_back(json::array({key, value}));
  return json{{"file_name", v.file_name},       {"file_path", v.file_path},   {"process_name", v.process_name},
              {"process_path", v.process_path}, {"event_name", v.event_name}, {"event_time", v.event_time},
              {"kv", std::move(kv)}};
}

RecentlyCrashInfo RecentlyCrashInfoFromJson(const json& j) {
  RecentlyCrashInfo v;
  v.file_name = base::JsonString(j, "file_name");
  v.file_path = base::JsonString(j, "file_path");
  v.process_name = base::JsonString(j, "process_name");
  v.process_path = base::JsonString(j, "process_path");
  v.event_name = base::JsonString(j, "event_name");
  v.event_time = base::JsonInt(j, "event_time");
  if (const json* kv = Array(j, "kv")) {
    for (const json& pair : *kv) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
      v.kv.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  return v;
}

json ToJson(const KernelDumpStackItem& v) {
  return json{{"rsp", v.rsp},
              {"stack_data_item", v.stack_data_item},
              {"mod_offset", v.mod_offset},
              {"symbol_name", v.symbol_name}};
}

KernelDumpStackItem KernelDumpStackItemFromJson(const json& j) {
  KernelDumpStackItem v;
  v.rsp = base::JsonUint(j, "rsp");
  v.stack_data_item = base::JsonUint(j, "stack_data_item");
  v.mod_offset = base::JsonUint(j, "mod_offset");
  v.symbol_name = base::JsonString(j, "symbol_name");
  return v;
}

json ToJson(const KernelDumpModuleInfo& v) {
  return json{{"path", v.path},
              {"size", v.size},
              {"start_address", v.start_address},
              {"end_address", v.end_address},
              {"timestamp", v.timestamp}};
}

KernelDumpModuleInfo KernelDumpModuleInfoFromJson(const json& j) {
  KernelDumpModuleInfo v;
  v.path = base::JsonString(j, "path");
  v.size = base::JsonUint(j, "size");
  v.start_address = base::JsonUint(j, "start_address");
  v.end_address = base::JsonUint(j, "end_address");
  v.timestamp = base::JsonInt(j, "timestamp");
  return v;
}

json ToJson(const KernelDumpInfo& v) {
  json parameters = json::array();
  for (const std::string& p : v.parameter) parameters.push_back(p);
  return json{{"dump_file_name", v.dump_file_name},
              {"dump_file_path", v.dump_file_path},
              {"dump_file_size", v.dump_file_size},
              {"dump_file_modify_time", v.dump_file_modify_time},
              {"crash_time", v.crash_time},
              {"system_up_time", v.system_up_time},
              {"bug_check_string", v.bug_check_string},
              {"bug_check_code", v.bug_check_code},
              {"parameter", std::move(parameters)},
              {"file_description", v.file_description},
              {"product_name", v.product_name},
              {"company", v.company},
              {"file_version", v.file_version},
              {"processor", v.processor},
              {"processors_count", v.processors_count},
              {"crash_stack", ToJson(v.crash_stack)},
              {"stack_info", ToJsonArray(v.stack_info)},
              {"computer_name", v.computer_name},
              {"major_version", v.major_version},
              {"minor_version", v.minor_version},
              {"mod_info", ToJsonArray(v.mod_info)}};
}

KernelDumpInfo KernelDumpInfoFromJson(const json& j) {
  KernelDumpInfo v;
  v.dump_file_name = base::JsonString(j, "dump_file_name");
  v.dump_file_path = base::JsonString(j, "dump_file_path");
  v.dump_file_size = base::JsonUint(j, "dump_file_size");
  v.dump_file_modify_time = base::JsonInt(j, "dump_file_modify_time");
  v.crash_time = base::JsonInt(j, "crash_time");
  v.system_up_time = base::JsonInt(j, "system_up_time");
  v.bug_check_string = base::JsonString(j, "bug_check_string");
  v.bug_check_code = U32(j, "bug_check_code");
  if (const json* parameters = Array(j, "parameter")) {
    for (size_t i = 0; i < v.parameter.size() && i < parameters->size(); ++i)
      if ((*parameters)[i].is_string()) v.parameter[i] = (*parameters)[i].get<std::string>();
  }
  v.file_description = base::JsonString(j, "file_description");
  v.product_name = base::JsonString(j, "product_name");
  v.company = base::JsonString(j, "company");
  v.file_version = base::JsonString(j, "file_version");
  v.processor = base::JsonString(j, "processor");
  v.processors_count = U32(j, "processors_count");
  if (j.is_object() && j.contains("crash_stack")) v.crash_stack = KernelDumpStackItemFromJson(j["crash_stack"]);
  if (const json* items = Array(j, "stack_info"))
    v.stack_info = ListFromJson<KernelDumpStackItem>(*items, &KernelDumpStackItemFromJson);
  v.computer_name = base::JsonString(j, "computer_name");
  v.major_version = U32(j, "major_version");
  v.minor_version = U32(j, "minor_version");
  if (const json* modules = Array(j, "mod_info"))
    v.mod_info = ListFromJson<KernelDumpModuleInfo>(*modules, &KernelDumpModuleInfoFromJson);
  return v;
}

// Member by member: a machine lists a thousand packages and more, and the
// brace-list form builds every pair as an array first (twice the time).
json ToJson(const InstalledSoftwareInfo& v) {
  json j = json::object();
  j["last_write_time"] = v.last_write_time;
  j["registry_name"] = v.registry_name;
  j["for_current_user"] = v.for_current_user;
  j["contact"] = v.contact;
  j["comments"] = v.comments;
  j["display_icon"] = v.display_icon;
  j["display_name"] = v.display_name;
  j["display_version"] = v.display_version;
  j["estimated_size"] = v.estimated_size;
  j["help_link"] = v.help_link;
  j["install_date"] = v.install_date;
  j["install_location"] = v.install_location;
  j["install_source"] = v.install_source;
  j["language"] = v.language;
  j["modify_path"] = v.modify_path;
  j["no_modify"] = v.no_modify;
  j["no_repair"] = v.no_repair;
  j["no_remove"] = v.no_remove;
  j["publisher"] = v.publisher;
  j["quiet_uninstall_string"] = v.quiet_uninstall_string;
  j["system_component"] = v.system_component;
  j["uninstall_string"] = v.uninstall_string;
  j["url_info_about"] = v.url_info_about;
  j["url_update_info"] = v.url_update_info;
  j["windows_installer"] = v.windows_installer;
  return j;
}

InstalledSoftwareInfo InstalledSoftwareInfoFromJson(const json& j) {
  InstalledSoftwareInfo v;
  v.last_write_time = base::JsonInt(j, "last_write_time");
  v.registry_name = base::JsonString(j, "registry_name");
  v.for_current_user = base::JsonBool(j, "for_current_user");
  v.contact = base::JsonString(j, "contact");
  v.comments = base::JsonString(j, "comments");
  v.display_icon = base::JsonString(j, "display_icon");
  v.display_name = base::JsonString(j, "display_name");
  v.display_version = base::JsonString(j, "display_version");
  v.estimated_size = base::JsonInt(j, "estimated_size");
  v.help_link = base::JsonString(j, "help_link");
  v.install_date = base::JsonString(j, "install_date");
  v.install_location = base::JsonString(j, "install_location");
  v.install_source = base::JsonString(j, "install_source");
  v.language = base::JsonString(j, "language");
  v.modify_path = base::JsonString(j, "modify_path");
  v.no_modify = U32(j, "no_modify");
  v.no_repair = U32(j, "no_repair");
  v.no_remove = U32(j, "no_remove");
  v.publisher = base::JsonString(j, "publisher");
  v.quiet_uninstall_string = base::JsonString(j, "quiet_uninstall_string");
  v.system_component = U32(j, "system_component");
  v.uninstall_string = base::JsonString(j, "uninstall_string");
  v.url_info_about = base::JsonString(j, "url_info_about");
  v.url_update_info = base::JsonString(j, "url_update_info");
  v.windows_installer = U32(j, "windows_installer");
  return v;
}

json ToJson(const InstalledUpdateInfo& v) {
  return json{{"install_time", v.install_time}, {"title", v.title},
              {"description", v.description},   {"service_id", v.service_id},
              {"update_id", v.update_id},       {"revision_number", v.revision_number},
              {"result", v.result},             {"hresult", v.hresult}};
}

InstalledUpdateInfo InstalledUpdateInfoFromJson(const json& j) {
  InstalledUpdateInfo v;
  v.install_time = base::JsonInt(j, "install_time");
  v.title = base::JsonString(j, "title");
  v.description = base::JsonString(j, "description");
  v.service_id = base::JsonString(j, "service_id");
  v.update_id = base::JsonString(j, "update_id");
  v.revision_number = static_cast<int32_t>(base::JsonInt(j, "revision_number"));
  v.result = base::JsonString(j, "result");
  v.hresult = U32(j, "hresult");
  return v;
}

std::vector<RecentlyCrashInfo> RecentlyCrashListFromJson(const json& j) {
  return ListFromJson<RecentlyCrashInfo>(j, &RecentlyCrashInfoFromJson);
}
std::vector<KernelDumpInfo> KernelDumpListFromJson(const json& j) {
  return ListFromJson<KernelDumpInfo>(j, &KernelDumpInfoFromJson);
}
std::vector<InstalledSoftwareInfo> InstalledSoftwareListFromJson(const json& j) {
  return ListFromJson<InstalledSoftwareInfo>(j, &InstalledSoftwareInfoFromJson);
}
std::vector<InstalledUpdateInfo> InstalledUpdateListFromJson(const json& j) {
  return ListFromJson<InstalledUpdateInfo>(j, &InstalledUpdateInfoFromJson);
}

}  // namespace zel::plugin::system_info_querier
