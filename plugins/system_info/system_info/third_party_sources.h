// Security products, driver services, firewall, BIOS maker, environment
// findings and the software scan. The defaults stand for sources that are not
// there: nothing found, nothing read.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_THIRD_PARTY_SOURCES_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_THIRD_PARTY_SOURCES_H_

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
  virtual bool SameProduct(const sysinfo::SecurityProduct& a, const sysinfo::SecurityProduct& b) {
    return a.name == b.name && a.path == b.path;
  }
};

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_THIRD_PARTY_SOURCES_H_
