// Adapters and routes as the IP Helper calls give them, read from the
// kernel: links and their facts from sysfs, IPv4 addresses from getifaddrs,
// routes from the main table over rtnetlink, DNS servers from resolv.conf.
// Adapters come in interface-index order; the loopback link is left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "win/error_codes.h"

namespace win {

// Interface type numbers (IF_TYPE_*).
inline constexpr uint32_t IF_TYPE_OTHER = 1;
inline constexpr uint32_t IF_TYPE_ETHERNET_CSMACD = 6;
inline constexpr uint32_t IF_TYPE_ISO88025_TOKENRING = 9;
inline constexpr uint32_t IF_TYPE_FDDI = 15;
inline constexpr uint32_t IF_TYPE_PPP = 23;
inline constexpr uint32_t IF_TYPE_SOFTWARE_LOOPBACK = 24;
inline constexpr uint32_t IF_TYPE_SLIP = 28;
inline constexpr uint32_t IF_TYPE_ATM = 37;
inline constexpr uint32_t IF_TYPE_IEEE80211 = 71;
inline constexpr uint32_t IF_TYPE_TUNNEL = 131;
inline constexpr uint32_t IF_TYPE_IEEE1394 = 144;

// The one ARPHRD_* -> IF_TYPE_* table; `wireless` (the link has a
// "wireless" or "phy80211" entry in sysfs) turns Ethernet into 802.11.
uint32_t IfTypeFromArpHardware(uint32_t arphrd, bool wireless);

// One link as sysfs shows it (<sys>/class/net/<name>).
struct LinkFacts {
  uint32_t index = 0;
  std::string name;
  std::string alias;   // ifalias, may be empty
  std::string driver;  // basename of device/driver, empty for virtual links
  uint32_t arphrd = 0;
  bool wireless = false;
  bool up = false;        // IFF_UP in "flags"
  bool loopback = false;  // IFF_LOOPBACK in "flags"
  bool has_device = false;  // a "device" link: backed by hardware
  bool is_virtual = false;  // the link lives under devices/virtual
  bool tun = false;         // a tun or tap device ("tun_flags" in sysfs)
  std::vector<uint8_t> mac;

  // ifalias, else the driver, else the name.
  std::string Description() const;
  uint32_t IfType() const { return IfTypeFromArpHardware(arphrd, wireless); }
  // tun/tap, WireGuard, PPP, IPsec and GRE-like links; bridges, veth pairs
  // and bonds are virtual too but carry no tunnel.
  bool CarriesTunnel() const;
};

// One IPv4 address of a link.
struct LinkAddress {
  uint32_t index = 0;
  std::string address;  // dotted
  std::string netmask;  // dotted
};

// One route of the main table; IPv4 rows carry a dotted netmask, IPv6 rows
// a prefix length.
struct RouteRecord {
  int family = 0;           // AF_INET or AF_INET6
  std::string destination;  // "0.0.0.0" / "::" for the default route
  uint8_t prefix_length = 0;
  std::string gateway;      // "0.0.0.0" / "::" when on-link
  uint32_t index = 0;
  uint32_t metric = 0;
};

// Where the IP helper reads from; tests replace it.
class IpHelperSource {
 public:
  virtual ~IpHelperSource() = default;
  virtual std::vector<LinkFacts> Links() = 0;  // any order
  virtual std::vector<LinkAddress> Addresses() = 0;  // kernel order per link
  virtual std::vector<RouteRecord> Routes() = 0;  // table order, v4 then v6
  virtual std::vector<std::string> DnsServers() = 0;  // address texts
};

// Links from <sys_root>/class/net.
std::vector<LinkFacts> ReadSysfsLinks(const std::filesystem::path& sys_root);
// The links that are adapters: loopback left out, in interface-index order.
std::vector<LinkFacts> AdapterLinks(std::vector<LinkFacts> links);
// IPv4 addresses of every link (getifaddrs).
std::vector<LinkAddress> ReadKernelAddresses();
// Main-table routes over rtnetlink; empty when the dump fails.
std::vector<RouteRecord> ReadKernelRoutes();

// The real source: sysfs under `sys_root`, the kernel, and resolv.conf in
// net::EtcDirectory().
std::shared_ptr<IpHelperSource> MakeSystemIpHelperSource(std::filesystem::path sys_root = "/sys");
// Null restores the real source.
void SetIpHelperSourceForTesting(std::shared_ptr<IpHelperSource> source);
std::shared_ptr<IpHelperSource> GetIpHelperSource();

// IP_ADAPTER_INFO, one per link except loopback.
struct IpAdapterInfo {
  uint32_t index = 0;
  std::string adapter_name;  // the link name
  std::string description;   // LinkFacts::Description()
  uint32_t type = 0;         // IF_TYPE_*
  std::vector<uint8_t> address;  // MAC
  // IPv4 addresses and masks in kernel order; {"0.0.0.0"} when none.
  std::vector<std::string> ip_addresses;
  std::vector<std::string> ip_masks;
  // Next hops of the default routes through the link in table order;
  // {"0.0.0.0"} when none.
  std::vector<std::string> gateways;
};

// IP_ADAPTER_ADDRESSES, the parts read here.
struct IpAdapterAddresses {
  uint32_t index = 0;
  std::string adapter_name;
  std::string description;
  uint32_t if_type = 0;
  bool up = false;
  // resolv.conf's servers for every up adapter with an IPv4 address; empty
  // otherwise.
  std::vector<std::string> dns_servers;
};

// Both fill the list and answer ERROR_SUCCESS, or ERROR_NO_DATA when there
// is no adapter.
DWORD GetAdaptersInfo(std::vector<IpAdapterInfo>* adapters);
DWORD GetAdaptersAddresses(std::vector<IpAdapterAddresses>* adapters);

// MIB_IPFORWARDROW and MIB_IPFORWARD_ROW2, the parts read here.
struct IpForwardRow {
  std::string destination;
  std::string netmask;
  std::string next_hop;
  uint32_t if_index = 0;
  uint32_t metric = 0;
};
struct IpForwardRow2 {
  std::string destination_prefix;
  uint8_t prefix_length = 0;
  std::string next_hop;
  uint32_t if_index = 0;
  uint32_t metric = 0;
};
// The main table's IPv4 and IPv6 routes, in table order.
DWORD GetIpForwardTable(std::vector<IpForwardRow>* rows);
DWORD GetIpForwardTable2(std::vector<IpForwardRow2>* rows);

// The computations over a source's facts, for tests that give them.
std::vector<IpAdapterInfo> BuildAdaptersInfo(IpHelperSource& source);
std::vector<IpAdapterAddresses> BuildAdaptersAddresses(IpHelperSource& source);

}  // namespace win
