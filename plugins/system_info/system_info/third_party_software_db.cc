/*
 * Loads the software rules from a scrambled JSON file and turns the rules that match this machine
 * into security product records. Scan asks GetSoftwareList for the rules, which runs Load on first
 * use; Load finds the key, decrypts the file and passes the text to ParseSoftwareRules. The field
 * tables tie JSON member names to struct members. Matching itself is left to EvaluateSoftwareRule.
 */
#include "plugins/system_info/system_info/third_party_software_db.h"

#include "base/file_path.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "plugins/common/record_fields.h"
#include "plugins/common/shipped_config.h"
#include "plugins/system_info/common/rule_db.h"
#include "plugins/system_info/system_info/third_party_software_scan.h"

namespace zel::plugin::system_info {

using record_fields::Field;
using record_fields::Refusal;
using record_fields::WrongKind;
using sysinfo::SecurityProduct;
using sysinfo::ServiceStatusInfo;

namespace {

const auto kMatchFields = std::make_tuple(Field{"note", &MatchRule::note},
                                          Field{"value", &MatchRule::value},
                                          Field{"key", &MatchRule::key});

const auto kRuleFields = std::make_tuple(
    Field{"app_name", &SoftwareRule::app_name},
    Field{"file_name", &SoftwareRule::file_name},
    Field{"sys_name", &SoftwareRule::sys_name},
    Field{"signature", &SoftwareRule::signature},
    Field{"product_name", &SoftwareRule::product_name},
    Field{"type", &SoftwareRule::type},
    Field{"match_rules", &SoftwareRule::match_rules});

// The rule file: its rules under "software_list".
struct SoftwareRulesFile {
  std::vector<SoftwareRule> rules;
};

const auto kFileFields = std::make_tuple(Field{"software_list", &SoftwareRulesFile::rules});

}  // namespace

// The table reader can find this overload by argument-dependent lookup on MatchRule. That needs it
// in the namespace of the type, not in the unnamed one above.
static bool ReadFields(const nlohmann::json& j, MatchRule* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kMatchFields, options);
}

static bool ReadFields(const nlohmann::json& j, SoftwareRule* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kRuleFields, options);
}

std::optional<std::vector<SoftwareRule>> ParseSoftwareRules(std::string_view text, const std::string& file) {
  nlohmann::json json = base::ParseJsonText(text);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  SoftwareRulesFile rules;
  Refusal refusal;
  if (!record_fields::Read(json, &rules, kFileFields, {.wrong_kind = WrongKind::kRefuse, .refusal = &refusal})) {
    LOG(ERROR) << "rule file " << file << ": " << refusal.Text();
    // An empty list, not nullopt, so that Load does not add a second ERROR line to the one just
    // written.
    return std::vector<SoftwareRule>();
  }
  return rules.rules;
}

const std::vector<SoftwareRule>& ThirdPartySoftwareDb::GetSoftwareList() {
  if (!loaded_) {
    Load();
    // Set whether or not Load succeeded, so a missing file costs one attempt per object. The
    // returned reference points at rules_ and is invalidated by a later direct call of Load.
    loaded_ = true;
  }
  return rules_;
}

void ThirdPartySoftwareDb::Load() {
  const std::filesystem::path dir = ShippedConfigDir(options_.config_dir);
  const std::filesystem::path file = dir / kSoftwareDetectFile;
  LOG(INFO) << "load json from " << file.filename().string();
  std::vector<uint8_t> key = options_.key;
  // A key in the options takes precedence; the folder's key setting is read just when that one is
  // empty. Failing here or in the decryption leaves rules_ as it was, while a parse failure below
  // clears it.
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
    // State 0 means a running driver or process was seen, 1 that the software was merely found on
    // disk.
    const int32_t state = (detection.flags & kFoundRunning) ? 0 : 1;
    out->push_back({detection.name, detection.path, 0, state});
    // A rule with type 4 yields two records that differ in the third field: an idle Vinter gives 0
    // and then 1, both with state 1. Records are appended, so earlier content of out stays.
    if (rule.type & 4) out->push_back({detection.name, detection.path, 1, state});
  }
  // Tells whether rules were available, not whether something matched.
  return !rules.empty();
}

}  // namespace zel::plugin::system_info
