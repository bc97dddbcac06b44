// The fixed rules by which the diagnosis judges what the plug-ins found:
// pure functions, shared by a live diagnosis and the re-judging of a restored
// result, and the domain-check request the network pages send too.
#ifndef CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_DIAGNOSIS_STEPS_H_
#define CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_DIAGNOSIS_STEPS_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "curavel/ui/page/exception_diagnosis/diagnosis_records.h"
#include "plugins/brand_info/public/brand_records.h"

namespace curavel {

// Makers compared whole, and product-name fragments, both ignoring ASCII case.
const std::vector<std::string>& VmManufacturerList();
const std::vector<std::string>& VmProductList();
bool IsVirtualMachine(const zel::sysinfo::VdiManufacturer& bios, const std::vector<std::string>& makers,
                      const std::vector<std::string>& products);

HardwareThreshold ThresholdsInForce();
inline constexpr int kUsageSampleCount = 5;
inline constexpr int kUsageSampleLimit = 60;

// The average of the `count` newest samples (the back of the list is the
// newest); the list must hold at least that many.
zel::sysinfo::SystemUsage AverageNewestSamples(const std::deque<zel::sysinfo::SystemUsage>& samples, int count);

struct HardwareWarningFlags {
  bool cpu = false;
  bool memory = false;
  bool page_file = false;
  std::vector<bool> disk_time;        // per disk
  std::vector<bool> disk_type;        // per volume: a hint, not a warning
  std::vector<bool> volume_capacity;  // per volume
  std::vector<bool> gpu;              // per GPU
  bool operator==(const HardwareWarningFlags&) const = default;
};

// True when `path` lies at or under `mount_point` (ASCII case ignored,
// matching at a path boundary only); an empty mount point matches nothing.
bool PathIsUnderMountPoint(std::string_view path, std::string_view mount_point);

// The count of warnings; `disk_type_of` gives a disk's type ("SSD", ...) by
// its device id.
int JudgeHardware(const zel::sysinfo::SystemUsage& average, const HardwareThreshold& threshold,
                  std::string_view data_dir, std::string_view system_root,
                  const std::function<std::string(const std::string& device_id)>& disk_type_of,
                  HardwareWarningFlags* flags);

// Looks a module file name up in the rule database; false when unknown.
using ModuleAppLookup = std::function<bool(const std::string& name, std::string* app_name)>;

struct SecurityJudgement {
  int secure_software = 0;
  int firewall = 0;
};
// Keeps only the drivers the rules attribute to an application (named by
// their file name and that application) and counts the warnings.
SecurityJudgement JudgeSecuritySoftware(zel::sysinfo::ThirdSoftwareInfo* info, const ModuleAppLookup& lookup);

struct SysEnvItemInfo {
  uint8_t flag = 1;
  std::u16string title;
  std::u16string value;
  bool operator==(const SysEnvItemInfo&) const = default;
};
// The card's rows; value1 of a debugger and value2 of a compatibility entry
// become their file names. `title_of` gives the language text of an id.
std::vector<SysEnvItemInfo> JudgeSystemEnvironment(const std::string& exe_name,
                                                   std::vector<zel::sysinfo::SysEnvConfig>* configs,
                                                   const std::function<std::string(const std::string& id)>& title_of);

struct NetConnectResult {
  std::string url;
  std::string delay;
  std::string ip;
  std::string location;
  std::string isp;
  std::string factor;
  std::string result;
  std::string detail;
  bool operator==(const NetConnectResult&) const = default;
};

struct NetDiagnosisCardData {
  zel::plugin::vespin_detector::NetworkEnvResult basic_net;
  std::vector<NetConnectResult> connect_results;
  zel::plugin::network_hardware::NetworkHardwareStatus hardware_status;
};

// A request time in milliseconds read as base's decimal conversion reads it,
// valid or not: leading blanks and "+" skipped, digits up to the first other
// character, a "-" or no digits give 0, beyond 32 bits the largest value.
uint32_t RequestTimeMs(std::string_view text);

// The checks with a warning, failed ones (neterror not 0) first, then slow
// ones (over 1000 ms), with the card's rows in the same order.
std::vector<zel::plugin::vespin_detector::HttpDetectInfo> AnalyzeDomainChecks(
    const std::vector<zel::plugin::vespin_detector::HttpDetectInfo>& checks, std::vector<NetConnectResult>* rows);

// The "domain_detect" request: one {"domain": name} per name of the geo
// config's domain list, or of `default_hosts` when that list is empty.
nlohmann::json BuildDomainDetectParams(const zel::plugin::brand_info::GeoConfig& geo,
                                       const std::vector<std::string>& default_hosts);
// The default host names of the setting "config/domain_detect.json" in the
// shipped configuration folder; empty when it cannot be read.
std::vector<std::string> LoadDefaultDetectHosts(const std::string& config_file);
std::vector<std::string> DefaultDetectHosts();

// A proxy text for the log, without any "user:password@".
std::string ProxyForLog(std::string_view proxy);
// The proxy record of a "get_proxy_config" reply for the log: its proxy text
// through ProxyForLog and its password "[redacted]"; a reply that is no JSON
// object goes through ProxyForLog whole.
std::string ProxyReplyForLog(std::string_view reply);

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_DIAGNOSIS_STEPS_H_
