#include "plugins/net_detector/public/netlink_records.h"

#include "plugins/common/plain_json_reader.h"
#include "plugins/common/record_fields.h"
#include "plugins/net_detector/public/ip_info_fields.h"

namespace zel::plugin::vespin_detector {

using nlohmann::json;
using record_fields::Code;
using record_fields::Field;

namespace {

const auto kParamsFields = std::make_tuple(Field{"ip", &NetlinkDetectParams::ip},
                                           Field{"port", &NetlinkDetectParams::port},
                                           Field{"type", &NetlinkDetectParams::type},
                                           Field{"ttl", &NetlinkDetectParams::ttl},
                                           Field{"nums", &NetlinkDetectParams::nums},
                                           Field{"maxttl", &NetlinkDetectParams::maxttl});

const auto kRequestFields =
    std::make_tuple(Field{"type", &NetlinkDetectRequest::type},
                    Field{"params", &NetlinkDetectRequest::params});

const auto kProbeFields = std::make_tuple(
    Field{"is_success", &PingProbeInfo::is_success},
    Field{"ip", &PingProbeInfo::ip},
    Field{"ipinfo", &PingProbeInfo::ipinfo},
    Field{"key", &PingProbeInfo::key},
    Field{"rtt", &PingProbeInfo::rtt},
    Field{"ttl", &PingProbeInfo::ttl},
    Field{"error_code", &PingProbeInfo::error_code},
    Field{"errmsg", &PingProbeInfo::errmsg},
    Field{"failed_reason", &PingProbeInfo::failed_reason});

// The times come from a number of any kind.
const auto kSummaryFields =
    std::make_tuple(Field{"avg_rtt", &PingSummaryInfo::avg_rtt},
                    Field{"max_rtt", &PingSummaryInfo::max_rtt},
                    Field{"min_rtt", &PingSummaryInfo::min_rtt},
                    Field{"send_packet", &PingSummaryInfo::send_packet},
                    Field{"recv_packet", &PingSummaryInfo::recv_packet});

const auto kRouteFields = std::make_tuple(Field{"ip", &RouteProbeInfo::ip},
                                          Field{"rtt", &RouteProbeInfo::rtt},
                                          Field{"ipinfo", &RouteProbeInfo::ipinfo});

// A route keeps the probes that are objects and skips the rest.
const auto kHopFields =
    std::make_tuple(Field{"route", &TracerouteHopInfo::route},
                    Field{"ipinfo", &TracerouteHopInfo::ipinfo},
                    Field{"ttl", &TracerouteHopInfo::ttl});

// The record's own members; "info" and "data" are read by its type.
const auto kResultFields = std::make_tuple(Field{"desc", &NetlinkDetectResult::desc},
                                           // These take any number, a fraction cut.
                                           Code{"type", &NetlinkDetectResult::type},
                                           Code{"taskid", &NetlinkDetectResult::taskid},
                                           Field{"finished", &NetlinkDetectResult::finished});


// A fresh record with its fields read, members of the wrong kind passed over.
template <typename R, typename Fields>
R Read(const json& j, const Fields& fields) {
  R v;
  record_fields::ReadFresh(j, &v, fields, record_fields::kSkipping);
  return v;
}

}  // namespace

void to_json(json& j, const NetlinkDetectParams& v) { record_fields::Write(j, v, kParamsFields); }
void to_json(json& j, const RouteProbeInfo& v) { record_fields::Write(j, v, kRouteFields); }
bool ReadFields(const json& j, RouteProbeInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kRouteFields, options);
}

json NetlinkDetectParamsToJson(const NetlinkDetectParams& v) { return record_fields::Written(v, kParamsFields); }
json NetlinkDetectRequestToJson(const NetlinkDetectRequest& v) { return record_fields::Written(v, kRequestFields); }
json PingProbeInfoToJson(const PingProbeInfo& v) { return record_fields::Written(v, kProbeFields); }
json PingSummaryInfoToJson(const PingSummaryInfo& v) { return record_fields::Written(v, kSummaryFields); }
json RouteProbeInfoListToJson(const std::vector<RouteProbeInfo>& v) { return v; }
json TracerouteHopInfoToJson(const TracerouteHopInfo& v) { return record_fields::Written(v, kHopFields); }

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

PingProbeInfo PingProbeInfoFromJson(const json& j) { return Read<PingProbeInfo>(j, kProbeFields); }
PingSummaryInfo PingSummaryInfoFromJson(const json& j) {
  return Read<PingSummaryInfo>(j, kSummaryFields);
}
RouteProbeInfo RouteProbeInfoFromJson(const json& j) { return Read<RouteProbeInfo>(j, kRouteFields); }
TracerouteHopInfo TracerouteHopInfoFromJson(const json& j) {
  TracerouteHopInfo v;
  record_fields::ReadFresh(j, &v, kHopFields, record_fields::kSkippingItems);
  return v;
}

NetlinkDetectResult NetlinkDetectResultFromJson(const json& j, NetlinkDetectResult base) {
  if (!j.is_object()) return {};
  NetlinkDetectResult v = std::move(base);
  record_fields::Read(j, &v, kResultFields, record_fields::kSkipping);
  if (v.type == kNetlinkPing) {
    if (auto it = j.find("info"); it != j.end()) v.summary = PingSummaryInfoFromJson(*it);
    if (auto it = j.find("data"); it != j.end()) v.probe = PingProbeInfoFromJson(*it);
  } else if (v.type == kNetlinkTraceroute) {
    if (auto it = j.find("data"); it != j.end()) v.hop = TracerouteHopInfoFromJson(*it);
  }
  return v;
}

namespace {

const record_fields::KeyIndex kResultKeys(kResultFields);
const record_fields::KeyIndex kSummaryKeys(kSummaryFields);
const record_fields::KeyIndex kProbeKeys(kProbeFields);
const record_fields::KeyIndex kHopKeys(kHopFields);
const record_fields::KeyIndex kRouteKeys(kRouteFields);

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
        if (k == "info") Reset(&out_->summary);
        else if (k == "data") Reset(&out_->probe), Reset(&out_->hop);
        else record_fields::Take(kResultFields, kResultKeys.Find(k), value, out_, record_fields::kSkipping);
        break;
      case Kind::kInfo:
        record_fields::Take(kSummaryFields, kSummaryKeys.Find(k), value, &out_->summary, record_fields::kSkipping);
        break;
      case Kind::kData:
        // "ttl" and "ipinfo" are both the probe's and the hop's.
        record_fields::Take(kProbeFields, kProbeKeys.Find(k), value, &out_->probe, record_fields::kSkipping);
        record_fields::Take(kHopFields, kHopKeys.Find(k), value, &out_->hop, record_fields::kSkippingItems);
        break;
      case Kind::kRouteProbe:
        record_fields::Take(kRouteFields, kRouteKeys.Find(k), value, &out_->hop.route.back(), record_fields::kSkipping);
        break;
      case Kind::kIpInfo:
        record_fields::Take(kIpInfoFields, kIpInfoKeys.Find(k), value, level.ipinfo, record_fields::kSkipping);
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
