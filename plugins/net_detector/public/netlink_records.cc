#include "plugins/net_detector/public/netlink_records.h"

#include "plugins/common/plain_json_reader.h"
#include "plugins/common/record_reader.h"

namespace zel::plugin::vespin_detector {

using nlohmann::json;
using record_reader::lenient::Member;
using record_reader::lenient::Take;
using record_reader::lenient::TakeCode;

namespace {

json IpInfoJson(const IpInfo& v) {
  json j;
  IpInfoToJson(j, v);
  return j;
}

void ReadIpInfo(const json& object, const char* key, IpInfo* out) {
  auto it = object.find(key);
  if (it != object.end() && it->is_object()) *out = IpInfoFromJson(*it);
}

// "type" and "taskid" take any number, a fraction cut.
template <typename T>
void Integer(const json& object, const char* key, T* field) {
  auto it = object.find(key);
  if (it == object.end()) return;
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
  json list = json::array();
  for (const RouteProbeInfo& p : v) list.push_back({{"ip", p.ip}, {"ipinfo", IpInfoJson(p.ipinfo)}, {"rtt", p.rtt}});
  return list;
}

json TracerouteHopInfoToJson(const TracerouteHopInfo& v) {
  return {{"ipinfo", IpInfoJson(v.ipinfo)}, {"route", RouteProbeInfoListToJson(v.route)}, {"ttl", v.ttl}};
}

json NetlinkDetectResultToJson(const NetlinkDetectResult& v) {
  json j = {{"desc", v.desc}, {"finished", v.finished}, {"taskid", v.taskid}, {"type", v.type}};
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
      if (probe.is_object()) v.route.push_back(RouteProbeInfoFromJson(probe));
    }
  }
  ReadIpInfo(j, "ipinfo", &v.ipinfo);
  Member(j, "ttl", &v.ttl);
  return v;
}

NetlinkDetectResult NetlinkDetectResultFromJson(const json& j, NetlinkDetectResult base) {
  if (!j.is_object()) return {};
  NetlinkDetectResult v = std::move(base);
  Member(j, "desc", &v.desc);
  Integer(j, "type", &v.type);
  Integer(j, "taskid", &v.taskid);
  Member(j, "finished", &v.finished);
  if (v.type == kNetlinkPing) {
    if (auto it = j.find("info"); it != j.end()) v.summary = PingSummaryInfoFromJson(*it);
    if (auto it = j.find("data"); it != j.end()) v.probe = PingProbeInfoFromJson(*it);
  } else if (v.type == kNetlinkTraceroute) {
    if (auto it = j.find("data"); it != j.end()) v.hop = TracerouteHopInfoFromJson(*it);
  }
  return v;
}

namespace {

// The parser's events read straight into the fresh record; "data" fills
// both the probe and the hop, and the record's type, known once the text has
// ended, keeps one of them.
class NetlinkSax final : public record_reader::RecordSax<NetlinkSax> {
 public:
  // A hop nests five levels deep: the record, "data", "route", a probe, its "ipinfo".
  explicit NetlinkSax(NetlinkDetectResult* out) : out_(out) { levels_.reserve(6); }

 private:
  friend class record_reader::RecordSax<NetlinkSax>;

  // A key met again starts its part afresh; the first time it is fresh
  // already, and making it again cost more than reading it.
  template <typename T>
  static void Reset(T* part) {
    if (!(*part == T{})) *part = T{};
  }

  // The parts the record's type does not carry go back to their defaults.
  void Finish() {
    if (out_->type != kNetlinkPing) {
      Reset(&out_->probe);
      Reset(&out_->summary);
    }
    if (out_->type != kNetlinkTraceroute) Reset(&out_->hop);
  }

  enum class Kind : uint8_t { kTop, kInfo, kData, kRoute, kRouteProbe, kIpInfo, kSkip };
  struct Level {
    Kind kind;
    IpInfo* ipinfo = nullptr;
    IpInfo* ipinfo_copy = nullptr;  // the hop's, when "data" is also a hop
  };

  // `value` is a JSON value or the text of a string.
  template <typename Value>
  bool Scalar(Value&& value) {
    if (levels_.empty()) return true;
    Level& level = levels_.back();
    const std::string_view k = key_;
    switch (level.kind) {
      case Kind::kTop:
        if (k == "desc") Take(value, &out_->desc);
        else if (k == "type") TakeCode(value, &out_->type);
        else if (k == "taskid") TakeCode(value, &out_->taskid);
        else if (k == "finished") Take(value, &out_->finished);
        else if (k == "info") Reset(&out_->summary);
        else if (k == "data") Reset(&out_->probe), Reset(&out_->hop);
        break;
      case Kind::kInfo:
        if (k == "avg_rtt") Take(value, &out_->summary.avg_rtt);
        else if (k == "max_rtt") Take(value, &out_->summary.max_rtt);
        else if (k == "min_rtt") Take(value, &out_->summary.min_rtt);
        else if (k == "send_packet") Take(value, &out_->summary.send_packet);
        else if (k == "recv_packet") Take(value, &out_->summary.recv_packet);
        break;
      case Kind::kData:
        if (k == "is_success") Take(value, &out_->probe.is_success);
        else if (k == "ip") Take(value, &out_->probe.ip);
        else if (k == "key") Take(value, &out_->probe.key);
        else if (k == "rtt") Take(value, &out_->probe.rtt);
        else if (k == "ttl") Take(value, &out_->probe.ttl), Take(value, &out_->hop.ttl);
        else if (k == "error_code") Take(value, &out_->probe.error_code);
        else if (k == "errmsg") Take(value, &out_->probe.errmsg);
        else if (k == "failed_reason") Take(value, &out_->probe.failed_reason);
        else if (k == "ipinfo") Reset(&out_->probe.ipinfo), Reset(&out_->hop.ipinfo);
        else if (k == "route") out_->hop.route.clear();
        break;
      case Kind::kRouteProbe: {
        RouteProbeInfo& probe = out_->hop.route.back();
        if (k == "ip") Take(value, &probe.ip);
        else if (k == "rtt") Take(value, &probe.rtt);
        else if (k == "ipinfo") Reset(&probe.ipinfo);
        break;
      }
      case Kind::kIpInfo:
        if (k == "city") Take(value, &level.ipinfo->city);
        else if (k == "code") Take(value, &level.ipinfo->code);
        else if (k == "country") Take(value, &level.ipinfo->country);
        else if (k == "isp") Take(value, &level.ipinfo->isp);
        else if (k == "province") Take(value, &level.ipinfo->province);
        break;
      case Kind::kRoute:  // only objects are probes
      case Kind::kSkip:
        break;
    }
    return true;
  }

  // An object or array starts: the part it fills, or a value of the wrong
  // kind for its key, which gives that key's default.
  bool Open(bool object) {
    if (levels_.empty()) {
      root_object_ = object;
      levels_.push_back({object ? Kind::kTop : Kind::kSkip});
      return true;
    }
    const Kind parent = levels_.back().kind;
    const std::string_view k = key_;
    Level next{Kind::kSkip};
    if (parent == Kind::kTop && k == "info") {
      Reset(&out_->summary);
      if (object) next.kind = Kind::kInfo;
    } else if (parent == Kind::kTop && k == "data") {
      Reset(&out_->probe);
      Reset(&out_->hop);
      if (object) next.kind = Kind::kData;
    } else if (parent == Kind::kData && k == "ipinfo") {
      Reset(&out_->probe.ipinfo);
      Reset(&out_->hop.ipinfo);
      if (object) next = {Kind::kIpInfo, &out_->probe.ipinfo, &out_->hop.ipinfo};
    } else if (parent == Kind::kData && k == "route") {
      out_->hop.route.clear();
      if (!object) next.kind = Kind::kRoute;
    } else if (parent == Kind::kRoute) {
      if (object) {
        if (out_->hop.route.empty()) out_->hop.route.reserve(4);
        out_->hop.route.emplace_back();
        next.kind = Kind::kRouteProbe;
      }
    } else if (parent == Kind::kRouteProbe && k == "ipinfo") {
      Reset(&out_->hop.route.back().ipinfo);
      if (object) next = {Kind::kIpInfo, &out_->hop.route.back().ipinfo, nullptr};
    } else if (parent != Kind::kSkip) {
      Scalar(Placeholder(object));
    }
    levels_.push_back(next);
    return true;
  }

  bool Close() {
    const Level& level = levels_.back();
    if (level.kind == Kind::kIpInfo && level.ipinfo_copy) *level.ipinfo_copy = *level.ipinfo;
    levels_.pop_back();
    if (levels_.empty() && root_object_) Finish();
    return true;
  }

  NetlinkDetectResult* out_;
  std::vector<Level> levels_;
  bool root_object_ = false;
};

}  // namespace

bool NetlinkDetectResultFromText(std::string_view text, NetlinkDetectResult* out) {
  return record_reader::ReadJsonText<NetlinkSax>(text, out);
}

std::vector<NetlinkDetectResult> NetlinkDetectResultListFromJson(const json& j) {
  std::vector<NetlinkDetectResult> list;
  if (!j.is_array()) return list;
  for (const json& item : j) {
    if (item.is_object()) list.push_back(NetlinkDetectResultFromJson(item));
  }
  return list;
}

}  // namespace zel::plugin::vespin_detector
