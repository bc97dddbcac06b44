/*
 * Connects the source interface to the functions that read the machine. Results written through
 * out-parameters are returned by value where the interface asks for a list, and the software scan
 * goes to a rule database object that is created once and kept for the life of the source.
 */
#include "plugins/system_info/system_info/third_party_sources.h"

#include "plugins/system_info/system_info/security_products.h"
#include "plugins/system_info/system_info/system_environment_check.h"
#include "plugins/system_info/system_info/third_party_software_db.h"
#include "plugins/system_info/system_info/third_party_software_scan.h"

namespace zel::plugin::system_info {

bool ThirdPartySources::IsSameSoftware(const sysinfo::SecurityProduct& a, const sysinfo::SecurityProduct& b) {
  // The namespace is needed: unqualified, the name would find this member and call itself without
  // end. The forwarding methods below qualify their calls for the same reason.
  return system_info::IsSameSoftware(a, b);
}

SystemThirdPartySources::SystemThirdPartySources() : SystemThirdPartySources(Options()) {}

SystemThirdPartySources::SystemThirdPartySources(Options options)
    : sys_root_(std::move(options.sys_root)),
      software_scanner_(std::make_unique<ThirdPartySoftwareDb>(
          ThirdPartySoftwareDb::Options{.config_dir = std::move(options.config_dir), .key = std::move(options.key)})) {}

// Defined here because the header only declares ThirdPartySoftwareDb, and unique_ptr needs the
// complete type to delete it.
SystemThirdPartySources::~SystemThirdPartySources() = default;

void SystemThirdPartySources::GetSecurityProducts(sysinfo::ThirdSoftwareInfo* info) {
  system_info::GetSecurityProducts(info);
}

std::vector<sysinfo::ServiceStatusInfo> SystemThirdPartySources::GetDriverServices() {
  std::vector<sysinfo::ServiceStatusInfo> drivers;
  GetServiceConfig(&drivers);
  return drivers;
}

bool SystemThirdPartySources::GetFirewallAppState(const std::string& path, int32_t* mask) {
  return system_info::GetFirewallAppState(path, mask);
}

bool SystemThirdPartySources::GetBiosManufacturer(sysinfo::VdiManufacturer* out) {
  return system_info::GetBiosManufacturer(sys_root_, out);
}

std::vector<sysinfo::SysEnvConfig> SystemThirdPartySources::CheckSystemEnvironment(const std::string& path) {
  std::vector<sysinfo::SysEnvConfig> findings;
  system_info::CheckSystemEnvironment(path, &findings);
  return findings;
}

std::vector<sysinfo::SecurityProduct> SystemThirdPartySources::ScanSoftware(
    const ProcPathSet& procs, const std::vector<sysinfo::ServiceStatusInfo>& drivers) {
  std::vector<sysinfo::SecurityProduct> found;
  // Scan takes the drivers first, the reverse of this method's order.
  software_scanner_->Scan(drivers, procs, &found);
  return found;
}

}  // namespace zel::plugin::system_info
