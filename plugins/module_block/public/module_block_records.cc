/*
 * Turns the module block records into JSON and back. One table per record pairs each key with its
 * member and serves both writing and reading, except that BlockModuleLists is written by hand. The
 * options passed to ReadFields decide what a member of the wrong kind does: the FromJson readers
 * pass a skipping set and give a record in any case, while the Parse functions pass kFailing and
 * give nullopt. The latter also stop early when the text is not JSON at all.
 */
#include "plugins/module_block/public/module_block_records.h"

#include "base/json_text.h"
#include "plugins/common/record_fields.h"

namespace zel::plugin::module_block {

using nlohmann::json;
using record_fields::Code;
using record_fields::Field;
using record_fields::FromJson;
using record_fields::kFailing;
using record_fields::kSkipping;
using record_fields::Options;
using record_fields::Read;

namespace {

const auto kGetParamFields =
    std::make_tuple(Field{"exe_path", &GetBlockModulesParam::exe_path},
                    Field{"exe_dmp_dir", &GetBlockModulesParam::exe_dmp_dir},
                    Field{"install_dir", &GetBlockModulesParam::install_dir});

const auto kBlockParamFields =
    std::make_tuple(Field{"exe_path", &BlockModuleParam::exe_path},
                    Field{"dll_paths", &BlockModuleParam::dll_paths});

const auto kReplyFields = std::make_tuple(
    Field{"exe_path", &BlockModuleReply::exe_path},
    Field{"error", &BlockModuleReply::error},
    Field{"error_code", &BlockModuleReply::error_code});

// The type is a Code and not a Field: read leniently, 1.9 gives 1 and true leaves the default 0.
// The strict parser refuses a quoted "1".
const auto kInfoFields = std::make_tuple(
    Code{"type", &BlockModuleInfo::type},
    Field{"app_name", &BlockModuleInfo::app_name},
    Field{"open_url", &BlockModuleInfo::open_url},
    Field{"feature", &BlockModuleInfo::feature});

// Used for reading only; the writer below spells the same two keys, so a renamed key has to change
// in both places.
const auto kListsFields = std::make_tuple(
    Field{"block_info", &BlockModuleLists::block},
    Field{"unblock_info", &BlockModuleLists::unblock});

const auto kAppFields = std::make_tuple(Field{"app_name", &ModuleDbApp::app_name},
                                        Field{"open_url", &ModuleDbApp::open_url},
                                        Field{"modules", &ModuleDbApp::modules},
                                        Field{"feature", &ModuleDbApp::feature});

}  // namespace

void to_json(json& j, const GetBlockModulesParam& v) { record_fields::Write(j, v, kGetParamFields); }
void to_json(json& j, const BlockModuleParam& v) { record_fields::Write(j, v, kBlockParamFields); }
void to_json(json& j, const BlockModuleReply& v) { record_fields::Write(j, v, kReplyFields); }

bool ReadFields(const json& j, GetBlockModulesParam* out, const Options& options) {
  return Read(j, out, kGetParamFields, options);
}
bool ReadFields(const json& j, BlockModuleParam* out, const Options& options) {
  return Read(j, out, kBlockParamFields, options);
}
bool ReadFields(const json& j, BlockModuleReply* out, const Options& options) {
  return Read(j, out, kReplyFields, options);
}

std::optional<BlockModuleReply> ParseBlockModuleReply(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  BlockModuleReply reply;
  // The discarded check comes first, so ReadFields only sees text that parsed. The reply is a
  // local, so one half filled by a failed read is dropped and the caller gets nothing of it.
  if (parsed.is_discarded() || !ReadFields(parsed, &reply, kFailing)) return std::nullopt;
  return reply;
}

void to_json(json& j, const BlockModuleInfo& v) { record_fields::Write(j, v, kInfoFields); }

void to_json(json& j, const BlockModuleLists& v) {
  // Written by hand so that empty maps are {} and not [].
  json block = json::object();
  for (const auto& [path, info] : v.block) block[path] = info;
  json unblock = json::object();
  for (const auto& [path, info] : v.unblock) unblock[path] = info;
  // Pairs whose first part is a string make an object in this notation, so the two maps become
  // members and not a nested array.
  j = json{{"block_info", std::move(block)}, {"unblock_info", std::move(unblock)}};
}

void to_json(json& j, const ModuleDbApp& v) { record_fields::Write(j, v, kAppFields); }

bool ReadFields(const json& j, BlockModuleInfo* out, const Options& options) {
  return Read(j, out, kInfoFields, options);
}
bool ReadFields(const json& j, BlockModuleLists* out, const Options& options) {
  return Read(j, out, kListsFields, options);
}
bool ReadFields(const json& j, ModuleDbApp* out, const Options& options) { return Read(j, out, kAppFields, options); }

BlockModuleInfo BlockModuleInfoFromJson(const json& j) { return FromJson<BlockModuleInfo>(j, kSkipping); }
BlockModuleLists BlockModuleListsFromJson(const json& j) { return FromJson<BlockModuleLists>(j, kSkipping); }
ModuleDbApp ModuleDbAppFromJson(const json& j) { return FromJson<ModuleDbApp>(j, kSkipping); }

std::vector<ModuleDbApp> ModuleDbAppListFromJson(const json& j) {
  std::vector<ModuleDbApp> apps;
  // With kSkippingItems a bad element is dropped and reading goes on: [7,{"app_name":"B"}] gives
  // one application. The result is not looked at, because this reader has no way to report a
  // failure.
  record_fields::ReadValue(j, &apps, record_fields::kSkippingItems);
  return apps;
}

std::string WriteBlockModuleLists(const BlockModuleLists& v) { return base::WriteJsonText(json(v)); }

std::optional<BlockModuleLists> ParseBlockModuleLists(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  BlockModuleLists lists;
  if (parsed.is_discarded() || !ReadFields(parsed, &lists, kFailing)) return std::nullopt;
  return lists;
}

std::string WriteModuleDbAppList(const std::vector<ModuleDbApp>& apps) {
  // Started as an array, because a default json is null and an empty list would then be written as
  // null instead of [].
  json list = json::array();
  for (const auto& app : apps) list.push_back(app);
  return base::WriteJsonText(list);
}

std::optional<std::vector<ModuleDbApp>> ParseModuleDbAppList(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  std::vector<ModuleDbApp> apps;
  // Valid JSON of the wrong kind, such as {}, gives nullopt too, so a caller can tell it from an
  // empty list.
  if (parsed.is_discarded() || !record_fields::ReadValue(parsed, &apps, kFailing)) return std::nullopt;
  return apps;
}

}  // namespace zel::plugin::module_block
