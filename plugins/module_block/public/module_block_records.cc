#include "plugins/module_block/public/module_block_records.h"

#include "base/json_text.h"
#include "plugins/common/record_reader.h"

namespace zel::plugin::module_block {

using nlohmann::json;
using record_reader::lenient::Code;
using record_reader::lenient::Member;

void to_json(json& j, const GetBlockModulesParam& v) {
  j = json{{"exe_path", v.exe_path}, {"exe_dmp_dir", v.exe_dmp_dir}, {"install_dir", v.install_dir}};
}

void to_json(json& j, const BlockModuleParam& v) { j = json{{"exe_path", v.exe_path}, {"dll_paths", v.dll_paths}}; }

void to_json(json& j, const BlockModuleReply& v) {
  j = json{{"exe_path", v.exe_path}, {"error", v.error}, {"error_code", v.error_code}};
}

bool ReadRecord(const json& j, GetBlockModulesParam* out) {
  if (!j.is_object()) return false;
  GetBlockModulesParam v;
  bool ok = record_reader::Member(j, "exe_path", &v.exe_path) && record_reader::Member(j, "exe_dmp_dir", &v.exe_dmp_dir) &&
            record_reader::Member(j, "install_dir", &v.install_dir);
  if (ok) *out = std::move(v);
  return ok;
}

bool ReadRecord(const json& j, BlockModuleParam* out) {
  if (!j.is_object()) return false;
  BlockModuleParam v;
  bool ok = record_reader::Member(j, "exe_path", &v.exe_path) && record_reader::Member(j, "dll_paths", &v.dll_paths);
  if (ok) *out = std::move(v);
  return ok;
}

bool ReadRecord(const json& j, BlockModuleReply* out) {
  if (!j.is_object()) return false;
  BlockModuleReply v;
  bool ok = record_reader::Member(j, "exe_path", &v.exe_path) && record_reader::Member(j, "error", &v.error) &&
            record_reader::Member(j, "error_code", &v.error_code);
  if (ok) *out = std::move(v);
  return ok;
}

std::optional<BlockModuleReply> ParseBlockModuleReply(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  BlockModuleReply reply;
  if (parsed.is_discarded() || !ReadRecord(parsed, &reply)) return std::nullopt;
  return reply;
}

void to_json(json& j, const BlockModuleInfo& v) {
  j = json{{"type", v.type}, {"app_name", v.app_name}, {"open_url", v.open_url}, {"feature", v.feature}};
}

void to_json(json& j, const BlockModuleLists& v) {
  // Written by hand so that empty maps are {} and not [].
  json block = json::object();
  for (const auto& [path, info] : v.block) block[path] = info;
  json unblock = json::object();
  for (const auto& [path, info] : v.unblock) unblock[path] = info;
  j = json{{"block_info", std::move(block)}, {"unblock_info", std::move(unblock)}};
}

void to_json(json& j, const ModuleDbApp& v) {
  j = json{{"app_name", v.app_name}, {"open_url", v.open_url}, {"modules", v.modules}, {"feature", v.feature}};
}

void ReadLenient(const json& j, BlockModuleInfo* out) {
  BlockModuleInfo v;
  Code(j, "type", &v.type);
  Member(j, "app_name", &v.app_name);
  Member(j, "open_url", &v.open_url);
  Member(j, "feature", &v.feature);
  *out = std::move(v);
}

void ReadLenient(const json& j, BlockModuleLists* out) {
  BlockModuleLists v;
  Member(j, "block_info", &v.block);
  Member(j, "unblock_info", &v.unblock);
  *out = std::move(v);
}

void ReadLenient(const json& j, ModuleDbApp* out) {
  ModuleDbApp v;
  Member(j, "app_name", &v.app_name);
  Member(j, "open_url", &v.open_url);
  Member(j, "modules", &v.modules);
  Member(j, "feature", &v.feature);
  *out = std::move(v);
}

BlockModuleInfo BlockModuleInfoFromJson(const json& j) {
  BlockModuleInfo v;
  ReadLenient(j, &v);
  return v;
}

BlockModuleLists BlockModuleListsFromJson(const json& j) {
  BlockModuleLists v;
  ReadLenient(j, &v);
  return v;
}

ModuleDbApp ModuleDbAppFromJson(const json& j) {
  ModuleDbApp v;
  ReadLenient(j, &v);
  return v;
}

std::vector<ModuleDbApp> ModuleDbAppListFromJson(const json& j) {
  std::vector<ModuleDbApp> apps;
  if (!j.is_array()) return apps;
  for (const auto& element : j) {
    if (element.is_object()) apps.push_back(ModuleDbAppFromJson(element));
  }
  return apps;
}

bool ReadRecord(const json& j, BlockModuleInfo* out) {
  if (!j.is_object()) return false;
  BlockModuleInfo v;
  bool ok = record_reader::Member(j, "type", &v.type) && record_reader::Member(j, "app_name", &v.app_name) &&
            record_reader::Member(j, "open_url", &v.open_url) && record_reader::Member(j, "feature", &v.feature);
  if (ok) *out = std::move(v);
  return ok;
}

bool ReadRecord(const json& j, BlockModuleLists* out) {
  if (!j.is_object()) return false;
  BlockModuleLists v;
  bool ok = record_reader::Member(j, "block_info", &v.block) && record_reader::Member(j, "unblock_info", &v.unblock);
  if (ok) *out = std::move(v);
  return ok;
}

bool ReadRecord(const json& j, ModuleDbApp* out) {
  if (!j.is_object()) return false;
  ModuleDbApp v;
  bool ok = record_reader::Member(j, "app_name", &v.app_name) && record_reader::Member(j, "open_url", &v.open_url) &&
            record_reader::Member(j, "modules", &v.modules) && record_reader::Member(j, "feature", &v.feature);
  if (ok) *out = std::move(v);
  return ok;
}

std::string WriteBlockModuleLists(const BlockModuleLists& v) { return base::WriteJsonText(json(v)); }

std::optional<BlockModuleLists> ParseBlockModuleLists(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  BlockModuleLists lists;
  if (parsed.is_discarded() || !ReadRecord(parsed, &lists)) return std::nullopt;
  return lists;
}

std::string WriteModuleDbAppList(const std::vector<ModuleDbApp>& apps) {
  json list = json::array();
  for (const auto& app : apps) list.push_back(app);
  return base::WriteJsonText(list);
}

std::optional<std::vector<ModuleDbApp>> ParseModuleDbAppList(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  std::vector<ModuleDbApp> apps;
  if (parsed.is_discarded() || !record_reader::Convert(parsed, &apps)) return std::nullopt;
  return apps;
}

}  // namespace zel::plugin::module_block
