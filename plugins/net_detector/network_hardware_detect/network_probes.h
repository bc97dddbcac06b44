// The system queries of the network hardware check: connectivity, the
// adapters that are up, the default route's interface, the state of the
// network adapter devices, ICMP echo and HTTP reachability. Each gives its
// "not available" value on failure.
#ifndef PLUGINS_NET_DETECTOR_NETWORK_HARDWARE_DETECT_NETWORK_PROBES_H_
#define PLUGINS_NET_DETECTOR_NETWORK_HARDWARE_DETECT_NETWORK_PROBES_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "plugins/net_detector/public/network_hardware_records.h"
#include "win/ip_helper.h"

namespace zel::plugin::network_hardware {

// Where the probes read from.
struct ProbeRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
  // Links, IPv4 addresses and routes; null: the IP helper's current source.
  std::shared_ptr<win::IpHelperSource> source;
};

using AdapterTable = std::unordered_map<uint32_t, NetworkAdapterInfo>;

struct Connectivity {
  bool ipv4 = false;
  bool ipv6 = false;
};

struct HttpProbeResult {
  bool name_resolved = false;
  bool answered = false;
};

// Driver states besides a device's problem number.
inline constexpr int32_t kDriverOk = 0;
inline constexpr int32_t kDriverNotBound = 28;  // CM_PROB_FAILED_INSTALL
inline constexpr int32_t kDriverStatusUnreadable = -3;
inline constexpr int32_t kDriverNonePresent = -2;
inline constexpr int32_t kDriverClassUnreadable = -1;

std::string GetInterfaceTypeName(uint32_t if_type);

Connectivity QueryConnectivity(const ProbeRoots& roots);
AdapterTable CollectAdapters(const ProbeRoots& roots);
// 2 × (dBm + 100), clamped to 0..100, from <proc>/net/wireless; -1 when the
// link is not listed.
int32_t QueryWifiSignalQuality(const ProbeRoots& roots, const std::string& ifname);
// <sys>/class/net/<name>/speed in bits per second; 0 and 0 when unknown.
std::pair<uint64_t, uint64_t> QueryLinkSpeeds(const ProbeRoots& roots, const std::string& ifname);
uint32_t FindDefaultRouteInterface(const ProbeRoots& roots);
int32_t QueryNetworkDriverState(const ProbeRoots& roots);
// An ICMP echo's outcome. kAdministratorsOnly: no ICMP socket could be made
// because this machine lets only administrators send ICMP (no raw socket for
// this process, and the ping group range leaves its groups out), so nothing
// is known about the network.
enum class EchoOutcome { kNoReply, kReplied, kAdministratorsOnly };
EchoOutcome PingIPv4(const std::string& address);
EchoOutcome PingIPv6(const std::string& address);
HttpProbeResult CheckHttpConnectivity(const std::string& url);

// The probes as the hardware check calls them, so its tests can script them.
class NetworkProbes {
 public:
  explicit NetworkProbes(ProbeRoots roots = {}) : roots_(std::move(roots)) {}
  virtual ~NetworkProbes() = default;

  virtual Connectivity QueryConnectivity() { return network_hardware::QueryConnectivity(roots_); }
  virtual AdapterTable CollectAdapters() { return network_hardware::CollectAdapters(roots_); }
  virtual uint32_t FindDefaultRouteInterface() { return network_hardware::FindDefaultRouteInterface(roots_); }
  virtual int32_t QueryNetworkDriverState() { return network_hardware::QueryNetworkDriverState(roots_); }
  virtual EchoOutcome PingIPv4(const std::string& address) { return network_hardware::PingIPv4(address); }
  virtual EchoOutcome PingIPv6(const std::string& address) { return network_hardware::PingIPv6(address); }
  virtual HttpProbeResult CheckHttpConnectivity(const std::string& url) {
    return network_hardware::CheckHttpConnectivity(url);
  }

 private:
  ProbeRoots roots_;
};

}  // namespace zel::plugin::network_hardware

#endif  // PLUGINS_NET_DETECTOR_NETWORK_HARDWARE_DETECT_NETWORK_PROBES_H_
