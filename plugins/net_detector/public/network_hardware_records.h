// What the network-hardware task finds about adapters and reachability, and
// its JSON form: the task's reply and part of the stored diagnosis result.
#ifndef PLUGINS_NET_DETECTOR_PUBLIC_NETWORK_HARDWARE_RECORDS_H_
#define PLUGINS_NET_DETECTOR_PUBLIC_NETWORK_HARDWARE_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/common/record_options.h"

namespace zel::plugin::network_hardware {

struct NetworkAdapterInfo {
  uint32_t if_index = 0;
  std::string name;
  std::string description;
  std::string type;
  std::vector<std::string> ipv4_address;
  std::vector<std::string> ipv6_address;
  std::string prefered_ipv4;
  std::string prefered_ipv6;
  int32_t wifi_signal_strength = -1;  // 0..100; -1 no Wi-Fi or unknown
  uint64_t rx_link_speed_Bps = 0;     // "link_speed" in JSON
  uint64_t tx_link_speed_Bps = 0;
  std::vector<std::string> gateways;
  bool operator==(const NetworkAdapterInfo&) const = default;
};

struct NetworkHardwareStatus {
  int32_t network_driver_state = 0;
  bool ipv4_available = false;  // "connect_state" in JSON
  bool ipv6_available = false;
  // An echo that should have checked a flag could not be sent, as this
  // machine lets only administrators send ICMP; the flag is the report's.
  // In "connect_state" as "icmp_needs_admin", written only when set.
  bool icmp_needs_admin = false;
  std::vector<NetworkAdapterInfo> default_adapter_info;  // empty or one
  bool dns_available = false;  // "probe_result" in JSON
  bool http_available = false;
  bool operator==(const NetworkHardwareStatus&) const = default;
};

// Writers: every key, defaults included (but "icmp_needs_admin").
void NetworkAdapterInfoToJson(nlohmann::json& j, const NetworkAdapterInfo& v);
void NetworkHardwareStatusToJson(nlohmann::json& j, const NetworkHardwareStatus& v);
void to_json(nlohmann::json& j, const NetworkAdapterInfo& v);
void to_json(nlohmann::json& j, const NetworkHardwareStatus& v);

// Readers: never fail. A missing key or one of the wrong kind (null
// included) keeps the default; a non-object gives the default record.
NetworkAdapterInfo NetworkAdapterInfoFromJson(const nlohmann::json& j);
NetworkHardwareStatus NetworkHardwareStatusFromJson(const nlohmann::json& j);
bool ReadFields(const nlohmann::json& j, NetworkAdapterInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, NetworkHardwareStatus* out, const record_fields::Options& options);

// The task's reply text (compact JSON) and back; nullopt when the text is
// not a JSON object.
std::string WriteNetworkHardwareStatus(const NetworkHardwareStatus& v);
std::optional<NetworkHardwareStatus> ParseNetworkHardwareStatus(std::string_view text);

}  // namespace zel::plugin::network_hardware

#endif  // PLUGINS_NET_DETECTOR_PUBLIC_NETWORK_HARDWARE_RECORDS_H_
