// The module rule database: known applications with the file names of their
// modules ("ModuleDetect.dat", scrambled JSON) and the feature names in
// several languages ("third_party_feature.json"), both read once from the
// configuration folder beside the program.
#ifndef PLUGINS_MODULE_BLOCK_3RD_MODULE_BLOCK_DB_H_
#define PLUGINS_MODULE_BLOCK_3RD_MODULE_BLOCK_DB_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/module_block/public/module_block_records.h"

namespace zel::plugin::module_block {

inline constexpr char kModuleDbFile[] = "ModuleDetect.dat";
inline constexpr char kFeatureDbFile[] = "third_party_feature.json";
// The key setting of "ModuleDetect.dat": {"module_rule_key": "<32 hex digits>"}.
inline constexpr char kModuleRuleKeyFile[] = "module_rule_key.json";
inline constexpr char kModuleRuleKeyMember[] = "module_rule_key";

struct FeatureText {
  std::string default_text;
  std::string zh_cn;
  std::string en_us;
  std::string ja_jp;
  bool operator==(const FeatureText&) const = default;
};

using FeatureTable = std::map<std::string, FeatureText>;

// nullopt when the text is no JSON object. A member of the wrong type refuses
// the whole text: one ERROR line names `file`, the member's path and the type
// expected, and the answer is an empty table.
std::optional<std::vector<ModuleDbApp>> ParseModuleDb(std::string_view text, const std::string& file);
std::optional<FeatureTable> ParseFeatureDb(std::string_view text, const std::string& file);

// The reply of "action.get_feature_db_modules" (that of "action.get_db_modules"
// is WriteModuleDbAppList).
std::string WriteFeatureTable(const FeatureTable& features);

class ModuleBlockDb {
 public:
  struct Options {
    // Empty: the path service's configuration folder (key 11004).
    std::filesystem::path config_dir;
    // Empty: the key setting of the configuration folder.
    std::vector<uint8_t> key;
  };

  ModuleBlockDb();
  explicit ModuleBlockDb(Options options);

  // The first application, in file order, that lists `file_name` (ASCII
  // letters without regard to case) fills the name, link and features of
  // `info`; its type is left alone.
  bool FindAppByModuleName(std::string_view file_name, BlockModuleInfo* info) const;

  const std::vector<ModuleDbApp>& apps() const { return apps_; }
  const FeatureTable& features() const { return features_; }

 private:
  void LoadModuleDb(const std::filesystem::path& dir, std::vector<uint8_t> key);
  void LoadFeatureDb(const std::filesystem::path& dir);

  std::vector<ModuleDbApp> apps_;
  FeatureTable features_;
};

}  // namespace zel::plugin::module_block

#endif  // PLUGINS_MODULE_BLOCK_3RD_MODULE_BLOCK_DB_H_
