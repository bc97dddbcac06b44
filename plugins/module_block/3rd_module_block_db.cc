#include "plugins/module_block/3rd_module_block_db.h"

#include <cerrno>

#include "base/file_path.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/outside_file.h"
#include "base/string_util.h"
#include "plugins/common/shipped_config.h"
#include "plugins/system_info/common/rule_db.h"
#include "plugins/system_info/common/rule_reader.h"
#include "win/messages.h"

namespace zel::plugin::module_block {

namespace {

using system_info::RuleReader;



void LogRefused(const RuleReader& reader, const std::string& file) {
  LOG(ERROR) << "rule file " << file << ": " << reader.error_path() << " is not of type " << reader.expected();
}

}  // namespace

std::optional<std::vector<ModuleDbApp>> ParseModuleDb(std::string_view text, const std::string& file) {
  nlohmann::json json = base::ParseJsonText(text);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  // Types first, with their paths; the records' own reader then reads each
  // entry of a file that passed.
  RuleReader reader;
  std::vector<std::string> scratch;
  std::string text_scratch;
  reader.Objects(json, "appList", "", [&](const nlohmann::json& item, const std::string& path) {
    reader.String(item, "app_name", path, &text_scratch);
    reader.String(item, "open_url", path, &text_scratch);
    reader.Strings(item, "modules", path, &scratch);
    reader.Strings(item, "feature", path, &scratch);
  });
  if (!reader.ok()) {
    LogRefused(reader, file);
    return std::vector<ModuleDbApp>();
  }
  std::vector<ModuleDbApp> apps;
  auto list = json.find("appList");
  if (list != json.end())
    for (const nlohmann::json& item : *list) apps.push_back(ModuleDbAppFromJson(item));
  return apps;
}

std::optional<FeatureTable> ParseFeatureDb(std::string_view text, const std::string& file) {
  nlohmann::json json = base::ParseJsonText(text);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  RuleReader reader;
  FeatureTable features;
  reader.Members(json, "", [&](const std::string& key, const nlohmann::json& value, const std::string& path) {
    FeatureText feature;
    reader.String(value, "default", path, &feature.default_text);
    reader.Object(value, "i18n", path, [&](const nlohmann::json& i18n, const std::string& i18n_path) {
      reader.String(i18n, "zh-CN", i18n_path, &feature.zh_cn);
      reader.String(i18n, "en-US", i18n_path, &feature.en_us);
      reader.String(i18n, "ja-JP", i18n_path, &feature.ja_jp);
    });
    features[key] = std::move(feature);
  });
  if (!reader.ok()) {
    LogRefused(reader, file);
    return FeatureTable();
  }
  return features;
}

std::string WriteFeatureTable(const FeatureTable& features) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [key, feature] : features) {
    json[key] = {{"default", feature.default_text},
                 {"i18n", {{"zh-CN", feature.zh_cn}, {"en-US", feature.en_us}, {"ja-JP", feature.ja_jp}}}};
  }
  return base::WriteJsonText(json);
}

ModuleBlockDb::ModuleBlockDb() : ModuleBlockDb(Options()) {}

ModuleBlockDb::ModuleBlockDb(Options options) {
  const std::filesystem::path dir = ShippedConfigDir(options.config_dir);
  LoadModuleDb(dir, std::move(options.key));
  LoadFeatureDb(dir);
}

bool ModuleBlockDb::FindAppByModuleName(std::string_view file_name, BlockModuleInfo* info) const {
  for (const ModuleDbApp& app : apps_) {
    for (const std::string& name : app.modules) {
      if (!base::EqualsCaseInsensitiveASCII(name, file_name)) continue;
      info->app_name = app.app_name;
      info->open_url = app.open_url;
      info->feature = app.feature;
      return true;
    }
  }
  return false;
}

void ModuleBlockDb::LoadModuleDb(const std::filesystem::path& dir, std::vector<uint8_t> key) {
  const std::filesystem::path file = dir / kModuleDbFile;
  LOG(INFO) << "load json from " << kModuleDbFile;
  std::vector<uint8_t> bytes;
  // Without a configuration folder nothing is read, not even from the
  // working directory.
  if (dir.empty() || (key.empty() && !system_info::ReadRuleDbKey(dir, kModuleRuleKeyFile, kModuleRuleKeyMember, &key)) ||
      !system_info::ReadAndDecryptDb(file, key, &bytes)) {
    LOG(ERROR) << "Failed to ReadAndDecryptDb";
    return;
  }
  std::optional<std::vector<ModuleDbApp>> apps =
      ParseModuleDb(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kModuleDbFile);
  if (apps) {
    apps_ = std::move(*apps);
  } else {
    LOG(ERROR) << "parse json from file error";
  }
  LOG(INFO) << "db loaded.";
}

void ModuleBlockDb::LoadFeatureDb(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / kFeatureDbFile;
  LOG(INFO) << "load json from " << kFeatureDbFile;
  if (dir.empty()) {
    LOG(ERROR) << "File read error. " << win::Win32FromErrno(ENOENT);
    return;
  }
  base::OutsideFileContent content =
      base::ReadOutsideFile(file, {.max_size = system_info::kRuleFileMaxSize, .follow_links = true});
  if (!content.ok()) {
    const bool opened = content.status.error == base::OutsideFileError::kTooLarge ||
                        content.status.error == base::OutsideFileError::kIo;
    LOG(ERROR) << (opened ? std::string("File read error. path:") + kFeatureDbFile + " " : "File read error. ")
               << win::Win32FromErrno(content.status.ErrnoValue()) << " (" << content.status.ToString() << ")";
    return;
  }
  const std::string& text = content.data;
  std::optional<FeatureTable> features = ParseFeatureDb(text, kFeatureDbFile);
  if (features) {
    features_ = std::move(*features);
  } else {
    features_.clear();
    LOG(ERROR) << "parse json from file error";
  }
  LOG(INFO) << "feature db loaded.";
}

}  // namespace zel::plugin::module_block
