// The software rule database ("SoftwareDetect.dat" in the configuration
// folder) and the scan that matches it against the machine.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_THIRD_PARTY_SOFTWARE_DB_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_THIRD_PARTY_SOFTWARE_DB_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plugins/system_info/public/records.h"
#include "plugins/system_info/system_info/third_party_sources.h"

namespace zel::plugin::system_info {

inline constexpr char kSoftwareDetectFile[] = "SoftwareDetect.dat";
struct MatchRule {
  std::string note;
  int32_t value = 0;  // bit 1: Uninstall keys, bit 2: service keys
  std::vector<std::string> key;
  bool operator==(const MatchRule&) const = default;
};

struct SoftwareRule {
  std::string app_name;
  std::vector<std::string> file_name;
  std::vector<std::string> sys_name;
  std::vector<std::string> signature;
  std::vector<std::string> product_name;
  int32_t type = 0;  // bit 4: also a firewall
  std::vector<MatchRule> match_rules;
  bool operator==(const SoftwareRule&) const = default;
};

// The rules of a descrambled document. A document that is no JSON object
// gives nullopt; one with a member of the wrong JSON type is refused whole,
// with one ERROR line naming `file`, the member's path and the type expected.
std::optional<std::vector<SoftwareRule>> ParseSoftwareRules(std::string_view text, const std::string& file);

class ThirdPartySoftwareDb {
 public:
  struct Options {
    // Empty: the path service's configuration folder (`ShippedConfigDir`).
    std::filesystem::path config_dir;
    // Empty: the key setting of the configuration folder.
    std::vector<uint8_t> key;
  };
  ThirdPartySoftwareDb() = default;
  explicit ThirdPartySoftwareDb(Options options) : options_(std::move(options)) {}

  // Loaded on the first call; a failed load is not retried.
  const std::vector<SoftwareRule>& GetSoftwareList();
  void Load();

  // One product per detection (a second of type 1 for firewall rules); true
  // when the rule list is not empty.
  bool Scan(const std::vector<sysinfo::ServiceStatusInfo>& drivers, const ProcPathSet& procs,
            std::vector<sysinfo::SecurityProduct>* out);

 private:
  Options options_;
  std::vector<SoftwareRule> rules_;
  bool loaded_ = false;
};

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_THIRD_PARTY_SOFTWARE_DB_H_
