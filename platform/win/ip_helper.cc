/*
 * Answers IP Helper queries about adapters, addresses and routes from Linux sources: sysfs for
 * links, getifaddrs for IPv4 addresses and a netlink dump for routes. The public Get functions
 * fetch the current IpHelperSource, which tests can replace, and shape its records into
 * Windows-style rows. Links, addresses and routes come from separate reads and are joined by
 * interface index. The chosen source is shared by the whole process behind a mutex, but the system
 * source caches no results, so each query reads the state afresh.
 */
#include "win/ip_helper.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/outside_file.h"
#include "net/dns_config.h"

namespace win {
namespace {

namespace fs = std::filesystem;

std::string ReadLine(const fs::path& path) {
  // One value of a sysfs attribute, which fits a page.
  std::istringstream in(base::ReadOutsideFile(path, {.max_size = 64 << 10, .follow_links = true}).data);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}

// Returns 0 for empty, unreadable as a number or out of range, so callers can't tell these from a
// real 0. Base 16 accepts the "0x" prefix that sysfs uses for flags: "0x1003" gives 4099.
uint32_t ReadNumber(const fs::path& path, int base) {
  std::string text = ReadLine(path);
  if (text.empty()) return 0;
  try {
    return static_cast<uint32_t>(std::stoul(text, nullptr, base));
  } catch (...) {
    return 0;
  }
}

// "00:1a:2b" gives the bytes 0x00, 0x1a, 0x2b. One part that is no hex number empties the whole
// result, so no partial address gets out.
std::vector<uint8_t> ParseMac(const std::string& text) {
  std::vector<uint8_t> mac;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ':')) {
    try {
      mac.push_back(static_cast<uint8_t>(std::stoul(part, nullptr, 16)));
    } catch (...) {
      return {};
    }
  }
  return mac;
}

std::string AddressText(int family, const void* bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  return inet_ntop(family, bytes, buf, sizeof(buf)) ? buf : "";
}

std::string PrefixToNetmask(uint8_t length) {
  uint32_t mask = length == 0 ? 0 : htonl(~uint32_t{0} << (32 - std::min<int>(length, 32)));
  return AddressText(AF_INET, &mask);
}

class SystemSource : public IpHelperSource {
 public:
  explicit SystemSource(fs::path sys_root) : sys_root_(std::move(sys_root)) {}
  std::vector<LinkFacts> Links() override { return ReadSysfsLinks(sys_root_); }
  std::vector<LinkAddress> Addresses() override { return ReadKernelAddresses(); }
  std::vector<RouteRecord> Routes() override { return ReadKernelRoutes(); }
  std::vector<std::string> DnsServers() override {
    std::vector<std::string> out;
    for (const auto& a : net::ReadSystemDnsConfig().nameservers) out.push_back(a.ToString());
    return out;
  }

 private:
  fs::path sys_root_;
};

std::mutex g_source_mutex;
// The slot is created on first use. Callers must hold g_source_mutex for as long as they use the
// returned reference.
std::shared_ptr<IpHelperSource>& SourceSlot() {
  static std::shared_ptr<IpHelperSource> slot;
  return slot;
}

// Reads one rtnetlink dump of the main table for `family`.
void DumpRoutes(int family, std::vector<RouteRecord>* out) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  // Failures are not reported: the caller just gets no routes of this family, or those read before
  // the failure.
  if (fd < 0) return;
  struct {
    nlmsghdr header;
    rtmsg message;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.message.rtm_family = static_cast<unsigned char>(family);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) < 0) {
    close(fd);
    return;
  }
  std::vector<char> buf(1 << 16);
  bool done = false;
  // A dump may span several reads, each holding several messages; only NLMSG_DONE or an error
  // message ends it.
  while (!done) {
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    int left = static_cast<int>(n);
    // NLMSG_OK spelled out: the macro compares the unsigned length with the
    // signed count, which must stay signed for NLMSG_NEXT to end the walk.
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data());
         left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
         h->nlmsg_len <= static_cast<unsigned>(left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (h->nlmsg_type != RTM_NEWROUTE) continue;
      auto* rt = static_cast<rtmsg*>(NLMSG_DATA(h));
      // This header field has only 8 bits. Tables with larger numbers are named by the RTA_TABLE
      // attribute, which replaces the value below.
      uint32_t table = rt->rtm_table;
      RouteRecord r;
      r.family = rt->rtm_family;
      r.prefix_length = rt->rtm_dst_len;
      unsigned char zero[16] = {};
      r.destination = AddressText(family, zero);
      r.gateway = r.destination;
      int attr_len = static_cast<int>(RTM_PAYLOAD(h));
      for (auto* a = RTM_RTA(rt); RTA_OK(a, attr_len); a = RTA_NEXT(a, attr_len)) {
        switch (a->rta_type) {
          case RTA_TABLE:
            table = *static_cast<uint32_t*>(RTA_DATA(a));
            break;
          case RTA_DST:
            r.destination = AddressText(family, RTA_DATA(a));
            break;
          case RTA_GATEWAY:
            r.gateway = AddressText(family, RTA_DATA(a));
            break;
          case RTA_OIF:
            r.index = *static_cast<uint32_t*>(RTA_DATA(a));
            break;
          case RTA_PRIORITY:
            r.metric = *static_cast<uint32_t*>(RTA_DATA(a));
            break;
        }
      }
      // Tested after the attributes because RTA_TABLE may have changed the table. Routes of other
      // tables, such as the local one, are dropped here.
      if (table == RT_TABLE_MAIN && r.family == family) out->push_back(std::move(r));
    }
  }
  close(fd);
}

}  // namespace

// Wi-Fi interfaces normally report the Ethernet hardware type, so the wireless flag decides
// between the two. Types without a match become IF_TYPE_OTHER.
uint32_t IfTypeFromArpHardware(uint32_t arphrd, bool wireless) {
  switch (arphrd) {
    case ARPHRD_ETHER:
      return wireless ? IF_TYPE_IEEE80211 : IF_TYPE_ETHERNET_CSMACD;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
      return IF_TYPE_IEEE80211;
    case ARPHRD_PPP:
      return IF_TYPE_PPP;
    case ARPHRD_LOOPBACK:
      return IF_TYPE_SOFTWARE_LOOPBACK;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case 823:  // ARPHRD_IP6GRE
    case ARPHRD_NONE:  // tun devices, WireGuard
      return IF_TYPE_TUNNEL;
    case ARPHRD_SLIP:
      return IF_TYPE_SLIP;
    case ARPHRD_ATM:
      return IF_TYPE_ATM;
    case ARPHRD_FDDI:
      return IF_TYPE_FDDI;
    case ARPHRD_IEEE802_TR:
      return IF_TYPE_ISO88025_TOKENRING;
    case ARPHRD_IEEE1394:
      return IF_TYPE_IEEE1394;
    default:
      return IF_TYPE_OTHER;
  }
}

// Takes the alias first, then the driver name, then the interface name, so the text is empty only
// if all three are.
std::string LinkFacts::Description() const {
  if (!alias.empty()) return alias;
  if (!driver.empty()) return driver;
  return name;
}

bool LinkFacts::CarriesTunnel() const {
  const uint32_t type = IfType();
  // The tun flag is needed besides the type because tap devices report themselves as Ethernet.
  return tun || type == IF_TYPE_TUNNEL || type == IF_TYPE_PPP;
}

std::vector<LinkFacts> ReadSysfsLinks(const fs::path& sys_root) {
  std::vector<LinkFacts> links;
  std::error_code ec;
  const fs::path class_dir = sys_root / "class" / "net";
  // A missing folder gives an empty list, and an error part way ends the walk with the links read
  // so far. The error_code forms keep both from throwing.
  for (fs::directory_iterator it(class_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path();
    LinkFacts link;
    link.name = dir.filename().string();
    link.index = ReadNumber(dir / "ifindex", 10);
    if (link.index == 0) continue;  // not a link directory
    link.alias = ReadLine(dir / "ifalias");
    link.arphrd = ReadNumber(dir / "type", 10);
    const uint32_t flags = ReadNumber(dir / "flags", 16);
    link.up = flags & IFF_UP;
    link.loopback = flags & IFF_LOOPBACK;
    link.mac = ParseMac(ReadLine(dir / "address"));
    std::error_code e;
    link.wireless = fs::exists(dir / "wireless", e) || fs::exists(dir / "phy80211", e);
    link.tun = fs::exists(dir / "tun_flags", e);
    // symlink_status looks at the link itself, so a device entry counts even when its target can't
    // be resolved.
    link.has_device = fs::exists(fs::symlink_status(dir / "device", e));
    if (link.has_device) {
      fs::path driver = fs::read_symlink(dir / "device" / "driver", e);
      // The last part of the link target is the driver's name: ".../drivers/e1000e" gives
      // "e1000e".
      if (!e) link.driver = driver.filename().string();
    }
    if (fs::is_symlink(fs::symlink_status(dir, e))) {
      // Entries of class/net are normally links into the device tree, where software interfaces
      // live under devices/virtual. An entry that is a plain folder keeps the default.
      link.is_virtual = fs::read_symlink(dir, e).generic_string().find("devices/virtual/") !=
                        std::string::npos;
    }
    links.push_back(std::move(link));
  }
  return links;
}

// Works on its own copy of the list. Sorting by index gives callers a steady order, since a
// directory walk promises none.
std::vector<LinkFacts> AdapterLinks(std::vector<LinkFacts> links) {
  std::erase_if(links, [](const LinkFacts& l) {
    return l.loopback || l.arphrd == ARPHRD_LOOPBACK;
  });
  std::sort(links.begin(), links.end(),
            [](const LinkFacts& a, const LinkFacts& b) { return a.index < b.index; });
  return links;
}

std::vector<LinkAddress> ReadKernelAddresses() {
  std::vector<LinkAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    // getifaddrs also lists interfaces without an address, whose ifa_addr is null, and other
    // families; only IPv4 is kept.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    LinkAddress a;
    // An interface that has vanished meanwhile gives 0, an index ReadSysfsLinks never hands out,
    // so the address joins none of its links.
    a.index = if_nametoindex(i->ifa_name);
    a.address = AddressText(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
    if (i->ifa_netmask)
      a.netmask =
          AddressText(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr);
    out.push_back(std::move(a));
  }
  // The addresses were copied out as text, so nothing in the result points into the freed list.
  freeifaddrs(list);
  return out;
}

std::vector<RouteRecord> ReadKernelRoutes() {
  std::vector<RouteRecord> routes;
  DumpRoutes(AF_INET, &routes);
  DumpRoutes(AF_INET6, &routes);
  return routes;
}

std::shared_ptr<IpHelperSource> MakeSystemIpHelperSource(fs::path sys_root) {
  return std::make_shared<SystemSource>(std::move(sys_root));
}

// Passing null brings the system source back at the next GetIpHelperSource. Callers still holding
// the old source keep it alive until they finish.
void SetIpHelperSourceForTesting(std::shared_ptr<IpHelperSource> source) {
  std::lock_guard<std::mutex> lock(g_source_mutex);
  SourceSlot() = std::move(source);
}

std::shared_ptr<IpHelperSource> GetIpHelperSource() {
  std::lock_guard<std::mutex> lock(g_source_mutex);
  // Checked and filled under the lock, so threads that arrive together share one source.
  if (!SourceSlot()) SourceSlot() = MakeSystemIpHelperSource();
  return SourceSlot();
}

std::vector<IpAdapterInfo> BuildAdaptersInfo(IpHelperSource& source) {
  std::vector<LinkFacts> links = AdapterLinks(source.Links());
  std::vector<LinkAddress> addresses = source.Addresses();
  std::vector<RouteRecord> routes = source.Routes();
  std::vector<IpAdapterInfo> out;
  for (const LinkFacts& link : links) {
    IpAdapterInfo info;
    info.index = link.index;
    info.adapter_name = link.name;
    info.description = link.Description();
    info.type = link.IfType();
    info.address = link.mac;
    for (const LinkAddress& a : addresses) {
      if (a.index != link.index) continue;
      // Addresses and masks are added in pairs; entry n of one list belongs to entry n of the
      // other.
      info.ip_addresses.push_back(a.address);
      info.ip_masks.push_back(a.netmask);
    }
    if (info.ip_addresses.empty()) {
      // An adapter without IPv4 still gets one zero entry in each list, so callers can read the
      // first without checking for empty.
      info.ip_addresses = {"0.0.0.0"};
      info.ip_masks = {"0.0.0.0"};
    }
    for (const RouteRecord& r : routes) {
      if (r.family == AF_INET && r.prefix_length == 0 && r.index == link.index &&
          r.gateway != "0.0.0.0")
        info.gateways.push_back(r.gateway);
    }
    if (info.gateways.empty()) info.gateways = {"0.0.0.0"};
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<IpAdapterAddresses> BuildAdaptersAddresses(IpHelperSource& source) {
  std::vector<LinkFacts> links = AdapterLinks(source.Links());
  std::vector<LinkAddress> addresses = source.Addresses();
  std::vector<std::string> dns;
  bool dns_read = false;
  std::vector<IpAdapterAddresses> out;
  for (const LinkFacts& link : links) {
    IpAdapterAddresses entry;
    entry.index = link.index;
    entry.adapter_name = link.name;
    entry.description = link.Description();
    entry.if_type = link.IfType();
    entry.up = link.up;
    const bool has_ipv4 = std::any_of(addresses.begin(), addresses.end(),
                                      [&](const LinkAddress& a) { return a.index == link.index; });
    if (link.up && has_ipv4) {
      // The server list is read at most once, and only if some link is up and has IPv4. It is
      // system-wide, so each such link gets the same servers.
      if (!dns_read) {
        dns = source.DnsServers();
        dns_read = true;
      }
      entry.dns_servers = dns;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

DWORD GetAdaptersInfo(std::vector<IpAdapterInfo>* adapters) {
  if (!adapters) return ERROR_INVALID_PARAMETER;
  *adapters = BuildAdaptersInfo(*GetIpHelperSource());
  // With no adapters the result is ERROR_NO_DATA, and the caller's vector has been emptied too.
  return adapters->empty() ? ERROR_NO_DATA : ERROR_SUCCESS;
}

DWORD GetAdaptersAddresses(std::vector<IpAdapterAddresses>* adapters) {
  if (!adapters) return ERROR_INVALID_PARAMETER;
  *adapters = BuildAdaptersAddresses(*GetIpHelperSource());
  return adapters->empty() ? ERROR_NO_DATA : ERROR_SUCCESS;
}

DWORD GetIpForwardTable(std::vector<IpForwardRow>* rows) {
  if (!rows) return ERROR_INVALID_PARAMETER;
  rows->clear();
  // Routes returns its own vector, so the loop does not need the source to stay alive.
  for (const RouteRecord& r : GetIpHelperSource()->Routes()) {
    if (r.family != AF_INET) continue;
    rows->push_back({r.destination, PrefixToNetmask(r.prefix_length), r.gateway, r.index,
                     r.metric});
  }
  // An empty table is still a success, unlike an empty list in GetAdaptersInfo.
  return ERROR_SUCCESS;
}

DWORD GetIpForwardTable2(std::vector<IpForwardRow2>* rows) {
  if (!rows) return ERROR_INVALID_PARAMETER;
  rows->clear();
  for (const RouteRecord& r : GetIpHelperSource()->Routes()) {
    if (r.family != AF_INET6) continue;
    // IPv6 rows carry the prefix length as a number, where the IPv4 table turns it into a netmask
    // text.
    rows->push_back({r.destination, r.prefix_length, r.gateway, r.index, r.metric});
  }
  return ERROR_SUCCESS;
}

}  // namespace win
