#include "components/vespin_devtools/devtools/handler/utils/net_utils.h"

#include <cstdio>

#include "base/logging.h"
#include "base/outside_file.h"
#include "net/dns_config.h"
#include "net/ip_address.h"
#include "win/ip_helper.h"
#include "win/net_class.h"
#include "win/proxy_settings.h"

namespace devtools {

namespace {

bool IsStatelessDiscoveryDns(const net::IPAddress& address) {
  // Parsed once, on the first call. The results are dereferenced unchecked because these literals
  // are valid addresses.
  static const net::IPAddress kServers[] = {
      *net::IPAddress::FromString("fec0:0:0:ffff::1"),
      *net::IPAddress::FromString("fec0:0:0:ffff::2"),
      *net::IPAddress::FromString("fec0:0:0:ffff::3"),
  };
  for (const net::IPAddress& server : kServers) {
    if (address == server) return true;
  }
  return false;
}

bool HasDns(const DnsAdapterEntry& entry, const std::string& server) {
  for (const std::string& dns : entry.dns_servers) {
    if (dns == server) return true;
  }
  return false;
}

}  // namespace

std::vector<IpAdapterEntry> GetAdapterInfoList() {
  std::vector<win::IpAdapterInfo> adapters;
  win::DWORD code = win::GetAdaptersInfo(&adapters);
  if (code != win::ERROR_SUCCESS) {
    LOG(INFO) << "Error: GetAdaptersInfo failed with error code " << code;
    return {};
  }
  std::vector<IpAdapterEntry> list;
  for (const win::IpAdapterInfo& adapter : adapters) {
    IpAdapterEntry entry;
    // An adapter without addresses stays in the list with an empty ip, which
    // DetectVpnAndLoopbackDns() tests for.
    if (!adapter.ip_addresses.empty()) entry.ip = adapter.ip_addresses.front();
    entry.description = adapter.description;
    entry.adapter_name = adapter.adapter_name;
    if (!adapter.gateways.empty()) entry.gateway = adapter.gateways.back();
    entry.type = adapter.type;
    entry.index = adapter.index;
    list.push_back(std::move(entry));
  }
  return list;
}

std::vector<DnsAdapterEntry> GetAdapterInfoWithDns() {
  std::vector<win::IpAdapterAddresses> adapters;
  if (win::GetAdaptersAddresses(&adapters) != win::ERROR_SUCCESS) return {};
  std::vector<DnsAdapterEntry> list;
  for (const win::IpAdapterAddresses& adapter : adapters) {
    if (adapter.if_type == win::IF_TYPE_PPP) LOG(INFO) << "this is vpn adapter";
    DnsAdapterEntry entry;
    for (const std::string& server : adapter.dns_servers) {
      std::optional<net::IPAddress> address = net::IPAddress::FromString(server);
      // Unparsable servers are dropped along with the discovery ones. The rest are stored in the
      // form ToString() gives, which HasDns() later compares as plain text.
      if (!address || IsStatelessDiscoveryDns(*address)) continue;
      entry.dns_servers.push_back(address->ToString());
    }
    if (entry.dns_servers.empty()) continue;
    entry.description = adapter.description;
    entry.adapter_name = adapter.adapter_name;
    list.push_back(std::move(entry));
  }
  // The first call supplied only names and DNS servers; ip, gateway and index come from this
  // second list. An adapter not found there, or a failed call, leaves ip and gateway empty and
  // index 0, but the entry is still returned.
  std::vector<IpAdapterEntry> infos = GetAdapterInfoList();
  for (DnsAdapterEntry& entry : list) {
    for (const IpAdapterEntry& info : infos) {
      if (info.adapter_name != entry.adapter_name) continue;
      entry.ip = info.ip;
      entry.gateway = info.gateway;
      entry.index = info.index;
    }
  }
  return list;
}

std::vector<RouteEntry> GetIPv4Routes() {
  std::vector<win::IpForwardRow> rows;
  if (win::GetIpForwardTable(&rows) != win::ERROR_SUCCESS) return {};
  std::vector<RouteEntry> routes;
  for (const win::IpForwardRow& row : rows) {
    routes.push_back({row.destination, row.netmask, row.next_hop, row.if_index});
  }
  return routes;
}

std::vector<RouteEntry> GetIPv6Routes() {
  std::vector<win::IpForwardRow2> rows;
  if (win::GetIpForwardTable2(&rows) != win::ERROR_SUCCESS) return {};
  std::vector<RouteEntry> routes;
  for (const win::IpForwardRow2& row : rows) {
    routes.push_back({row.destination_prefix, std::string(), row.next_hop, row.if_index});
  }
  return routes;
}

// Walks the IPv4 routes and stops at the first proof. Routes through other interfaces, and the one
// to the adapter's own address, do not count. With 20 counted routes and no default route the
// answer is false; the 21st makes it true. The entry's index must be filled in, since routes are
// matched by it alone.
bool JudgeVPNAdapter(const DnsAdapterEntry& entry) {
  LOG(INFO) << "JudgeVPNAdapter " << entry.description << ", index " << entry.index;
  int count = 0;
  for (const RouteEntry& row : GetIPv4Routes()) {
    LOG(INFO) << "v4table " << row.destination << ", index " << row.interface_index;
    if (!row.destination.empty() && row.destination != "0.0.0.0" &&
        row.destination != entry.ip && row.interface_index == entry.index) {
      ++count;
    }
    if (count > 20) {
      LOG(INFO) << "find VPN by route count";
      return true;
    }
    if (row.destination == "0.0.0.0" && row.interface_index == entry.index) {
      LOG(INFO) << "find vpn " << entry.description << ", index " << entry.index;
      return true;
    }
  }
  return false;
}

// Narrows down in steps: adapters whose class entry is virtual, then those that also have a usable
// DNS server, then those whose routes pass JudgeVPNAdapter(). A virtual adapter without DNS
// servers is therefore never judged, whatever its routes.
bool DetectVpnByVirtualAdapter() {
  std::vector<IpAdapterEntry> adapters = GetAdapterInfoList();
  LOG(INFO) << "adapter_list " << adapters.size();
  if (adapters.empty()) return false;
  std::vector<win::NetClassEntry> classes = win::ReadNetClassEntries();
  std::vector<IpAdapterEntry> virtual_adapters;
  for (const IpAdapterEntry& adapter : adapters) {
    const win::NetClassEntry* found = nullptr;
    for (const win::NetClassEntry& entry : classes) {
      // The class entry's instance id and the adapter name are the same identifier, so they link
      // the two lists. An adapter without a class entry is treated as not virtual.
      if (entry.net_cfg_instance_id == adapter.adapter_name) {
        found = &entry;
        break;
      }
    }
    if (!found) continue;
    // The virtual bit is tested first, so an entry with both bits set counts as virtual.
    if (found->characteristics & win::NCF_VIRTUAL) {
      LOG(INFO) << "NCF_VIRTUAL " << found->driver_desc;
      virtual_adapters.push_back(adapter);
    } else if (found->characteristics & win::NCF_PHYSICAL) {
      LOG(INFO) << "NCF_PHYSICAL  " << found->driver_desc;
    }
  }
  if (virtual_adapters.empty()) return false;
  for (const IpAdapterEntry& adapter : virtual_adapters) {
    LOG(INFO) << "virtual_adapters " << adapter.description << ", adapter_gateway_address "
              << adapter.gateway;
  }
  std::vector<DnsAdapterEntry> with_dns = GetAdapterInfoWithDns();
  LOG(INFO) << "GetAdapterInfoWithDns " << with_dns.size();
  for (const DnsAdapterEntry& entry : with_dns) {
    bool is_virtual = false;
    for (const IpAdapterEntry& adapter : virtual_adapters) {
      if (adapter.adapter_name == entry.adapter_name) is_virtual = true;
    }
    if (!is_virtual) {
      LOG(INFO) << "no find vpn ";
      continue;
    }
    LOG(INFO) << "find vpn " << entry.adapter_name << ", desc " << entry.description;
    if (JudgeVPNAdapter(entry)) return true;
  }
  return false;
}

// At most one of the two flags is true, because a detected VPN returns at once with the DNS flag
// false.
std::pair<bool, bool> DetectVpnAndLoopbackDns() {
  if (DetectVpnByVirtualAdapter()) return {true, false};
  std::vector<DnsAdapterEntry> list = GetAdapterInfoWithDns();
  if (list.empty()) return {false, false};
  // With a single adapter the DNS server alone decides; its gateway and routes are not looked at.
  if (list.size() == 1) return {false, HasDns(list.front(), "127.0.0.1")};
  // This pass catches a VPN whose adapter is not marked virtual: local DNS, no gateway, a real
  // address of its own and routes that pass JudgeVPNAdapter(). It runs over the whole list before
  // the loopback pass, so a VPN further down wins over an earlier adapter with loopback DNS.
  for (const DnsAdapterEntry& entry : list) {
    if (HasDns(entry, "127.0.0.1") && entry.gateway == "0.0.0.0" && !entry.ip.empty() &&
        entry.ip != "0.0.0.0" && JudgeVPNAdapter(entry)) {
      return {true, false};
    }
  }
  for (const DnsAdapterEntry& entry : list) {
    if (HasDns(entry, "127.0.0.1") && entry.gateway != "0.0.0.0") return {false, true};
  }
  return {false, false};
}

std::string GetRouteTableText() {
  std::string text = "internet4:-----------------------\n";
  text += "address\t\tnetmask\t\tgateway\t\tinterface_index\n";
  char line[256];
  for (const RouteEntry& row : GetIPv4Routes()) {
    // snprintf writes at most 256 bytes with the terminator, so a longer row would be cut short.
    std::snprintf(line, sizeof(line), "%s\t\t%s\t\t%s\t\t%d\n", row.destination.c_str(),
                  row.netmask.c_str(), row.gateway.c_str(), static_cast<int>(row.interface_index));
    text += line;
  }
  text += "\ninternet6:-----------------------\n";
  text += "address\t\tgateway\t\tinterface_index\n";
  for (const RouteEntry& row : GetIPv6Routes()) {
    std::snprintf(line, sizeof(line), "%s\t\t%s\t\t%d\n", row.destination.c_str(),
                  row.gateway.c_str(), static_cast<int>(row.interface_index));
    text += line;
  }
  return text;
}

std::string ReadHostsFile() {
  const std::string path = net::HostsFilePath().string();
  LOG(INFO) << "DoHostsDetect path: " << path;
  // A hosts file that blocks lists of sites runs to some megabytes.
  return base::ReadOutsideFile(std::filesystem::path(path), {.max_size = 64 << 20, .follow_links = true}).data;
}

std::string GetProxyText() {
  std::string text;
  win::IEProxyConfig ie;
  if (win::WinHttpGetIEProxyConfigForCurrentUser(&ie) &&
      (!ie.proxy.empty() || !ie.proxy_bypass.empty() || !ie.auto_config_url.empty() ||
       ie.auto_detect)) {
    // Auto-detect by itself has no values to print, so it is reported as "None". With nothing set
    // at all the outer test fails and the text stays empty.
    if (!ie.proxy.empty() || !ie.proxy_bypass.empty() || !ie.auto_config_url.empty()) {
      text = "proxy: " + ie.proxy + " bypass: " + ie.proxy_bypass +
             " autoconfig: " + ie.auto_config_url;
    } else {
      text = "None";
    }
    LOG(INFO) << "proxy: " << text;
  }
  win::WinHttpProxyInfo info;
  if (!win::WinHttpGetDefaultProxyConfiguration(&info)) return text;
  // A direct WinHTTP configuration adds nothing, so the result is the user's settings alone.
  if (info.access_type == win::WINHTTP_ACCESS_TYPE_NO_PROXY && info.proxy.empty() &&
      info.proxy_bypass.empty()) {
    return text;
  }
  text += "http proxy: " + info.proxy + " " + info.proxy_bypass;
  LOG(INFO) << "proxy: " << text;
  return text;
}

std::string GetAdapterConfigText() { return std::string(); }

}  // namespace devtools
