/*
 * Turns ping and traceroute requests and results into JSON and back. Writing works from the outer
 * record inwards, and the number in a result's "type" decides which payload goes with the common
 * members. Reading is lenient: a member that is missing or of the wrong kind leaves its field as
 * it was, and list entries that are not objects are dropped. The result reader can also start from
 * an existing record, so a partial message updates it instead of replacing it.
 */
#include "curavel/ui/page/network_diagnosis/netlink_records.h"

#include "plugins/common/record_reader.h"

namespace curavel {

using nlohmann::json;
using record_reader::lenient::Member;

namespace {

json IpInfoJson(const IpInfo& v) {
  json j;
  zel::plugin::vespin_detector::IpInfoToJson(j, v);
  return j;
}

void ReadIpInfo(const json& object, const char* key, IpInfo* out) {
  // Leaves *out untouched when the key is missing or holds something other than an object.
  auto it = object.find(key);
  if (it != object.end() && it->is_object()) *out = zel::plugin::vespin_detector::IpInfoFromJson(*it);
}

// "type" and "taskid" take any number, a fraction cut.
template <typename T>
void Integer(const json& object, const char* key, T* field) {
  auto it = object.find(key);
  if (it == object.end()) return;
  // Read into a temporary, so a value that is no number cannot disturb the field: 12.7 gives 12,
  // while "x" keeps what was there.
  T value{};
  if (record_reader::lenient::Number(*it, &value)) *field = value;
}

}  // namespace

json NetlinkDetectParamsToJson(const NetlinkDetectParams& v) {
  return {{"ip", v.ip}, {"maxttl", v.maxttl}, {"nums", v.nums}, {"port", v.port}, {"ttl", v.ttl}, {"type", v.type}};
}

json NetlinkDetectRequestToJson(const NetlinkDetectRequest& v) {
  return {{"params", NetlinkDetectParamsToJson(v.params)}, {"type", v.type}};
}

json PingProbeInfoToJson(const PingProbeInfo& v) {
  return {{"errmsg", v.errmsg}, {"error_code", v.error_code}, {"failed_reason", v.failed_reason},
          {"ip", v.ip},         {"ipinfo", IpInfoJson(v.ipinfo)}, {"is_success", v.is_success},
          {"key", v.key},       {"rtt", v.rtt},                  {"ttl", v.ttl}};
}

json PingSummaryInfoToJson(const PingSummaryInfo& v) {
  return {{"avg_rtt", v.avg_rtt},
          {"max_rtt", v.max_rtt},
          {"min_rtt", v.min_rtt},
          {"recv_packet", v.recv_packet},
          {"send_packet", v.send_packet}};
}

json RouteProbeInfoListToJson(const std::vector<RouteProbeInfo>& v) {
  // Starts as an explicit array, so an empty route is written as [] and not as null.
  json list = json::array();
  for (const RouteProbeInfo& p : v) list.push_back({{"ip", p.ip}, {"ipinfo", IpInfoJson(p.ipinfo)}, {"rtt", p.rtt}});
  return list;
}

json TracerouteHopInfoToJson(const TracerouteHopInfo& v) {
  return {{"ipinfo", IpInfoJson(v.ipinfo)}, {"route", RouteProbeInfoListToJson(v.route)}, {"ttl", v.ttl}};
}

json NetlinkDetectResultToJson(const NetlinkDetectResult& v) {
  json j = {{"desc", v.desc}, {"finished", v.finished}, {"taskid", v.taskid}, {"type", v.type}};
  // A ping always carries both "info" and "data", filled or not; a traceroute carries only "data";
  // another type, such as 7, gets the four common members alone.
  if (v.type == kNetlinkPing) {
    j["info"] = PingSummaryInfoToJson(v.summary);
    j["data"] = PingProbeInfoToJson(v.probe);
  } else if (v.type == kNetlinkTraceroute) {
    j["data"] = TracerouteHopInfoToJson(v.hop);
  }
  return j;
}

PingProbeInfo PingProbeInfoFromJson(const json& j) {
  PingProbeInfo v;
  if (!j.is_object()) return v;
  Member(j, "is_success", &v.is_success);
  Member(j, "ip", &v.ip);
  ReadIpInfo(j, "ipinfo", &v.ipinfo);
  Member(j, "key", &v.key);
  Member(j, "rtt", &v.rtt);
  Member(j, "ttl", &v.ttl);
  Member(j, "error_code", &v.error_code);
  Member(j, "errmsg", &v.errmsg);
  Member(j, "failed_reason", &v.failed_reason);
  return v;
}

PingSummaryInfo PingSummaryInfoFromJson(const json& j) {
  PingSummaryInfo v;
  if (!j.is_object()) return v;
  // The times come from a number of any kind.
  Member(j, "avg_rtt", &v.avg_rtt);
  Member(j, "max_rtt", &v.max_rtt);
  Member(j, "min_rtt", &v.min_rtt);
  Member(j, "send_packet", &v.send_packet);
  Member(j, "recv_packet", &v.recv_packet);
  return v;
}

RouteProbeInfo RouteProbeInfoFromJson(const json& j) {
  RouteProbeInfo v;
  if (!j.is_object()) return v;
  Member(j, "ip", &v.ip);
  Member(j, "rtt", &v.rtt);
  ReadIpInfo(j, "ipinfo", &v.ipinfo);
  return v;
}

TracerouteHopInfo TracerouteHopInfoFromJson(const json& j) {
  TracerouteHopInfo v;
  if (!j.is_object()) return v;
  if (auto it = j.find("route"); it != j.end() && it->is_array()) {
    for (const json& probe : *it) {
      // An entry that is not an object is left out: [{...}, 7, {...}] gives two probes, in their
      // order.
      if (probe.is_object()) v.route.push_back(RouteProbeInfoFromJson(probe));
    }
  }
  ReadIpInfo(j, "ipinfo", &v.ipinfo);
  Member(j, "ttl", &v.ttl);
  return v;
}

NetlinkDetectResult NetlinkDetectResultFromJson(const json& j, NetlinkDetectResult base) {
  // A message that is not an object gives a default record, not the base.
  if (!j.is_object()) return {};
  NetlinkDetectResult v = std::move(base);
  Member(j, "desc", &v.desc);
  // Has to be read before the branches below, which choose the payload by it. Without a "type" the
  // base's own type chooses.
  Integer(j, "type", &v.type);
  Integer(j, "taskid", &v.taskid);
  Member(j, "finished", &v.finished);
  if (v.type == kNetlinkPing) {
    // A missing "info" keeps the base's summary; one that is present replaces it whole, so members
    // it lacks fall back to defaults.
    if (auto it = j.find("info"); it != j.end()) v.summary = PingSummaryInfoFromJson(*it);
    if (auto it = j.find("data"); it != j.end()) v.probe = PingProbeInfoFromJson(*it);
  } else if (v.type == kNetlinkTraceroute) {
    if (auto it = j.find("data"); it != j.end()) v.hop = TracerouteHopInfoFromJson(*it);
  }
  return v;
}

std::vector<NetlinkDetectResult> NetlinkDetectResultListFromJson(const json& j) {
  std::vector<NetlinkDetectResult> list;
  if (!j.is_array()) return list;
  for (const json& item : j) {
    if (item.is_object()) list.push_back(NetlinkDetectResultFromJson(item));
  }
  return list;
}

}  // namespace curavel
