#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_COMMON_VESPIN_SERVICE_CONFIG_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_COMMON_VESPIN_SERVICE_CONFIG_H_

#include <filesystem>
#include <string>
#include <vector>

namespace vespin_interface {

// The network-diagnosis service's base URL (scheme and host, no path), from
// "vespin/service.json" beside the program ({"ip_info_base_url": "..."}),
// read once; empty when the file or the key is missing.
std::string GetIpInfoBaseUrl();
// Replaces the value (tests point it at a loopback server); an empty text
// goes back to the file.
void SetIpInfoBaseUrlForTesting(const std::string& url);
// The DNS-check web service's host ("dns_check_host" in the same file);
// tests set their own.
std::string GetDnsCheckHost();
void SetDnsCheckHostForTesting(const std::string& host);
// The client-IP addresses without scheme: the DNS-query service, then the IP
// echo service, from config/client_ip_probe.json beside the program; empty
// when that file is missing or bad. Tests set their own (empty: the file).
std::vector<std::string> GetClientIpProbeTargetList();
void SetClientIpProbeTargetsForTesting(const std::vector<std::string>& targets);
// The settings file the value comes from.
std::filesystem::path ServiceConfigPath();

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_COMMON_VESPIN_SERVICE_CONFIG_H_
