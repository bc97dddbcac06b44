#include "plugins/system_info/system_info/third_party_software_db.h"

#include "base/file_path.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "plugins/common/shipped_config.h"
#include "plugins/system_info/common/rule_db.h"
#include "plugins/system_info/common/rule_reader.h"
#include "plugins/system_info/system_info/third_party_software_scan.h"

namespace zel::plugin::system_info {

using sysinfo::SecurityProduct;
using sysinfo::ServiceStatusInfo;


std::optional<std::vector<SoftwareRule>> ParseSoftwareRules(std::string_view text, const std::string& file) {
  nlohmann::json json = base::ParseJsonText(text);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  std::vector<SoftwareRule> rules;
  RuleReader reader;
  reader.Objects(json, "software_list", "", [&](const nlohmann::json& item, const std::string& path) {
    SoftwareRule rule;
    reader.String(item, "app_name", path, &rule.app_name);
    reader.Strings(item, "file_name", path, &rule.file_name);
    reader.Strings(item, "sys_name", path, &rule.sys_name);
    reader.Strings(item, "signature", path, &rule.signature);
    reader.Strings(item, "product_name", path, &rule.product_name);
    reader.Integer(item, "type", path, &rule.type);
    reader.Objects(item, "match_rules", path, [&](const nlohmann::json& m, const std::string& m_path) {
      MatchRule match;
      reader.String(m, "note", m_path, &match.note);
      reader.Integer(m, "value", m_path, &match.value);
      reader.Strings(m, "key", m_path, &match.key);
      rule.match_rules.push_back(std::move(match));
    });
    rules.push_back(std::move(rule));
  });
  if (!reader.ok()) {
    LOG(ERROR) << "rule file " << file << ": " << reader.error_path() << " is not of type " << reader.expected();
    return std::vector<SoftwareRule>();
  }
  return rules;
}

const std::vector<SoftwareRule>& ThirdPartySoftwareDb::GetSoftwareList() {
  if (!loaded_) {
    Load();
    loaded_ = true;
  }
  return rules_;
}

void ThirdPartySoftwareDb::Load() {
  const std::filesystem::path dir = ShippedConfigDir(options_.config_dir);
  const std::filesystem::path file = dir / kSoftwareDetectFile;
  LOG(INFO) << "load json from " << file.filename().string();
  std::vector<uint8_t> key = options_.key;
  if (key.empty() && !ReadRuleDbKey(dir, &key)) {
    LOG(ERROR) << "Failed to ReadAndDecryptDb";
    return;
  }
  std::vector<uint8_t> bytes;
  if (!ReadAndDecryptDb(file, key, &bytes)) {
    LOG(ERROR) << "Failed to ReadAndDecryptDb";
    return;
  }
  std::optional<std::vector<SoftwareRule>> rules =
      ParseSoftwareRules(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), file.string());
  if (!rules) {
    LOG(ERROR) << "parse json from file error";
    rules_.clear();
    return;
  }
  rules_ = std::move(*rules);
}

bool ThirdPartySoftwareDb::Scan(const std::vector<ServiceStatusInfo>& drivers, const ProcPathSet& procs,
                                std::vector<SecurityProduct>* out) {
  const std::vector<SoftwareRule>& rules = GetSoftwareList();
  for (const SoftwareRule& rule : rules) {
    SoftwareDetection detection;
    if (!EvaluateSoftwareRule(drivers, procs, rule, &detection)) continue;
    const int32_t state = (detection.flags & kFoundRunning) ? 0 : 1;
    out->push_back({detection.name, detection.path, 0, state});
    if (rule.type & 4) out->push_back({detection.name, detection.path, 1, state});
  }
  return !rules.empty();
}

}  // namespace zel::plugin::system_info
