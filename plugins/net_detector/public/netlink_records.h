// The ping and traceroute runs of the network detector ("netlink_detect"):
// the request and the records the detector answers and fires, which the
// network page also keeps as user data. Readers never fail: a missing member, or
// one of the wrong kind, keeps its default.
#ifndef PLUGINS_NET_DETECTOR_PUBLIC_NETLINK_RECORDS_H_
#define PLUGINS_NET_DETECTOR_PUBLIC_NETLINK_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/net_detector/public/network_detect_records.h"

namespace zel::plugin::vespin_detector {

enum NetlinkTaskType : uint8_t { kNetlinkPing = 0, kNetlinkTraceroute = 1 };
enum ProbeProtocol : uint8_t { kProbeIcmp = 0, kProbeTcp = 1 };

struct NetlinkDetectParams {
  std::string ip;
  int32_t port = 0;
  uint8_t type = kProbeIcmp;
  int32_t ttl = 128;
  int32_t nums = 0;
  int32_t maxttl = 64;
  bool operator==(const NetlinkDetectParams&) const = default;
};

struct NetlinkDetectRequest {
  uint8_t type = kNetlinkPing;
  NetlinkDetectParams params;
  bool operator==(const NetlinkDetectRequest&) const = default;
};

struct PingProbeInfo {
  bool is_success = false;
  std::string ip;
  IpInfo ipinfo;
  int32_t key = 0;
  int32_t rtt = 0;
  int32_t ttl = 0;
  int32_t error_code = 0;
  std::string errmsg;
  std::string failed_reason;
  bool operator==(const PingProbeInfo&) const = default;
};

struct PingSummaryInfo {
  double avg_rtt = 0;
  double max_rtt = 0;
  double min_rtt = 0;  // 2147483647: nothing answered
  int32_t send_packet = 0;
  int32_t recv_packet = 0;
  bool operator==(const PingSummaryInfo&) const = default;
};

struct RouteProbeInfo {
  std::string ip;   // empty for an unanswered probe
  std::string rtt;  // milliseconds as text, "*" when unanswered
  IpInfo ipinfo;
  bool operator==(const RouteProbeInfo&) const = default;
};

struct TracerouteHopInfo {
  std::vector<RouteProbeInfo> route;
  IpInfo ipinfo;
  int32_t ttl = 0;
  bool operator==(const TracerouteHopInfo&) const = default;
};

struct NetlinkDetectResult {
  PingProbeInfo probe;
  TracerouteHopInfo hop;
  std::string desc;
  uint8_t type = kNetlinkPing;
  int32_t taskid = 0;
  bool finished = false;
  PingSummaryInfo summary;
  bool operator==(const NetlinkDetectResult&) const = default;
};

nlohmann::json NetlinkDetectParamsToJson(const NetlinkDetectParams& v);
void to_json(nlohmann::json& j, const NetlinkDetectParams& v);
void to_json(nlohmann::json& j, const RouteProbeInfo& v);
bool ReadFields(const nlohmann::json& j, RouteProbeInfo* out, const record_fields::Options& options);
nlohmann::json NetlinkDetectRequestToJson(const NetlinkDetectRequest& v);
nlohmann::json PingProbeInfoToJson(const PingProbeInfo& v);
nlohmann::json PingSummaryInfoToJson(const PingSummaryInfo& v);
nlohmann::json RouteProbeInfoListToJson(const std::vector<RouteProbeInfo>& v);
nlohmann::json TracerouteHopInfoToJson(const TracerouteHopInfo& v);
// Type 0 carries "info" and "data" (the probe), type 1 "data" (the hop).
nlohmann::json NetlinkDetectResultToJson(const NetlinkDetectResult& v);

PingProbeInfo PingProbeInfoFromJson(const nlohmann::json& j);
PingSummaryInfo PingSummaryInfoFromJson(const nlohmann::json& j);
RouteProbeInfo RouteProbeInfoFromJson(const nlohmann::json& j);
TracerouteHopInfo TracerouteHopInfoFromJson(const nlohmann::json& j);
// Members absent or of the wrong kind leave `base`'s fields as they are; a
// value that is not an object gives the empty record.
NetlinkDetectResult NetlinkDetectResultFromJson(const nlohmann::json& j, NetlinkDetectResult base = {});
// The record of a JSON text, as NetlinkDetectResultFromJson reads the parsed
// text, without making the document (the detector sends one per hop or
// probe). False when the text is not JSON.
bool NetlinkDetectResultFromText(std::string_view text, NetlinkDetectResult* out);
// The elements of an array that are objects, each read as a record.
std::vector<NetlinkDetectResult> NetlinkDetectResultListFromJson(const nlohmann::json& j);

}  // namespace zel::plugin::vespin_detector

#endif  // PLUGINS_NET_DETECTOR_PUBLIC_NETLINK_RECORDS_H_
