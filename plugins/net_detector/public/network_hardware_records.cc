/*
 * Maps the adapter and status records to and from JSON through tables whose entries pair a key
 * with a struct member and, for some, an enclosing object. Writing and reading walk the same
 * tables, so an entry added to one takes effect in both directions. The ICMP flag stands apart: it
 * is written by hand and read through a one-entry table of its own. The text functions at the end
 * add the step between a JSON value and a string.
 */
#include "plugins/net_detector/public/network_hardware_records.h"

#include "base/json_text.h"
#include "plugins/common/record_fields.h"

namespace zel::plugin::network_hardware {

using nlohmann::json;
using record_fields::Field;

namespace {

// A third argument puts the value inside a nested object, so both speeds share
// {"link_speed":{"rx_link_speed_Bps":0,"tx_link_speed_Bps":0}}, while the other entries sit at the
// top level. The keys, "prefered_" spelling included, are the stored format: a renamed key makes
// older data read as defaults.
const auto kAdapterFields = std::make_tuple(
    Field{"if_index", &NetworkAdapterInfo::if_index},
    Field{"name", &NetworkAdapterInfo::name},
    Field{"description", &NetworkAdapterInfo::description},
    Field{"type", &NetworkAdapterInfo::type},
    Field{"ipv4_address", &NetworkAdapterInfo::ipv4_address},
    Field{"ipv6_address", &NetworkAdapterInfo::ipv6_address},
    Field{"prefered_ipv4", &NetworkAdapterInfo::prefered_ipv4},
    Field{"prefered_ipv6", &NetworkAdapterInfo::prefered_ipv6},
    Field{"wifi_signal_strength", &NetworkAdapterInfo::wifi_signal_strength},
    Field{"rx_link_speed_Bps", &NetworkAdapterInfo::rx_link_speed_Bps, "link_speed"},
    Field{"tx_link_speed_Bps", &NetworkAdapterInfo::tx_link_speed_Bps, "link_speed"},
    Field{"gateways", &NetworkAdapterInfo::gateways});

const auto kStatusFields = std::make_tuple(
    Field{"network_driver_state", &NetworkHardwareStatus::network_driver_state},
    Field{"ipv4_available", &NetworkHardwareStatus::ipv4_available, "connect_state"},
    Field{"ipv6_available", &NetworkHardwareStatus::ipv6_available, "connect_state"},
    Field{"default_adapter_info",
                                                                  &NetworkHardwareStatus::default_adapter_info},
    Field{"dns_available", &NetworkHardwareStatus::dns_available, "probe_result"},
    Field{"http_available", &NetworkHardwareStatus::http_available, "probe_result"});

}  // namespace

void NetworkAdapterInfoToJson(json& j, const NetworkAdapterInfo& v) { record_fields::Write(j, v, kAdapterFields); }
constexpr const char* kIcmpNeedsAdmin = "icmp_needs_admin";
// Read beside the status's list, as it is written only when set.
const auto kIcmpFlagFields =
    std::make_tuple(Field{kIcmpNeedsAdmin, &NetworkHardwareStatus::icmp_needs_admin, "connect_state"});

// A set flag becomes a third key of "connect_state", beside the two address flags the table puts
// there.
void NetworkHardwareStatusToJson(json& j, const NetworkHardwareStatus& v) {
  record_fields::Write(j, v, kStatusFields);
  // Only when set, so that every other status keeps the bytes it had.
  if (v.icmp_needs_admin) j["connect_state"][kIcmpNeedsAdmin] = true;
}

// nlohmann finds these by argument-dependent lookup when a record is converted to a json value, so
// they must stay in the records' namespace.
void to_json(json& j, const NetworkAdapterInfo& v) { NetworkAdapterInfoToJson(j, v); }
void to_json(json& j, const NetworkHardwareStatus& v) { NetworkHardwareStatusToJson(j, v); }

bool ReadFields(const json& j, NetworkAdapterInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kAdapterFields, options);
}

// Both tables read the same object into the same record, and the flag's table is skipped if the
// first read returns false.
bool ReadFields(const json& j, NetworkHardwareStatus* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kStatusFields, options) && record_fields::Read(j, out, kIcmpFlagFields, options);
}

NetworkAdapterInfo NetworkAdapterInfoFromJson(const json& j) {
  return record_fields::FromJson<NetworkAdapterInfo>(j, record_fields::kSkipping);
}

NetworkHardwareStatus NetworkHardwareStatusFromJson(const json& j) {
  return record_fields::FromJson<NetworkHardwareStatus>(j, record_fields::kSkipping);
}

std::string WriteNetworkHardwareStatus(const NetworkHardwareStatus& v) {
  json j;
  NetworkHardwareStatusToJson(j, v);
  return base::WriteJsonText(j);
}

std::optional<NetworkHardwareStatus> ParseNetworkHardwareStatus(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  // The reader below would turn a non-object into a default record, so this test is what lets a
  // caller tell a bad reply from an empty one: "[1]" gives nullopt, "{}" a default status.
  if (!parsed.is_object()) return std::nullopt;
  return NetworkHardwareStatusFromJson(parsed);
}

}  // namespace zel::plugin::network_hardware
