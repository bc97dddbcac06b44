/*
 * Gathers the facts behind the hardware status from kernel tables under the given proc and sys
 * roots, from the IP helper source, and from live ICMP and HTTP checks. The table readers join
 * links, addresses and routes by interface index and leave out links that are not up and running.
 * Each query reads its tables anew and keeps nothing between calls, so two queries may see
 * different states. Missing or malformed input leads to an empty, negative or "unreadable" result
 * instead of an error for the caller.
 */
#include "plugins/net_detector/network_hardware_detect/network_probes.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <tuple>
#include <cerrno>
#include <climits>
#include <optional>
#include <sstream>

#include "base/logging.h"
#include "base/outside_file.h"
#include "net/curl_core.h"
#include "net/gurl.h"
#include "net/host_resolver.h"
#include "net/proxy.h"
#include "win/icmp.h"
#include "win/icmp6.h"

namespace zel::plugin::network_hardware {

namespace {

namespace fs = std::filesystem;

constexpr char kPingData[] = "PingData";  // 8 characters and the zero: 9 bytes
constexpr uint16_t kPingDataSize = sizeof(kPingData);
constexpr win::DWORD kPingTimeoutMs = 1000;
// The limit for connecting, not for the whole request.
constexpr long kHttpStepTimeoutMs = 1000;

// IFA_F_* of <proc>/net/if_inet6.
constexpr unsigned kIfaOptimistic = 0x04;
constexpr unsigned kIfaDadFailed = 0x08;
constexpr unsigned kIfaDeprecated = 0x20;
constexpr unsigned kIfaTentative = 0x40;
// A value of the scope column, not a flag. Global addresses have scope 0 there.
constexpr unsigned kScopeLink = 0x20;

// An unreadable file gives nullopt, while an empty one gives an empty string.
std::optional<std::string> ReadText(const fs::path& path) {
  // The proc and sys tables read here report size 0 and hold a few lines.
  base::OutsideFileContent content = base::ReadOutsideFile(path, {.max_size = 16 << 20, .follow_links = true});
  if (!content.ok()) return std::nullopt;
  return std::move(content.data);
}

// A missing file and an empty first line look the same to the caller. Without a newline find gives
// npos, and substr then takes the whole text.
std::string FirstLine(const fs::path& path) {
  std::optional<std::string> text = ReadText(path);
  if (!text) return std::string();
  return text->substr(0, text->find('\n'));
}

// A source given with the roots comes before the process-wide one, which is how a test puts in its
// own.
std::shared_ptr<win::IpHelperSource> SourceOf(const ProbeRoots& roots) {
  return roots.source ? roots.source : win::GetIpHelperSource();
}

// IFF_UP and IFF_RUNNING; the kernel's IFF_RUNNING is an operational state
// of "up" or "unknown".
bool IsUpAndRunning(const ProbeRoots& roots, const win::LinkFacts& link) {
  // The administrative state is checked first. An operstate file that cannot be read gives an
  // empty string and so counts as not running. Loopback reports "unknown", which is why that is
  // accepted.
  if (!link.up) return false;
  std::string state = FirstLine(roots.sys / "class" / "net" / link.name / "operstate");
  return state == "up" || state == "unknown";
}

// Callers go through the links by rising index, whatever order the source gives.
std::vector<win::LinkFacts> SortedLinks(const ProbeRoots& roots) {
  std::vector<win::LinkFacts> links = SourceOf(roots)->Links();
  std::stable_sort(links.begin(), links.end(),
                   [](const win::LinkFacts& a, const win::LinkFacts& b) { return a.index < b.index; });
  return links;
}

struct Ipv6Address {
  uint32_t index = 0;
  std::string text;  // link-local ones with "%<index>"
  unsigned scope = 0;
  unsigned flags = 0;

  // Stricter than Usable: a deprecated or optimistic address may still be used but is not
  // preferred. Flags 0x20 are usable and not preferred; 0x40 is neither.
  bool Preferred() const {
    return (flags & (kIfaTentative | kIfaDeprecated | kIfaOptimistic | kIfaDadFailed)) == 0;
  }
  bool Usable() const { return (flags & (kIfaTentative | kIfaDadFailed)) == 0; }
};

// <proc>/net/if_inet6: address, index, prefix length, scope, flags, name.
std::vector<Ipv6Address> ReadIpv6Addresses(const ProbeRoots& roots) {
  std::vector<Ipv6Address> out;
  std::optional<std::string> text = ReadText(roots.proc / "net" / "if_inet6");
  if (!text) return out;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string hex, index, prefix, scope, flags, name;
    // A line with a missing field or an address that is not 32 digits long is skipped, and the
    // rest of the table is still read.
    if (!(fields >> hex >> index >> prefix >> scope >> flags >> name) || hex.size() != 32) continue;
    in6_addr address{};
    bool ok = true;
    // Two digits make one byte, so "fe80..." gives 0xfe and then 0x80. strtoul stops at a
    // character that is not a hex digit, and end then does not point at the final zero, which
    // drops the line.
    for (int i = 0; i < 16 && ok; ++i) {
      char* end = nullptr;
      std::string byte = hex.substr(static_cast<size_t>(i) * 2, 2);
      address.s6_addr[i] = static_cast<uint8_t>(std::strtoul(byte.c_str(), &end, 16));
      ok = end && *end == '\0';
    }
    if (!ok) continue;
    char buffer[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, &address, buffer, sizeof(buffer))) continue;
    Ipv6Address a;
    // This table writes its numbers in hexadecimal: index "0a" is interface 10.
    a.index = static_cast<uint32_t>(std::strtoul(index.c_str(), nullptr, 16));
    a.scope = static_cast<unsigned>(std::strtoul(scope.c_str(), nullptr, 16));
    a.flags = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
    a.text = buffer;
    // As WSAAddressToString writes a scoped address.
    if (a.scope == kScopeLink) a.text += "%" + std::to_string(a.index);
    out.push_back(std::move(a));
  }
  return out;
}

bool IsLinkLocalIpv4(const std::string& text) { return text.rfind("169.254.", 0) == 0; }

// These are the ways in which a route says that it has no next hop.
bool IsUnspecifiedGateway(const std::string& gateway) {
  return gateway.empty() || gateway == "0.0.0.0" || gateway == "::";
}

}  // namespace

// The numbers are the registered interface types, as link.IfType() gives them. A number not listed
// gives "Other".
std::string GetInterfaceTypeName(uint32_t if_type) {
  switch (if_type) {
    case 6: return "Ethernet";
    case 23: return "PPP";
    case 24: return "Loopback";
    case 37: return "ATM";
    case 53: return "Proprietary Virtual";
    case 71: return "Wi-Fi";
    case 131: return "Tunnel";
    case 135: return "VLAN";
    case 144: return "IEEE 1394";
    case 237: return "WiMAX";
    case 243: return "WWANPP";
    case 244: return "WWANPP2";
    case 259: return "IEEE 802.15.4";
    default: return "Other";
  }
}

// A family is reported when at least one running link other than loopback has both a usable
// address and a route of that family. Address and route must be on the same link.
Connectivity QueryConnectivity(const ProbeRoots& roots) {
  auto source = SourceOf(roots);
  std::vector<win::RouteRecord> routes = source->Routes();
  // Any route counts, a plain subnet route too, so a true result does not promise a way out of the
  // local network.
  auto has_route = [&](int family, uint32_t index) {
    return std::any_of(routes.begin(), routes.end(),
                       [&](const win::RouteRecord& r) { return r.family == family && r.index == index; });
  };
  std::vector<win::LinkAddress> v4 = source->Addresses();
  std::vector<Ipv6Address> v6 = ReadIpv6Addresses(roots);
  Connectivity result;
  for (const win::LinkFacts& link : SortedLinks(roots)) {
    // Loopback would otherwise count as a connected link.
    if (link.loopback || !IsUpAndRunning(roots, link)) continue;
    bool v4_address = std::any_of(v4.begin(), v4.end(), [&](const win::LinkAddress& a) {
      return a.index == link.index && !IsLinkLocalIpv4(a.address);
    });
    bool v6_address = std::any_of(v6.begin(), v6.end(), [&](const Ipv6Address& a) {
      // Scope 0 leaves out link-local addresses, which IPv6 links commonly have even without a
      // network.
      return a.index == link.index && a.scope == 0 && a.Usable();
    });
    // Or-ed over the links, so one good link is enough and a later one cannot undo it.
    result.ipv4 |= v4_address && has_route(AF_INET, link.index);
    result.ipv6 |= v6_address && has_route(AF_INET6, link.index);
  }
  return result;
}

// Unlike QueryConnectivity this keeps loopback, and it lists link-local addresses as well. Links
// that are not running get no entry, so callers must expect an index to be missing.
AdapterTable CollectAdapters(const ProbeRoots& roots) {
  auto source = SourceOf(roots);
  std::vector<win::LinkAddress> v4 = source->Addresses();
  std::vector<Ipv6Address> v6 = ReadIpv6Addresses(roots);
  std::vector<win::RouteRecord> routes = source->Routes();
  AdapterTable table;
  for (const win::LinkFacts& link : SortedLinks(roots)) {
    if (!IsUpAndRunning(roots, link)) continue;
    NetworkAdapterInfo info;
    info.if_index = link.index;
    info.name = link.name;
    info.description = link.Description();
    uint32_t if_type = link.IfType();
    info.type = GetInterfaceTypeName(if_type);
    // Other link types keep the default signal value of the record.
    if (if_type == win::IF_TYPE_IEEE80211) info.wifi_signal_strength = QueryWifiSignalQuality(roots, link.name);
    for (const win::LinkAddress& a : v4) {
      if (a.index != link.index) continue;
      info.ipv4_address.push_back(a.address);
      // Each address replaces the one before, so the last one listed for the link stays.
      info.prefered_ipv4 = a.address;  // IPv4 addresses carry no DAD state here
    }
    for (const Ipv6Address& a : v6) {
      if (a.index != link.index) continue;
      info.ipv6_address.push_back(a.text);
      // Deprecated or tentative addresses are listed above but not taken here. The field stays
      // empty if no address is preferred.
      if (a.Preferred()) info.prefered_ipv6 = a.text;
    }
    std::tie(info.rx_link_speed_Bps, info.tx_link_speed_Bps) = QueryLinkSpeeds(roots, link.name);
    for (const win::RouteRecord& r : routes) {
      // Prefix length 0 marks a default route. One that goes straight onto the link has no gateway
      // and adds nothing.
      if (r.prefix_length == 0 && r.index == link.index && !IsUnspecifiedGateway(r.gateway))
        info.gateways.push_back(r.gateway);
    }
    table[link.index] = std::move(info);
  }
  return table;
}

// Gives 0 to 100, or -1 when the table, the interface or a numeric level is missing.
int32_t QueryWifiSignalQuality(const ProbeRoots& roots, const std::string& ifname) {
  std::optional<std::string> text = ReadText(roots.proc / "net" / "wireless");
  if (!text) return -1;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t colon = line.find(':');
    // The heading lines have no colon and are passed over here.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Names are padded with spaces on the left, which would make the comparison fail.
    name.erase(0, name.find_first_not_of(' '));
    if (name != ifname) continue;
    // status, link quality, level (dBm), noise, ...
    std::istringstream fields(line.substr(colon + 1));
    std::string status, link, level;
    if (!(fields >> status >> link >> level)) return -1;
    char* end = nullptr;
    // strtod stops at a trailing dot, so a level written as "-60." is read as -60.
    double dbm = std::strtod(level.c_str(), &end);
    if (end == level.c_str()) return -1;
    // Maps -100 dBm to 0 and -50 dBm to 100 in a straight line, so -60 gives 2 * 40 = 80. Values
    // outside are clamped.
    return static_cast<int32_t>(std::clamp(2.0 * (dbm + 100.0), 0.0, 100.0));
  }
  return -1;
}

std::pair<uint64_t, uint64_t> QueryLinkSpeeds(const ProbeRoots& roots, const std::string& ifname) {
  std::string text = FirstLine(roots.sys / "class" / "net" / ifname / "speed");
  char* end = nullptr;
  errno = 0;
  // An unreadable file comes here as an empty string, which converts nothing and is turned into 0
  // below.
  long long mbps = std::strtoll(text.c_str(), &end, 10);
  // Unknown speeds read as -1 or fail to read at all.
  if (text.empty() || end == text.c_str() || errno != 0 || mbps <= 0) return {0, 0};
  // The file gives megabits per second, so "1000" becomes 1000000000. It holds one number, which
  // is returned for both directions.
  uint64_t bps = static_cast<uint64_t>(mbps) * 1000000u;
  return {bps, bps};
}

// Returns the index of the running interface whose default route has the lowest metric, or 0 if
// there is none.
uint32_t FindDefaultRouteInterface(const ProbeRoots& roots) {
  auto source = SourceOf(roots);
  std::vector<win::RouteRecord> routes = source->Routes();
  std::unordered_map<uint32_t, bool> up;
  for (const win::LinkFacts& link : SortedLinks(roots)) up[link.index] = IsUpAndRunning(roots, link);
  // Starts at the highest value, so any lower metric beats it.
  uint32_t best_metric = UINT32_MAX;
  uint32_t result = 0;
  // The order of the families matters: IPv4 is searched first and wins a tie.
  for (int family : {AF_INET, AF_INET6}) {
    for (const win::RouteRecord& r : routes) {
      // Only a strictly lower metric replaces the choice. With 200 and then 100 in IPv4 and 100 in
      // IPv6, the IPv4 route with 100 stays.
      if (r.family != family || r.prefix_length != 0 || r.metric >= best_metric) continue;
      auto it = up.find(r.index);
      // Checked before best_metric changes, so a route over a link that is down cannot shut out a
      // worse one that works.
      if (it == up.end() || !it->second) continue;
      best_metric = r.metric;
      result = r.index;
    }
  }
  return result;
}

// Judges the network devices by rising interface index and stops at the first with a driver bound.
// If none has one, the state of the last device looked at is returned.
int32_t QueryNetworkDriverState(const ProbeRoots& roots) {
  const fs::path class_dir = roots.sys / "class" / "net";
  std::error_code ec;
  fs::directory_iterator it(class_dir, ec);
  if (ec) return kDriverClassUnreadable;
  struct Device {
    uint32_t index;
    fs::path link_dir;
  };
  std::vector<Device> devices;
  // An error while moving on ends the loop, and the devices found up to then are still judged.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path();
    std::error_code e;
    // Virtual links have no device entry and are left out. The status is that of the entry itself,
    // so a link whose target is gone still counts and is found unreadable later.
    if (!fs::exists(fs::symlink_status(dir / "device", e))) continue;
    // PCI devices name their class; a network controller is class 0x02.
    // Devices of other buses under class/net have no class file.
    std::error_code class_error;
    const fs::path class_file = dir / "device" / "class";
    if (fs::exists(class_file, class_error)) {
      std::string device_class = FirstLine(class_file);
      // A class such as 0x020000 passes, and other PCI classes are dropped. A class file that
      // reads empty keeps the device, so that the loop below can report it.
      if (!device_class.empty() && device_class.rfind("0x02", 0) != 0) continue;
    }
    // An ifindex that cannot be read gives 0 and sorts first.
    uint32_t index = static_cast<uint32_t>(std::strtoul(FirstLine(dir / "ifindex").c_str(), nullptr, 10));
    devices.push_back({index, dir});
  }
  std::sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) { return a.index < b.index; });
  int32_t state = kDriverNonePresent;
  for (const Device& device : devices) {
    std::error_code e;
    // Follows the link to the real device directory and fails if that no longer exists.
    fs::path target = fs::canonical(device.link_dir / "device", e);
    if (e) {
      state = kDriverStatusUnreadable;
      continue;
    }
    const fs::path class_file = target / "class";
    // The class file is there but gives nothing, so the state of the device cannot be told. A
    // device without such a file goes on to the driver check.
    if (fs::exists(class_file, e) && FirstLine(class_file).empty()) {
      state = kDriverStatusUnreadable;
      continue;
    }
    // A bound driver shows as a "driver" entry in the device directory.
    state = fs::exists(fs::symlink_status(target / "driver", e)) ? kDriverOk : kDriverNotBound;
    if (state == kDriverOk) break;
  }
  return state;
}

namespace {

// A handle that could not be made: refused (10013) means only
// administrators may send ICMP here.
EchoOutcome CreateFailure(const char* call) {
  // Taken before logging, so that nothing in between can replace the error.
  const win::DWORD error = win::GetLastError();
  LOG(ERROR) << call << " failed, err: " << error;
  return error == win::WSAEACCES ? EchoOutcome::kAdministratorsOnly : EchoOutcome::kNoReply;
}

// No reply covers a timeout as well as an echo that failed after the handle was made.
EchoOutcome Replied(win::DWORD replies) { return replies > 0 ? EchoOutcome::kReplied : EchoOutcome::kNoReply; }

}  // namespace

EchoOutcome PingIPv4(const std::string& address) {
  in_addr destination{};
  // Accepts numeric addresses only. A host name is not looked up but gives kNoReply without an
  // echo.
  if (inet_pton(AF_INET, address.c_str(), &destination) != 1) return EchoOutcome::kNoReply;
  std::unique_ptr<win::IcmpFile> file = win::IcmpFile::Create();
  if (!file) return CreateFailure("IcmpCreateFile");
  win::IcmpEchoReply reply;
  // s_addr is already in network byte order and is passed on as it is.
  return Replied(file->SendEcho(destination.s_addr, kPingData, kPingDataSize, {}, &reply, kPingTimeoutMs));
}

EchoOutcome PingIPv6(const std::string& address) {
  sockaddr_in6 destination{};
  destination.sin6_family = AF_INET6;
  // The same rule as for IPv4: text that is not a numeric address ends here, before a handle is
  // made.
  if (inet_pton(AF_INET6, address.c_str(), &destination.sin6_addr) != 1) return EchoOutcome::kNoReply;
  std::unique_ptr<win::Icmp6File> file = win::Icmp6File::Create();
  if (!file) return CreateFailure("Icmp6CreateFile");
  win::Icmp6EchoReply reply;
  return Replied(file->SendEcho2(destination, kPingData, kPingDataSize, &reply, kPingTimeoutMs));
}

namespace {

// Taking 0 of the bytes offered makes curl end the transfer with CURLE_WRITE_ERROR, which
// CheckHttpConnectivity accepts as an answer.
size_t DiscardBody(char*, size_t, size_t, void*) {
  // The head was enough: any status counts as an answer.
  return 0;
}

}  // namespace

// Reports in turn whether the name resolved and whether the server sent a status. For a direct
// connection the name is looked up here and its first address handed to curl; behind a proxy the
// target name is not looked up here.
HttpProbeResult CheckHttpConnectivity(const std::string& url) {
  HttpProbeResult result;
  net::GURL gurl(url);
  if (!gurl.is_valid() || !gurl.SchemeIsHTTPOrHTTPS() || gurl.host().empty()) {
    LOG(INFO) << "CheckHttpConnectivity failed. err: invalid url";
    // No lookup has failed for such a URL, so only the missing answer is reported.
    result.name_resolved = true;
    return result;
  }
  net::ProxyConfig proxy_config = net::ReadSystemProxyConfig();
  net::ProxyInfo proxy_info;
  proxy_config.proxy_rules.Apply(gurl, &proxy_info);
  std::optional<net::ProxyServer> proxy = proxy_info.proxy_server();
  // No proxy for this URL and an explicit "direct" entry are handled alike.
  bool direct = !proxy || proxy->is_direct();

  CURL* easy = curl_easy_init();
  if (!easy) return result;
  curl_slist* resolve = nullptr;
  std::string host = gurl.host();
  // An IPv6 literal stands in brackets in a URL, but the resolver needs it bare: "[::1]" becomes
  // "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (direct) {
    // As WinINet: the name first, without a time limit.
    net::HostResolverResult lookup = net::SystemHostResolverCall(host);
    if (lookup.endpoints.empty()) {
      LOG(INFO) << "CheckHttpConnectivity failed. err: 12007";
      curl_easy_cleanup(easy);
      return result;
    }
    std::string address = lookup.endpoints.front().ToStringWithoutPort();
    // In a resolve entry an IPv6 address needs brackets, as its colons would be mixed up with the
    // separators.
    if (address.find(':') != std::string::npos) address = "[" + address + "]";
    std::string entry = host + ":" + std::to_string(gurl.EffectiveIntPort()) + ":" + address;
    resolve = curl_slist_append(nullptr, entry.c_str());
  }
  // Holds after a successful lookup and, for now, for the proxy case; curl's result may take it
  // back below.
  result.name_resolved = true;
  // Comes before the options below, so that these have the last word.
  net::ApplySafeCurlDefaults(easy);
  net::SetCurlProxy(easy, direct ? "" : proxy->ToCurlProxy().c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "NetCheck");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kHttpStepTimeoutMs);
  // Sending and receiving stall for at most the same time.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Less than 1 byte per second for 1 second ends the transfer. This limits a stall, not the total
  // time.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 1L);
  // A redirect is an answer in itself, so its target is not visited.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &DiscardBody);
  if (resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
  CURLcode code = curl_easy_perform(easy);
  long status = 0;
  // Stays 0 if no response head arrived. It must be read before the handle is cleaned up.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  // The list has to last until the transfer is over. It is null behind a proxy, which curl
  // accepts.
  curl_slist_free_all(resolve);
  // A 404 with a body ends with status 404 and CURLE_WRITE_ERROR and counts as answered; one
  // without a body ends with CURLE_OK. A refused connection leaves status 0 and does not count.
  if (status > 0 && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) {
    result.answered = true;
    return result;
  }
  LOG(INFO) << "CheckHttpConnectivity failed. err: " << curl_easy_strerror(code);
  // Only these two errors are about names. Others, such as a refused connection or a timeout,
  // leave name_resolved true.
  if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST) result.name_resolved = false;
  return result;
}

}  // namespace zel::plugin::network_hardware
