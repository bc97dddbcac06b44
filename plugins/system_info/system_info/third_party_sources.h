// Security products, driver services, firewall, BIOS maker, environment
// findings and the software scan. The base's defaults stand for sources that
// are not there: nothing found, nothing read.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_THIRD_PARTY_SOURCES_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_THIRD_PARTY_SOURCES_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugins/system_info/public/records.h"

namespace zel::plugin::system_info {

struct ProcPathLess {
  bool operator()(const sysinfo::ProcPathInfo& a, const sysinfo::ProcPathInfo& b) const { return a.path < b.path; }
};
using ProcPathSet = std::set<sysinfo::ProcPathInfo, ProcPathLess>;

class ThirdPartySources {
 public:
  virtual ~ThirdPartySources() = default;
  // Fills "antivirus" and "firewall".
  virtual void GetSecurityProducts(sysinfo::ThirdSoftwareInfo*) {}
  virtual std::vector<sysinfo::ServiceStatusInfo> GetDriverServices() { return {}; }
  // The firewall's verdict bits for an application, ORed into `mask`.
  virtual bool GetFirewallAppState(const std::string&, int32_t*) { return false; }
  virtual bool GetBiosManufacturer(sysinfo::VdiManufacturer*) { return false; }
  virtual std::vector<sysinfo::SysEnvConfig> CheckSystemEnvironment(const std::string&) { return {}; }
  // Products of the software rule database found among the processes and drivers.
  virtual std::vector<sysinfo::SecurityProduct> ScanSoftware(const ProcPathSet&,
                                                             const std::vector<sysinfo::ServiceStatusInfo>&) {
    return {};
  }
  // Whether a detection is a product already listed (`a`); the scan's rule.
  virtual bool IsSameSoftware(const sysinfo::SecurityProduct& a, const sysinfo::SecurityProduct& b);
};

// The machine's own sources: Security Center and WMI records, the service
// manager, the firewall policy, DMI, the registry and the rule database.
class SystemThirdPartySources : public ThirdPartySources {
 public:
  struct Options {
    std::string sys_root = "/sys";
    // Where the rule database and its key are read; empty: the shipped configuration.
    std::filesystem::path config_dir;
    std::vector<uint8_t> key;
  };
  SystemThirdPartySources();
  explicit SystemThirdPartySources(Options options);
  ~SystemThirdPartySources() override;

  void GetSecurityProducts(sysinfo::ThirdSoftwareInfo* info) override;
  std::vector<sysinfo::ServiceStatusInfo> GetDriverServices() override;
  bool GetFirewallAppState(const std::string& path, int32_t* mask) override;
  bool GetBiosManufacturer(sysinfo::VdiManufacturer* out) override;
  std::vector<sysinfo::SysEnvConfig> CheckSystemEnvironment(const std::string& path) override;
  std::vector<sysinfo::SecurityProduct> ScanSoftware(const ProcPathSet& procs,
                                                     const std::vector<sysinfo::ServiceStatusInfo>& drivers) override;

 private:
  std::string sys_root_;
  std::unique_ptr<class ThirdPartySoftwareDb> software_scanner_;
};

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_THIRD_PARTY_SOURCES_H_
