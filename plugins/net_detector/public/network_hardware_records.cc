#include "plugins/net_detector/public/network_hardware_records.h"

#include "base/json_text.h"
#include "plugins/common/record_reader.h"

namespace zel::plugin::network_hardware {

using nlohmann::json;
using record_reader::lenient::Member;
using record_reader::lenient::Nested;

void NetworkAdapterInfoToJson(json& j, const NetworkAdapterInfo& v) {
  j = json{{"if_index", v.if_index},
           {"name", v.name},
           {"description", v.description},
           {"type", v.type},
           {"ipv4_address", v.ipv4_address},
           {"ipv6_address", v.ipv6_address},
           {"prefered_ipv4", v.prefered_ipv4},
           {"prefered_ipv6", v.prefered_ipv6},
           {"wifi_signal_strength", v.wifi_signal_strength},
           {"link_speed", {{"rx_link_speed_Bps", v.rx_link_speed_Bps},
                           {"tx_link_speed_Bps", v.tx_link_speed_Bps}}},
           {"gateways", v.gateways}};
}

void NetworkHardwareStatusToJson(json& j, const NetworkHardwareStatus& v) {
  json adapters = json::array();
  for (const auto& adapter : v.default_adapter_info) {
    json a;
    NetworkAdapterInfoToJson(a, adapter);
    adapters.push_back(std::move(a));
  }
  j = json{{"network_driver_state", v.network_driver_state},
           {"connect_state", {{"ipv4_available", v.ipv4_available}, {"ipv6_available", v.ipv6_available}}},
           {"default_adapter_info", std::move(adapters)},
           {"probe_result", {{"dns_available", v.dns_available}, {"http_available", v.http_available}}}};
}

void to_json(json& j, const NetworkAdapterInfo& v) { NetworkAdapterInfoToJson(j, v); }
void to_json(json& j, const NetworkHardwareStatus& v) { NetworkHardwareStatusToJson(j, v); }

void ReadLenient(const json& j, NetworkAdapterInfo* out) {
  NetworkAdapterInfo v;
  Member(j, "if_index", &v.if_index);
  Member(j, "name", &v.name);
  Member(j, "description", &v.description);
  Member(j, "type", &v.type);
  Member(j, "ipv4_address", &v.ipv4_address);
  Member(j, "ipv6_address", &v.ipv6_address);
  Member(j, "prefered_ipv4", &v.prefered_ipv4);
  Member(j, "prefered_ipv6", &v.prefered_ipv6);
  Member(j, "wifi_signal_strength", &v.wifi_signal_strength);
  const json& speed = Nested(j, "link_speed");
  Member(speed, "rx_link_speed_Bps", &v.rx_link_speed_Bps);
  Member(speed, "tx_link_speed_Bps", &v.tx_link_speed_Bps);
  Member(j, "gateways", &v.gateways);
  *out = std::move(v);
}

void ReadLenient(const json& j, NetworkHardwareStatus* out) {
  NetworkHardwareStatus v;
  Member(j, "network_driver_state", &v.network_driver_state);
  const json& connect = Nested(j, "connect_state");
  Member(connect, "ipv4_available", &v.ipv4_available);
  Member(connect, "ipv6_available", &v.ipv6_available);
  Member(j, "default_adapter_info", &v.default_adapter_info);
  const json& probe = Nested(j, "probe_result");
  Member(probe, "dns_available", &v.dns_available);
  Member(probe, "http_available", &v.http_available);
  *out = std::move(v);
}

NetworkAdapterInfo NetworkAdapterInfoFromJson(const json& j) {
  NetworkAdapterInfo v;
  ReadLenient(j, &v);
  return v;
}

NetworkHardwareStatus NetworkHardwareStatusFromJson(const json& j) {
  NetworkHardwareStatus v;
  ReadLenient(j, &v);
  return v;
}

std::string WriteNetworkHardwareStatus(const NetworkHardwareStatus& v) {
  json j;
  NetworkHardwareStatusToJson(j, v);
  return base::WriteJsonText(j);
}

std::optional<NetworkHardwareStatus> ParseNetworkHardwareStatus(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  if (!parsed.is_object()) return std::nullopt;
  return NetworkHardwareStatusFromJson(parsed);
}

}  // namespace zel::plugin::network_hardware
