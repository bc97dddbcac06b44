#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_UTILS_NET_UTILS_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_UTILS_NET_UTILS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "components/vespin_devtools/devtools/handler/utils/net_io_thread.h"

namespace devtools {

// Facts about the local network configuration. Every function reads the
// system afresh, blocks, and gives empty results on failure.

struct IpAdapterEntry {
  std::string ip;            // first IPv4 address
  std::string description;
  std::string adapter_name;
  std::string gateway;       // last gateway
  uint32_t type = 0;
  uint32_t index = 0;
};

struct DnsAdapterEntry {
  std::string ip;
  std::string description;
  std::string adapter_name;
  std::string gateway;
  std::vector<std::string> dns_servers;
  uint32_t index = 0;
};

struct RouteEntry {
  std::string destination;
  std::string netmask;  // empty for IPv6 rows
  std::string gateway;
  uint32_t interface_index = 0;
};

std::vector<IpAdapterEntry> GetAdapterInfoList();
// Adapters with at least one DNS server (the IPv6 stateless-discovery
// servers fec0:0:0:ffff::1-3 do not count).
std::vector<DnsAdapterEntry> GetAdapterInfoWithDns();
// A default route through the adapter, or more than 20 other routes.
bool JudgeVPNAdapter(const DnsAdapterEntry& entry);
bool DetectVpnByVirtualAdapter();
// (VPN active, DNS on the loopback address).
std::pair<bool, bool> DetectVpnAndLoopbackDns();
std::vector<RouteEntry> GetIPv4Routes();
std::vector<RouteEntry> GetIPv6Routes();
std::string GetRouteTableText();
// The hosts file's bytes as they are; empty when it is missing.
std::string ReadHostsFile();
std::string GetProxyText();
// The "ipconfig" text: always empty.
std::string GetAdapterConfigText();

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_UTILS_NET_UTILS_H_
