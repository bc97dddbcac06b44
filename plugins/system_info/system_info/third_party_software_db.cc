#include "plugins/system_info/system_info/third_party_software_db.h"

#include "base/file_path.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "plugins/system_info/common/rule_db.h"
#include "plugins/system_info/system_info/third_party_software_scan.h"

namespace zel::plugin::system_info {

using sysinfo::SecurityProduct;
using sysinfo::ServiceStatusInfo;

namespace {

// Reads members by the rule tables; the first member of a wrong type stops
// the read and is remembered with its path.
class RuleReader {
 public:
  bool ok() const { return error_path_.empty(); }
  const std::string& error_path() const { return error_path_; }
  const char* expected() const { return expected_; }

  void String(const nlohmann::json& object, const char* key, const std::string& path, std::string* out) {
    const nlohmann::json* v = Find(object, key);
    if (!v) return;
    if (!v->is_string()) return Fail(path + "." + key, "string");
    *out = v->get<std::string>();
  }
  void Integer(const nlohmann::json& object, const char* key, const std::string& path, int32_t* out) {
    const nlohmann::json* v = Find(object, key);
    if (!v) return;
    if (!v->is_number_integer()) return Fail(path + "." + key, "integer");
    *out = static_cast<int32_t>(v->get<int64_t>());
  }
  void Strings(const nlohmann::json& object, const char* key, const std::string& path,
               std::vector<std::string>* out) {
    const nlohmann::json* v = Find(object, key);
    if (!v) return;
    const std::string here = path + "." + key;
    if (!v->is_array()) return Fail(here, "array of strings");
    for (size_t i = 0; i < v->size(); ++i) {
      if (!(*v)[i].is_string()) return Fail(here + "[" + std::to_string(i) + "]", "string");
      out->push_back((*v)[i].get<std::string>());
    }
  }
  // The array's objects, each handed to `read` with its path.
  template <typename F>
  void Objects(const nlohmann::json& object, const char* key, const std::string& path, F read) {
    const nlohmann::json* v = Find(object, key);
    if (!v) return;
    const std::string here = path.empty() ? key : path + "." + key;
    if (!v->is_array()) return Fail(here, "array of objects");
    for (size_t i = 0; i < v->size() && ok(); ++i) {
      const std::string item = here + "[" + std::to_string(i) + "]";
      if (!(*v)[i].is_object()) return Fail(item, "object");
      read((*v)[i], item);
    }
  }

 private:
  const nlohmann::json* Find(const nlohmann::json& object, const char* key) {
    if (!ok()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }
  void Fail(std::string path, const char* expected) {
    error_path_ = std::move(path);
    expected_ = expected;
  }

  std::string error_path_;
  const char* expected_ = "";
};

}  // namespace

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
  std::filesystem::path dir = options_.config_dir;
  if (dir.empty()) {
    base::FilePath config;
    if (base::PathService::Get(kShippedConfigPathKey, &config)) dir = config.value();
  }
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
