#ifndef COMPONENTS_VESPIN_DEVTOOLS_COMMON_CLIENT_IP_PROBE_H_
#define COMPONENTS_VESPIN_DEVTOOLS_COMMON_CLIENT_IP_PROBE_H_

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace vespin_common {

// The client IP probes: HTTPS addresses without their scheme. The hosts are
// settings shipped in config/client_ip_probe.json beside the program:
//   {"doh_host": "...", "web_host": "...", "ip_echo_host": "..."}
struct ClientIpProbeHosts {
  std::string doh_host;
  std::string web_host;
  std::string ip_echo_host;
};
// Every host must be a bare host name (letters, digits, "-", "." and ":").
std::optional<ClientIpProbeHosts> LoadClientIpProbeHosts(const std::filesystem::path& file);
// The DNS-query service asked about the web host, then the IP echo service.
std::array<std::string, 2> ClientIpProbeTargets(const ClientIpProbeHosts& hosts);

}  // namespace vespin_common

#endif  // COMPONENTS_VESPIN_DEVTOOLS_COMMON_CLIENT_IP_PROBE_H_
