/*
 * Fills two independent tables while the object is constructed and afterwards only looks things up
 * in them. The rule file passes through key lookup, descrambling and parsing, the feature file
 * through a bounded read and parsing. A failure on either path is logged and leaves that table
 * empty without stopping the other, so the constructor reports nothing to its caller. Parsing is
 * kept apart from file access and can be used on any text.
 */
#include "plugins/module_block/3rd_module_block_db.h"

#include <cerrno>

#include "base/file_path.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/outside_file.h"
#include "base/string_util.h"
#include "plugins/common/record_fields.h"
#include "plugins/common/shipped_config.h"
#include "plugins/system_info/common/rule_db.h"
#include "win/messages.h"

namespace zel::plugin::module_block {

using record_fields::Field;
using record_fields::Refusal;
using record_fields::WrongKind;

namespace {

// The third argument names the nested object that holds the field: "zh-CN" is read from and
// written to "i18n", while "default" stands at the top. Reading and writing share this table, so a
// changed name changes the reply as well as the file format.
const auto kFeatureFields = std::make_tuple(Field{"default", &FeatureText::default_text},
                                            Field{"zh-CN", &FeatureText::zh_cn, "i18n"},
                                            Field{"en-US", &FeatureText::en_us, "i18n"},
                                            Field{"ja-JP", &FeatureText::ja_jp, "i18n"});

// The rule file: its applications under "appList".
struct ModuleDbFile {
  std::vector<ModuleDbApp> apps;
};

const auto kModuleDbFileFields = std::make_tuple(Field{"appList", &ModuleDbFile::apps});

void LogRefused(const Refusal& refusal, const std::string& file) {
  LOG(ERROR) << "rule file " << file << ": " << refusal.Text();
}

}  // namespace

static bool ReadFields(const nlohmann::json& j, FeatureText* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kFeatureFields, options);
}

std::optional<std::vector<ModuleDbApp>> ParseModuleDb(std::string_view text, const std::string& file) {
  nlohmann::json json = base::ParseJsonText(text);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  ModuleDbFile db;
  Refusal refusal;
  // One wrong member discards what was already read: with a valid application at appList[0] and
  // the number 5 at appList[1], the answer has no applications.
  if (!record_fields::Read(json, &db, kModuleDbFileFields, {.wrong_kind = WrongKind::kRefuse, .refusal = &refusal})) {
    LogRefused(refusal, file);
    return std::vector<ModuleDbApp>();
  }
  return db.apps;
}

std::optional<FeatureTable> ParseFeatureDb(std::string_view text, const std::string& file) {
  nlohmann::json json = base::ParseJsonText(text);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  FeatureTable features;
  Refusal refusal;
  if (!record_fields::ReadValue(json, &features, {.wrong_kind = WrongKind::kRefuse, .refusal = &refusal})) {
    LogRefused(refusal, file);
    return FeatureTable();
  }
  return features;
}

std::string WriteFeatureTable(const FeatureTable& features) {
  // Starts as an object so that an empty table is written as {} and not as null.
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [key, feature] : features) json[key] = record_fields::Written(feature, kFeatureFields);
  return base::WriteJsonText(json);
}

ModuleBlockDb::ModuleBlockDb() : ModuleBlockDb(Options()) {}

ModuleBlockDb::ModuleBlockDb(Options options) {
  const std::filesystem::path dir = ShippedConfigDir(options.config_dir);
  LoadModuleDb(dir, std::move(options.key));
  LoadFeatureDb(dir);
}

// Compares whole names, so "hook" does not find "hook.dll". Without a match `info` keeps what the
// caller put in it.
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

// The key is taken by value because, when it comes in empty, the key setting is read into this
// copy. A key given by the caller is used as it is, and the setting is then not read.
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
  // The view points into `bytes`, which must live until parsing is done. A wrong key is noticed
  // only here, since descrambling with it still succeeds but yields text that is no JSON object.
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
    // An empty folder path is logged as a missing file, with ENOENT turned into its Windows error
    // code.
    LOG(ERROR) << "File read error. " << win::Win32FromErrno(ENOENT);
    return;
  }
  base::OutsideFileContent content =
      base::ReadOutsideFile(file, {.max_size = system_info::kRuleFileMaxSize, .follow_links = true});
  if (!content.ok()) {
    // These two errors arise after the file was opened; only then does the log line carry the file
    // name after "path:".
    const bool opened = content.status.error == base::OutsideFileError::kTooLarge ||
                        content.status.error == base::OutsideFileError::kIo;
    LOG(ERROR) << (opened ? std::string("File read error. path:") + kFeatureDbFile + " " : "File read error. ")
               << win::Win32FromErrno(content.status.ErrnoValue()) << " (" << content.status.ToString() << ")";
    return;
  }
  const std::string& text = content.data;
  std::optional<FeatureTable> features = ParseFeatureDb(text, kFeatureDbFile);
  // A file refused for a wrong member type also arrives here, as an empty table; the other branch
  // is for text that is no JSON object.
  if (features) {
    features_ = std::move(*features);
  } else {
    features_.clear();
    LOG(ERROR) << "parse json from file error";
  }
  LOG(INFO) << "feature db loaded.";
}

}  // namespace zel::plugin::module_block
