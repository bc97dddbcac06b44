// The module block plug-in's answers: the foreign modules found in a
// product, by path, and the applications of its module rule database.
#ifndef PLUGINS_MODULE_BLOCK_PUBLIC_MODULE_BLOCK_RECORDS_H_
#define PLUGINS_MODULE_BLOCK_PUBLIC_MODULE_BLOCK_RECORDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/common/record_options.h"

namespace zel::plugin::module_block {

// One reported module.
struct BlockModuleInfo {
  // 0: a rule database application lists the module's file name;
  // 1: the vendor filter reported it.
  int32_t type = 0;
  std::string app_name;
  std::string open_url;
  std::set<std::string> feature;
  bool operator==(const BlockModuleInfo&) const = default;
};

// The reply of "action.get_block_modules", keyed by module path:
// {"block_info": {...}, "unblock_info": {...}}.
struct BlockModuleLists {
  std::map<std::string, BlockModuleInfo> block;
  std::map<std::string, BlockModuleInfo> unblock;
  bool operator==(const BlockModuleLists&) const = default;
};

// One application of the rule database (an element of the
// "action.get_db_modules" reply and of the rule file's "appList").
struct ModuleDbApp {
  std::string app_name;
  std::string open_url;
  std::set<std::string> modules;
  std::set<std::string> feature;
  bool operator==(const ModuleDbApp&) const = default;
};

// The request of "action.get_block_modules"; missing keys read empty.
struct GetBlockModulesParam {
  std::string exe_path;
  std::string exe_dmp_dir;
  std::string install_dir;
  bool operator==(const GetBlockModulesParam&) const = default;
};

// The request of "action.block_modules".
struct BlockModuleParam {
  std::string exe_path;
  std::set<std::string> dll_paths;
  bool operator==(const BlockModuleParam&) const = default;
};

// The reply of "action.block_modules" and "action.unblock_modules".
struct BlockModuleReply {
  std::string exe_path;
  std::string error;
  int32_t error_code = 0;
  bool operator==(const BlockModuleReply&) const = default;
};

void to_json(nlohmann::json& j, const GetBlockModulesParam& v);
void to_json(nlohmann::json& j, const BlockModuleParam& v);
void to_json(nlohmann::json& j, const BlockModuleReply& v);
// The record's fields read as `options` say (record_options.h); the
// requests and replies are read with kFail.
bool ReadFields(const nlohmann::json& j, GetBlockModulesParam* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, BlockModuleParam* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, BlockModuleReply* out, const record_fields::Options& options);
// nullopt when the text is not such an object.
std::optional<BlockModuleReply> ParseBlockModuleReply(std::string_view text);

void to_json(nlohmann::json& j, const BlockModuleInfo& v);
void to_json(nlohmann::json& j, const BlockModuleLists& v);
void to_json(nlohmann::json& j, const ModuleDbApp& v);

// Readers that never fail: a missing member or one of the wrong kind keeps
// its default, a non-object gives the default record.
BlockModuleInfo BlockModuleInfoFromJson(const nlohmann::json& j);
BlockModuleLists BlockModuleListsFromJson(const nlohmann::json& j);
ModuleDbApp ModuleDbAppFromJson(const nlohmann::json& j);
// An array of applications; an element that is not an object is skipped.
std::vector<ModuleDbApp> ModuleDbAppListFromJson(const nlohmann::json& j);

// The record's fields read as `options` say: kSkip for the readers above,
// kFail for the replies (a member of another JSON kind than its field's, an
// entry that is not an object, a list that is not an array of strings,
// makes the whole text unreadable; missing members keep defaults), kRefuse
// for an application of the rule file, refused whole at the first member of
// the wrong kind.
bool ReadFields(const nlohmann::json& j, BlockModuleInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, BlockModuleLists* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, ModuleDbApp* out, const record_fields::Options& options);

// Reply texts (compact JSON) and back; nullopt when the text is not JSON of
// the reply's shape, read strictly.
std::string WriteBlockModuleLists(const BlockModuleLists& v);
std::optional<BlockModuleLists> ParseBlockModuleLists(std::string_view text);
std::string WriteModuleDbAppList(const std::vector<ModuleDbApp>& apps);
std::optional<std::vector<ModuleDbApp>> ParseModuleDbAppList(std::string_view text);

}  // namespace zel::plugin::module_block

#endif  // PLUGINS_MODULE_BLOCK_PUBLIC_MODULE_BLOCK_RECORDS_H_
