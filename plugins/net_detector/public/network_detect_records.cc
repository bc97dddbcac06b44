/*
 * Converts the network environment and domain check records to and from JSON. Each record has one
 * field list that pairs JSON keys with members, and both the writers and the document readers work
 * from it, so a key added to a list is written and read alike. Domain replies can also be read
 * straight from text: DomainReplySax follows the parser's events with a stack of open objects and
 * arrays and stores values by the same field lists. Both ways of reading must give the same
 * records, including for duplicate keys and values of the wrong kind.
 */
#include "plugins/net_detector/public/network_detect_records.h"

#include "plugins/common/plain_json_reader.h"
#include "plugins/common/record_fields.h"
#include "plugins/net_detector/public/ip_info_fields.h"

namespace zel::plugin::vespin_detector {

using nlohmann::json;
using record_fields::Field;
using record_fields::FromJson;
using record_fields::kSkipping;

namespace {

const auto kIpWithInfoFields = std::make_tuple(
    Field{"ip", &IpWithInfo::ip},
    Field{"ipinfo", &IpWithInfo::ipinfo});

// The keys are C++ keywords, which is why the members have other names.
const auto kClientIpFields =
    std::make_tuple(Field{"private", &ClientIpInfo::private_ips},
                    Field{"public", &ClientIpInfo::public_ips});

const auto kDnsInfoFields =
    std::make_tuple(Field{"dns_server", &DnsInfo::dns_server},
                    Field{"export_dns", &DnsInfo::export_dns});

const auto kEnvFields = std::make_tuple(
    Field{"VPN", &NetworkEnvResult::VPN},
    Field{"clientip", &NetworkEnvResult::clientip},
    Field{"dns", &NetworkEnvResult::dns},
    Field{"host", &NetworkEnvResult::host},
    Field{"ipconfig", &NetworkEnvResult::ipconfig},
    Field{"loopback_dns", &NetworkEnvResult::loopback_dns},
    Field{"proxy", &NetworkEnvResult::proxy},
    Field{"proxy_info", &NetworkEnvResult::proxy_info},
    Field{"routetable", &NetworkEnvResult::routetable});

const auto kDnsFields = std::make_tuple(
    Field{"dnscode", &DnsDetectInfo::dnscode},
    Field{"dnsdurtime", &DnsDetectInfo::dnsdurtime},
    Field{"dnslookupip", &DnsDetectInfo::dnslookupip});

const auto kConnectInfoFields = std::make_tuple(
    Field{"code", &ConnectInfo::code},
    Field{"connecttime", &ConnectInfo::connecttime});

const auto kConnectDetectFields = std::make_tuple(
    Field{"connectinfo", &ConnectDetectInfo::connectinfo},
    Field{"connectip", &ConnectDetectInfo::connectip});

// error_type is a uint8_t and goes through LowByte instead of Field: 300 reads as 300 - 256 = 44
// and -1 as 255, while true leaves 0. A plain integer Field such as neterror reads true as 1.
const auto kHttpFields = std::make_tuple(
    Field{"cert", &HttpDetectInfo::cert},
    Field{"cert_issuer", &HttpDetectInfo::cert_issuer},
    Field{"cert_subject", &HttpDetectInfo::cert_subject},
    Field{"certvalidEnd", &HttpDetectInfo::certvalidEnd},
    Field{"certvalidstart", &HttpDetectInfo::certvalidstart},
    Field{"connecttime", &HttpDetectInfo::connecttime},
    Field{"dnstime", &HttpDetectInfo::dnstime},
    Field{"domain", &HttpDetectInfo::domain},
    record_fields::LowByte{"error_type", &HttpDetectInfo::error_type},
    Field{"header", &HttpDetectInfo::header},
    Field{"highlight", &HttpDetectInfo::highlight},
    Field{"ipinfo", &HttpDetectInfo::ipinfo},
    Field{"neterror", &HttpDetectInfo::neterror},
    Field{"notes", &HttpDetectInfo::notes},
    Field{"notice_level", &HttpDetectInfo::notice_level},
    Field{"protocol", &HttpDetectInfo::protocol},
    Field{"proxytime", &HttpDetectInfo::proxytime},
    Field{"recvbytes", &HttpDetectInfo::recvbytes},
    Field{"requestime", &HttpDetectInfo::requestime},
    Field{"requestip", &HttpDetectInfo::requestip},
    Field{"requesturl", &HttpDetectInfo::requesturl},
    Field{"responsecode", &HttpDetectInfo::responsecode},
    Field{"sendbytes", &HttpDetectInfo::sendbytes},
    Field{"ssltime", &HttpDetectInfo::ssltime});

const auto kDomainFields = std::make_tuple(
    Field{"connectdetect", &DomainDetectInfo::connectdetect},
    Field{"dnsdetect", &DomainDetectInfo::dnsdetect},
    Field{"domain", &DomainDetectInfo::domain},
    Field{"domaindetect", &DomainDetectInfo::domaindetect});

}  // namespace

void IpInfoToJson(json& j, const IpInfo& v) { record_fields::Write(j, v, kIpInfoFields); }
// nlohmann::json finds the to_json overloads by argument-dependent lookup, so they must stay in
// the namespace of the records. Assigning a vector of records to a json value calls the overload
// for each element.
void to_json(json& j, const IpInfo& v) { IpInfoToJson(j, v); }
void IpWithInfoToJson(json& j, const IpWithInfo& v) { record_fields::Write(j, v, kIpWithInfoFields); }
void to_json(json& j, const IpWithInfo& v) { IpWithInfoToJson(j, v); }
void to_json(json& j, const ClientIpInfo& v) { record_fields::Write(j, v, kClientIpFields); }
void to_json(json& j, const DnsInfo& v) { record_fields::Write(j, v, kDnsInfoFields); }
void to_json(json& j, const DnsDetectInfo& v) { record_fields::Write(j, v, kDnsFields); }
void to_json(json& j, const ConnectInfo& v) { record_fields::Write(j, v, kConnectInfoFields); }
void to_json(json& j, const ConnectDetectInfo& v) { record_fields::Write(j, v, kConnectDetectFields); }
void to_json(json& j, const HttpDetectInfo& v) { HttpDetectInfoToJson(j, v); }

// An empty list is written as [] and not as null.
void IpWithInfoListToJson(json& j, const std::vector<IpWithInfo>& v) { j = v; }

void NetworkEnvResultToJson(json& j, const NetworkEnvResult& v) { record_fields::Write(j, v, kEnvFields); }
void to_json(json& j, const NetworkEnvResult& v) { NetworkEnvResultToJson(j, v); }

void HttpDetectInfoToJson(json& j, const HttpDetectInfo& v) { record_fields::Write(j, v, kHttpFields); }

void DomainDetectInfoToJson(json& j, const DomainDetectInfo& v) { record_fields::Write(j, v, kDomainFields); }

void to_json(json& j, const DomainDetectInfo& v) { DomainDetectInfoToJson(j, v); }

// The inner braces make a pair whose first item is a string, which nlohmann::json takes as an
// object member; the result is {"result":[...]} also for an empty list.
void DomainDetectResultToJson(json& j, const std::vector<DomainDetectInfo>& v) { j = json{{"result", v}}; }

// The type of `out` picks the overload and with it the field list. The options are handed on
// unchanged, so strictness is the caller's choice.
bool ReadFields(const json& j, IpInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kIpInfoFields, options);
}
bool ReadFields(const json& j, IpWithInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kIpWithInfoFields, options);
}
bool ReadFields(const json& j, ClientIpInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kClientIpFields, options);
}
bool ReadFields(const json& j, DnsInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kDnsInfoFields, options);
}
bool ReadFields(const json& j, NetworkEnvResult* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kEnvFields, options);
}
bool ReadFields(const json& j, DnsDetectInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kDnsFields, options);
}
bool ReadFields(const json& j, ConnectInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kConnectInfoFields, options);
}
bool ReadFields(const json& j, ConnectDetectInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kConnectDetectFields, options);
}

bool ReadFields(const json& j, HttpDetectInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kHttpFields, options);
}

bool ReadFields(const json& j, DomainDetectInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kDomainFields, options);
}

// With kSkipping a bad member costs only itself: {"code":null,"city":"c"} gives city "c" and code
// 0.
IpInfo IpInfoFromJson(const json& j) { return FromJson<IpInfo>(j, kSkipping); }
IpWithInfo IpWithInfoFromJson(const json& j) { return FromJson<IpWithInfo>(j, kSkipping); }
NetworkEnvResult NetworkEnvResultFromJson(const json& j) { return FromJson<NetworkEnvResult>(j, kSkipping); }
HttpDetectInfo HttpDetectInfoFromJson(const json& j) { return FromJson<HttpDetectInfo>(j, kSkipping); }
DomainDetectInfo DomainDetectInfoFromJson(const json& j) { return FromJson<DomainDetectInfo>(j, kSkipping); }

std::vector<IpWithInfo> IpWithInfoListFromJson(const json& j) {
  std::vector<IpWithInfo> list;
  // The list starts empty and the outcome of the read is not checked, so input that yields nothing
  // comes back as an empty list.
  record_fields::ReadValue(j, &list, kSkipping);
  return list;
}

std::vector<DomainDetectInfo> DomainDetectInfoListFromJson(const json& j) {
  std::vector<DomainDetectInfo> list;
  // at() throws on a missing key or a value that is not an object, so both are ruled out first. An
  // array such as [1] gives an empty list.
  if (j.is_object() && j.contains("result")) record_fields::ReadValue(j.at("result"), &list, kSkipping);
  return list;
}

namespace {

// Each index must be built from the same list it is used with, since the position Find returns is
// then applied to that list. The indexes stand below the lists because dynamic initialization
// within a file runs in order of definition.
const record_fields::KeyIndex kDomainKeys(kDomainFields);
const record_fields::KeyIndex kDnsKeys(kDnsFields);
const record_fields::KeyIndex kIpWithInfoKeys(kIpWithInfoFields);
const record_fields::KeyIndex kConnectDetectKeys(kConnectDetectFields);
const record_fields::KeyIndex kConnectInfoKeys(kConnectInfoFields);
const record_fields::KeyIndex kHttpKeys(kHttpFields);

// The parts of a reply that a streaming reader descends into.
enum class DomainKind : uint8_t {
  // kResults, kLookups, kConnects and kTries are lists, and their elements read as kDomain,
  // kIpWithInfo, kConnect and kTry. kSkip is a part whose content is passed over.
  kRoot, kResults, kDomain, kDns, kLookups, kIpWithInfo, kIpInfo, kConnects, kConnect, kTries, kTry, kHttp, kSkip
};

// The part a nested member of type T reads in, and whether T is a list.
template <typename T>
constexpr DomainKind kKindOf = DomainKind::kSkip;
// A member type without a specialization, std::string for one, stays kSkip, and Open then treats
// it as a plain field. A new nested record or list needs an entry here and a case in OnRecord, or
// in Open and Close for a list.
template <>
constexpr DomainKind kKindOf<DnsDetectInfo> = DomainKind::kDns;
template <>
constexpr DomainKind kKindOf<std::vector<IpWithInfo>> = DomainKind::kLookups;
template <>
constexpr DomainKind kKindOf<IpInfo> = DomainKind::kIpInfo;
template <>
constexpr DomainKind kKindOf<std::vector<ConnectDetectInfo>> = DomainKind::kConnects;
template <>
constexpr DomainKind kKindOf<std::vector<ConnectInfo>> = DomainKind::kTries;
template <>
constexpr DomainKind kKindOf<HttpDetectInfo> = DomainKind::kHttp;
template <typename T>
constexpr bool kIsList = false;
template <typename T>
constexpr bool kIsList<std::vector<T>> = true;

// The parser's events read into the domain list, each record by its field
// list. A list is kept only when every element is an object and a nested
// record only when it is one, as the lenient readers take them.
class DomainReplySax final : public record_reader::RecordSax<DomainReplySax> {
 public:
  // A reply nests seven levels deep.
  explicit DomainReplySax(DomainDetectReply* out) : out_(out) { levels_.reserve(8); }

 private:
  // The base class calls Scalar, Open and Close, which are private here.
  friend class record_reader::RecordSax<DomainReplySax>;

  using Kind = DomainKind;
  // One open object or array. `kind` fixes the type behind `target`, and the casts in OnRecord,
  // Element and Close rely on the two matching.
  struct Level {
    Kind kind;
    // Null for kRoot, which stores through out_, and for kSkip, which stores nothing.
    void* target = nullptr;
    // Once false it stays false until Close empties the list.
    bool whole = true;  // a list: every element so far an object
  };

  // Calls `read(fields, keys, record)` with the record a level reads into.
  template <typename Read>
  static void OnRecord(const Level& level, Read&& read) {
    // Each case passes a field list of a different type, so `read` has to be a generic lambda.
    // Kinds without a record of their own do nothing.
    switch (level.kind) {
      case Kind::kDomain: read(kDomainFields, kDomainKeys, static_cast<DomainDetectInfo*>(level.target)); break;
      case Kind::kDns: read(kDnsFields, kDnsKeys, static_cast<DnsDetectInfo*>(level.target)); break;
      case Kind::kIpWithInfo: read(kIpWithInfoFields, kIpWithInfoKeys, static_cast<IpWithInfo*>(level.target)); break;
      case Kind::kIpInfo: read(kIpInfoFields, kIpInfoKeys, static_cast<IpInfo*>(level.target)); break;
      case Kind::kConnect:
        read(kConnectDetectFields, kConnectDetectKeys, static_cast<ConnectDetectInfo*>(level.target));
        break;
      case Kind::kTry: read(kConnectInfoFields, kConnectInfoKeys, static_cast<ConnectInfo*>(level.target)); break;
      case Kind::kHttp: read(kHttpFields, kHttpKeys, static_cast<HttpDetectInfo*>(level.target)); break;
      default: break;
    }
  }

  template <typename Value>
  bool Scalar(Value&& value) {
    // The whole text is one scalar, such as 5 or null. That is valid JSON with nothing to store,
    // so parsing goes on.
    if (levels_.empty()) return true;
    Level& level = levels_.back();
    switch (level.kind) {
      case Kind::kRoot:
        // A later copy of a key wins: after "result":[{"domain":"a"}] a second "result":"none"
        // must leave the list empty.
        if (key_ == "result") out_->result.clear();
        else if (key_ == "action_request_id") out_->action_request_id = json(value);
        break;
      case Kind::kResults:
      case Kind::kLookups:
      case Kind::kConnects:
      case Kind::kTries:
        // The elements read so far stay until Close, which then drops them all: [{"domain":"a"},7]
        // ends as an empty list.
        level.whole = false;
        break;
      case Kind::kSkip:
        break;
      default:
        // Keys of nested records arrive here too when their value is a scalar, as in
        // "ipinfo":null, and go through Take like the rest.
        OnRecord(level, [&](const auto& fields, const auto& keys, auto* record) {
          record_fields::Take(fields, keys.Find(key_), value, record, kSkipping);
        });
        break;
    }
    return true;
  }

  // An element of a list, made when an object starts in it.
  template <typename T>
  static Level Element(Level& list, bool object, Kind kind) {
    // The wrong element is still walked to its end, but as kSkip, so nothing in it is stored.
    if (!object) {
      list.whole = false;
      return {Kind::kSkip};
    }
    auto* items = static_cast<std::vector<T>*>(list.target);
    // The pointer into the vector holds while it is needed: another element is added only when
    // this list is the innermost level again, and by then the levels of the previous element are
    // gone.
    return {kind, &items->emplace_back()};
  }

  // An object or array starts: the part it fills, or a value of the wrong
  // kind for its key, which gives that key's default.
  bool Open(bool object) {
    // The outermost value. An array at the top is accepted but skipped whole, so it yields no
    // results.
    if (levels_.empty()) {
      levels_.push_back({object ? Kind::kRoot : Kind::kSkip});
      return true;
    }
    Level& parent = levels_.back();
    // Whatever the switch does not claim, unknown keys included, stays kSkip. Children of a kSkip
    // level become kSkip as well, so a "result" deep inside another member is not mistaken for the
    // real one.
    Level next{Kind::kSkip};
    switch (parent.kind) {
      case Kind::kRoot:
        // Here the array is the right kind, hence !object. An object under "result" empties the
        // list and is skipped.
        if (key_ == "result") next = Part(&out_->result, !object, Kind::kResults);
        else if (key_ == "action_request_id") out_->action_request_id = Placeholder(object);
        break;
      case Kind::kResults:
        next = Element<DomainDetectInfo>(parent, object, Kind::kDomain);
        break;
      case Kind::kLookups:
        next = Element<IpWithInfo>(parent, object, Kind::kIpWithInfo);
        break;
      case Kind::kConnects:
        next = Element<ConnectDetectInfo>(parent, object, Kind::kConnect);
        break;
      case Kind::kTries:
        next = Element<ConnectInfo>(parent, object, Kind::kTry);
        break;
      case Kind::kSkip:
        break;
      default:
        OnRecord(parent, [&](const auto& fields, const auto& keys, auto* record) {
          const size_t index = keys.Find(key_);
          bool nested = false;
          record_fields::VisitField(fields, index, record, [&](auto* member) {
            using T = std::remove_pointer_t<decltype(member)>;
            if constexpr (kKindOf<T> != Kind::kSkip) {
              // Set even when the kind is wrong, because Part has then already reset the member
              // and Take has nothing left to do.
              nested = true;
              // True when the kinds agree: an object for a record (true != false) or an array for
              // a list (false != true).
              next = Part(member, object != kIsList<T>, kKindOf<T>);
            }
          });
          // A plain field got an object or array. The placeholder stands in for it, so that
          // "domain":"a" followed by "domain":["b"] does not keep the "a".
          if (!nested) record_fields::Take(fields, index, Placeholder(object), record, kSkipping);
        });
        break;
    }
    // Every Open pushes exactly one level, skipped or not, to pair with the pop in Close. It comes
    // last because growing the vector would invalidate `parent`.
    levels_.push_back(next);
    return true;
  }

  // A nested record or list under its key: reset, then read when the value
  // has its kind.
  template <typename T>
  static Level Part(T* field, bool fits, Kind kind) {
    *field = T{};
    // The reset has happened by now, so "connectdetect":[{"connectip":"x"}] followed by
    // "connectdetect":{} ends empty instead of keeping the first list.
    return fits ? Level{kind, field} : Level{Kind::kSkip};
  }

  bool Close() {
    Level& level = levels_.back();
    // Emptying waits for the end of the list, since objects after the wrong element are still
    // appended. Only this list is lost: with "connectinfo":[{"code":1},2] the tries go, but the
    // connectip beside them and the outer list stay.
    if (!level.whole) {
      switch (level.kind) {
        case Kind::kResults: static_cast<std::vector<DomainDetectInfo>*>(level.target)->clear(); break;
        case Kind::kLookups: static_cast<std::vector<IpWithInfo>*>(level.target)->clear(); break;
        case Kind::kConnects: static_cast<std::vector<ConnectDetectInfo>*>(level.target)->clear(); break;
        case Kind::kTries: static_cast<std::vector<ConnectInfo>*>(level.target)->clear(); break;
        default: break;
      }
    }
    levels_.pop_back();
    return true;
  }

  // Not owned; it must outlive the parse.
  DomainDetectReply* out_;
  // The open objects and arrays, innermost last; empty before the outermost value opens and after
  // it closes.
  std::vector<Level> levels_;
};

}  // namespace

// Values are stored as the events arrive, not at the end, so use *out only when this returns true.
bool DomainDetectReplyFromText(std::string_view text, DomainDetectReply* out) {
  return record_reader::ReadJsonText<DomainReplySax>(text, out);
}

}  // namespace zel::plugin::vespin_detector
