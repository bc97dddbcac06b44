#include "plugins/module_block/public/module_block_records.h"

#include "base/json_text.h"
#include "plugins/common/record_reader.h"

namespace zel::plugin::module_block {

using nlohmann::json;
using record_reader::lenient::Code;
using record_reader::lenient::Member;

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

std::string WriteBlockModuleLists(const BlockModuleLists& v) { return base::WriteJsonText(json(v)); }

std::optional<BlockModuleLists> ParseBlockModuleLists(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  if (!parsed.is_object()) return std::nullopt;
  return BlockModuleListsFromJson(parsed);
}

std::string WriteModuleDbAppList(const std::vector<ModuleDbApp>& apps) {
  json list = json::array();
  for (const auto& app : apps) list.push_back(app);
  return base::WriteJsonText(list);
}

std::optional<std::vector<ModuleDbApp>> ParseModuleDbAppList(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  if (!parsed.is_array()) return std::nullopt;
  return ModuleDbAppListFromJson(parsed);
}

}  // namespace zel::plugin::module_block
