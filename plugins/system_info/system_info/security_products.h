// Security products (Security Center, else WMI), driver services, the
// firewall's verdict for one application and the machine's maker.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_SECURITY_PRODUCTS_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_SECURITY_PRODUCTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/system_info/public/records.h"
#include "win/firewall.h"
#include "win/security_center.h"

namespace zel::plugin::system_info {

void GetSecurityProducts(sysinfo::ThirdSoftwareInfo* info);
bool GetWscSecurityProducts(std::vector<sysinfo::SecurityProduct>* antivirus,
                            std::vector<sysinfo::SecurityProduct>* antispyware,
                            std::vector<sysinfo::SecurityProduct>* firewall);
std::vector<sysinfo::SecurityProduct> GetSecurityProduct(win::WscProductList* list, int32_t provider);
std::unique_ptr<win::WmiServices> ConnectSecurityCenter();
bool GetWmiAntiVirusProducts(std::vector<sysinfo::SecurityProduct>* list);
bool GetWmiFirewallProducts(std::vector<sysinfo::SecurityProduct>* list);

// Driver services with their binary paths and states; true when the list is
// not empty afterwards.
bool GetServiceConfig(std::vector<sysinfo::ServiceStatusInfo>* drivers);
// The enumeration buffer size kept between calls (32768 at start).
uint32_t ServiceEnumBufferSize();
void ResetServiceEnumBufferSizeForTesting();

// ORs the firewall profiles that let `path` through into `mask`; false (mask
// unchanged) when the rules could not be enumerated.
bool GetFirewallAppState(const std::string& path, int32_t* mask);
bool IsFirewallAllowingApp(win::FirewallRuleEnumerator* rules, const std::string& path, int32_t* mask);

// The BIOS description: DMI's sys_vendor and product_name under the sysfs root.
bool GetBiosManufacturer(const std::string& sys_root, sysinfo::VdiManufacturer* out);

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_SECURITY_PRODUCTS_H_
