#include "plugins/net_detector/public/network_detect_records.h"

#include "plugins/common/plain_json_reader.h"
#include "plugins/common/record_fields.h"
#include "plugins/common/record_reader.h"

namespace zel::plugin::vespin_detector {

using nlohmann::json;
using record_fields::Field;
using record_fields::FromJsonLenient;
using record_fields::Lenient;
using record_fields::ReadFresh;
using record_reader::lenient::LowByte;
using record_reader::lenient::Member;
using record_reader::lenient::Take;
using record_reader::lenient::TakeLowByte;

namespace {

const auto kIpInfoFields = std::make_tuple(
    Field<IpInfo, std::string>{"city", &IpInfo::city},
    Field<IpInfo, int32_t>{"code", &IpInfo::code},
    Field<IpInfo, std::string>{"country", &IpInfo::country},
    Field<IpInfo, std::string>{"isp", &IpInfo::isp},
    Field<IpInfo, std::string>{"province", &IpInfo::province});

const auto kIpWithInfoFields = std::make_tuple(
    Field<IpWithInfo, std::string>{"ip", &IpWithInfo::ip},
    Field<IpWithInfo, IpInfo>{"ipinfo", &IpWithInfo::ipinfo});

const auto kClientIpFields =
    std::make_tuple(Field<ClientIpInfo, std::vector<IpWithInfo>>{"private", &ClientIpInfo::private_ips},
                    Field<ClientIpInfo, std::vector<IpWithInfo>>{"public", &ClientIpInfo::public_ips});

const auto kDnsInfoFields =
    std::make_tuple(Field<DnsInfo, std::vector<std::string>>{"dns_server", &DnsInfo::dns_server},
                    Field<DnsInfo, IpWithInfo>{"export_dns", &DnsInfo::export_dns});

const auto kEnvFields = std::make_tuple(
    Field<NetworkEnvResult, bool>{"VPN", &NetworkEnvResult::VPN},
    Field<NetworkEnvResult, ClientIpInfo>{"clientip", &NetworkEnvResult::clientip},
    Field<NetworkEnvResult, DnsInfo>{"dns", &NetworkEnvResult::dns},
    Field<NetworkEnvResult, std::string>{"host", &NetworkEnvResult::host},
    Field<NetworkEnvResult, std::string>{"ipconfig", &NetworkEnvResult::ipconfig},
    Field<NetworkEnvResult, bool>{"loopback_dns", &NetworkEnvResult::loopback_dns},
    Field<NetworkEnvResult, std::string>{"proxy", &NetworkEnvResult::proxy},
    Field<NetworkEnvResult, std::string>{"proxy_info", &NetworkEnvResult::proxy_info},
    Field<NetworkEnvResult, std::string>{"routetable", &NetworkEnvResult::routetable});

const auto kDnsFields = std::make_tuple(
    Field<DnsDetectInfo, int32_t>{"dnscode", &DnsDetectInfo::dnscode},
    Field<DnsDetectInfo, std::string>{"dnsdurtime", &DnsDetectInfo::dnsdurtime},
    Field<DnsDetectInfo, std::vector<IpWithInfo>>{"dnslookupip", &DnsDetectInfo::dnslookupip});

const auto kConnectInfoFields = std::make_tuple(
    Field<ConnectInfo, int32_t>{"code", &ConnectInfo::code},
    Field<ConnectInfo, std::string>{"connecttime", &ConnectInfo::connecttime});

const auto kConnectDetectFields = std::make_tuple(
    Field<ConnectDetectInfo, std::vector<ConnectInfo>>{"connectinfo", &ConnectDetectInfo::connectinfo},
    Field<ConnectDetectInfo, std::string>{"connectip", &ConnectDetectInfo::connectip});

// "error_type" is read by its low byte, so it is written and read beside the list.
const auto kHttpFields = std::make_tuple(
    Field<HttpDetectInfo, std::string>{"cert", &HttpDetectInfo::cert},
    Field<HttpDetectInfo, std::string>{"cert_issuer", &HttpDetectInfo::cert_issuer},
    Field<HttpDetectInfo, std::string>{"cert_subject", &HttpDetectInfo::cert_subject},
    Field<HttpDetectInfo, std::string>{"certvalidEnd", &HttpDetectInfo::certvalidEnd},
    Field<HttpDetectInfo, std::string>{"certvalidstart", &HttpDetectInfo::certvalidstart},
    Field<HttpDetectInfo, std::string>{"connecttime", &HttpDetectInfo::connecttime},
    Field<HttpDetectInfo, std::string>{"dnstime", &HttpDetectInfo::dnstime},
    Field<HttpDetectInfo, std::string>{"domain", &HttpDetectInfo::domain},
    Field<HttpDetectInfo, std::string>{"header", &HttpDetectInfo::header},
    Field<HttpDetectInfo, bool>{"highlight", &HttpDetectInfo::highlight},
    Field<HttpDetectInfo, IpInfo>{"ipinfo", &HttpDetectInfo::ipinfo},
    Field<HttpDetectInfo, int32_t>{"neterror", &HttpDetectInfo::neterror},
    Field<HttpDetectInfo, std::string>{"notes", &HttpDetectInfo::notes},
    Field<HttpDetectInfo, int32_t>{"notice_level", &HttpDetectInfo::notice_level},
    Field<HttpDetectInfo, std::string>{"protocol", &HttpDetectInfo::protocol},
    Field<HttpDetectInfo, std::string>{"proxytime", &HttpDetectInfo::proxytime},
    Field<HttpDetectInfo, std::string>{"recvbytes", &HttpDetectInfo::recvbytes},
    Field<HttpDetectInfo, std::string>{"requestime", &HttpDetectInfo::requestime},
    Field<HttpDetectInfo, std::string>{"requestip", &HttpDetectInfo::requestip},
    Field<HttpDetectInfo, std::string>{"requesturl", &HttpDetectInfo::requesturl},
    Field<HttpDetectInfo, int32_t>{"responsecode", &HttpDetectInfo::responsecode},
    Field<HttpDetectInfo, std::string>{"sendbytes", &HttpDetectInfo::sendbytes},
    Field<HttpDetectInfo, std::string>{"ssltime", &HttpDetectInfo::ssltime});

const auto kDomainFields = std::make_tuple(
    Field<DomainDetectInfo, std::vector<ConnectDetectInfo>>{"connectdetect", &DomainDetectInfo::connectdetect},
    Field<DomainDetectInfo, DnsDetectInfo>{"dnsdetect", &DomainDetectInfo::dnsdetect},
    Field<DomainDetectInfo, std::string>{"domain", &DomainDetectInfo::domain},
    Field<DomainDetectInfo, HttpDetectInfo>{"domaindetect", &DomainDetectInfo::domaindetect});

}  // namespace

void IpInfoToJson(json& j, const IpInfo& v) { record_fields::Write(j, v, kIpInfoFields); }
void to_json(json& j, const IpInfo& v) { IpInfoToJson(j, v); }
void IpWithInfoToJson(json& j, const IpWithInfo& v) { record_fields::Write(j, v, kIpWithInfoFields); }
void to_json(json& j, const IpWithInfo& v) { IpWithInfoToJson(j, v); }
void to_json(json& j, const ClientIpInfo& v) { record_fields::Write(j, v, kClientIpFields); }
void to_json(json& j, const DnsInfo& v) { record_fields::Write(j, v, kDnsInfoFields); }
void to_json(json& j, const DnsDetectInfo& v) { record_fields::Write(j, v, kDnsFields); }
void to_json(json& j, const ConnectInfo& v) { record_fields::Write(j, v, kConnectInfoFields); }
void to_json(json& j, const ConnectDetectInfo& v) { record_fields::Write(j, v, kConnectDetectFields); }
void to_json(json& j, const HttpDetectInfo& v) { HttpDetectInfoToJson(j, v); }

void IpWithInfoListToJson(json& j, const std::vector<IpWithInfo>& v) { j = v; }

void NetworkEnvResultToJson(json& j, const NetworkEnvResult& v) { record_fields::Write(j, v, kEnvFields); }
void to_json(json& j, const NetworkEnvResult& v) { NetworkEnvResultToJson(j, v); }

void HttpDetectInfoToJson(json& j, const HttpDetectInfo& v) {
  record_fields::Write(j, v, kHttpFields);
  j["error_type"] = static_cast<uint32_t>(v.error_type);
}

void DomainDetectInfoToJson(json& j, const DomainDetectInfo& v) { record_fields::Write(j, v, kDomainFields); }

void to_json(json& j, const DomainDetectInfo& v) { DomainDetectInfoToJson(j, v); }

void DomainDetectResultToJson(json& j, const std::vector<DomainDetectInfo>& v) { j = json{{"result", v}}; }

void ReadLenient(const json& j, IpInfo* out) { ReadFresh<Lenient>(j, out, kIpInfoFields); }
void ReadLenient(const json& j, IpWithInfo* out) { ReadFresh<Lenient>(j, out, kIpWithInfoFields); }
void ReadLenient(const json& j, ClientIpInfo* out) { ReadFresh<Lenient>(j, out, kClientIpFields); }
void ReadLenient(const json& j, DnsInfo* out) { ReadFresh<Lenient>(j, out, kDnsInfoFields); }
void ReadLenient(const json& j, NetworkEnvResult* out) { ReadFresh<Lenient>(j, out, kEnvFields); }
void ReadLenient(const json& j, DnsDetectInfo* out) { ReadFresh<Lenient>(j, out, kDnsFields); }
void ReadLenient(const json& j, ConnectInfo* out) { ReadFresh<Lenient>(j, out, kConnectInfoFields); }
void ReadLenient(const json& j, ConnectDetectInfo* out) { ReadFresh<Lenient>(j, out, kConnectDetectFields); }

void ReadLenient(const json& j, HttpDetectInfo* out) {
  ReadFresh<Lenient>(j, out, kHttpFields);
  LowByte(j, "error_type", &out->error_type);
}

void ReadLenient(const json& j, DomainDetectInfo* out) { ReadFresh<Lenient>(j, out, kDomainFields); }

IpInfo IpInfoFromJson(const json& j) { return FromJsonLenient<IpInfo>(j); }
IpWithInfo IpWithInfoFromJson(const json& j) { return FromJsonLenient<IpWithInfo>(j); }
NetworkEnvResult NetworkEnvResultFromJson(const json& j) { return FromJsonLenient<NetworkEnvResult>(j); }
HttpDetectInfo HttpDetectInfoFromJson(const json& j) { return FromJsonLenient<HttpDetectInfo>(j); }
DomainDetectInfo DomainDetectInfoFromJson(const json& j) { return FromJsonLenient<DomainDetectInfo>(j); }

std::vector<IpWithInfo> IpWithInfoListFromJson(const json& j) {
  std::vector<IpWithInfo> list;
  record_reader::lenient::Value(j, &list);
  return list;
}

std::vector<DomainDetectInfo> DomainDetectInfoListFromJson(const json& j) {
  std::vector<DomainDetectInfo> list;
  Member(j, "result", &list);
  return list;
}

namespace {

// The parser's events read into the domain list. A list is kept only when
// every element is an object and a nested record only when it is one, as
// the lenient readers take them.
class DomainReplySax final : public record_reader::RecordSax<DomainReplySax> {
 public:
  // A reply nests seven levels deep.
  explicit DomainReplySax(DomainDetectReply* out) : out_(out) { levels_.reserve(8); }

 private:
  friend class record_reader::RecordSax<DomainReplySax>;

  enum class Kind : uint8_t {
    kRoot, kResults, kDomain, kDns, kLookups, kIpWithInfo, kIpInfo, kConnects, kConnect, kTries, kTry, kHttp, kSkip
  };
  struct Level {
    Kind kind;
    void* target = nullptr;
    bool whole = true;  // a list: every element so far an object
  };

  template <typename Value>
  bool Scalar(Value&& value) {
    if (levels_.empty()) return true;
    Level& level = levels_.back();
    const std::string_view k = key_;
    switch (level.kind) {
      case Kind::kRoot:
        if (k == "result") out_->result.clear();
        else if (k == "action_request_id") out_->action_request_id = json(value);
        break;
      case Kind::kResults:
      case Kind::kLookups:
      case Kind::kConnects:
      case Kind::kTries:
        level.whole = false;
        break;
      case Kind::kDomain: {
        auto* d = static_cast<DomainDetectInfo*>(level.target);
        if (k == "domain") Take(value, &d->domain);
        else if (k == "connectdetect") d->connectdetect.clear();
        else if (k == "dnsdetect") d->dnsdetect = {};
        else if (k == "domaindetect") d->domaindetect = {};
        break;
      }
      case Kind::kDns: {
        auto* d = static_cast<DnsDetectInfo*>(level.target);
        if (k == "dnscode") Take(value, &d->dnscode);
        else if (k == "dnsdurtime") Take(value, &d->dnsdurtime);
        else if (k == "dnslookupip") d->dnslookupip.clear();
        break;
      }
      case Kind::kIpWithInfo: {
        auto* d = static_cast<IpWithInfo*>(level.target);
        if (k == "ip") Take(value, &d->ip);
        else if (k == "ipinfo") d->ipinfo = {};
        break;
      }
      case Kind::kIpInfo: {
        auto* d = static_cast<IpInfo*>(level.target);
        if (k == "city") Take(value, &d->city);
        else if (k == "code") Take(value, &d->code);
        else if (k == "country") Take(value, &d->country);
        else if (k == "isp") Take(value, &d->isp);
        else if (k == "province") Take(value, &d->province);
        break;
      }
      case Kind::kConnect: {
        auto* d = static_cast<ConnectDetectInfo*>(level.target);
        if (k == "connectip") Take(value, &d->connectip);
        else if (k == "connectinfo") d->connectinfo.clear();
        break;
      }
      case Kind::kTry: {
        auto* d = static_cast<ConnectInfo*>(level.target);
        if (k == "code") Take(value, &d->code);
        else if (k == "connecttime") Take(value, &d->connecttime);
        break;
      }
      case Kind::kHttp:
        HttpMember(static_cast<HttpDetectInfo*>(level.target), value);
        break;
      case Kind::kSkip:
        break;
    }
    return true;
  }

  template <typename Value>
  void HttpMember(HttpDetectInfo* d, Value& value) {
    const std::string_view k = key_;
    if (k == "cert") Take(value, &d->cert);
    else if (k == "cert_issuer") Take(value, &d->cert_issuer);
    else if (k == "cert_subject") Take(value, &d->cert_subject);
    else if (k == "certvalidEnd") Take(value, &d->certvalidEnd);
    else if (k == "certvalidstart") Take(value, &d->certvalidstart);
    else if (k == "connecttime") Take(value, &d->connecttime);
    else if (k == "dnstime") Take(value, &d->dnstime);
    else if (k == "domain") Take(value, &d->domain);
    else if (k == "error_type") TakeLowByte(value, &d->error_type);
    else if (k == "header") Take(value, &d->header);
    else if (k == "highlight") Take(value, &d->highlight);
    else if (k == "ipinfo") d->ipinfo = {};
    else if (k == "neterror") Take(value, &d->neterror);
    else if (k == "notes") Take(value, &d->notes);
    else if (k == "notice_level") Take(value, &d->notice_level);
    else if (k == "protocol") Take(value, &d->protocol);
    else if (k == "proxytime") Take(value, &d->proxytime);
    else if (k == "recvbytes") Take(value, &d->recvbytes);
    else if (k == "requestime") Take(value, &d->requestime);
    else if (k == "requestip") Take(value, &d->requestip);
    else if (k == "requesturl") Take(value, &d->requesturl);
    else if (k == "responsecode") Take(value, &d->responsecode);
    else if (k == "sendbytes") Take(value, &d->sendbytes);
    else if (k == "ssltime") Take(value, &d->ssltime);
  }

  // An element of a list, made when an object starts in it.
  template <typename T>
  static Level Element(Level& list, bool object, Kind kind) {
    if (!object) {
      list.whole = false;
      return {Kind::kSkip};
    }
    auto* items = static_cast<std::vector<T>*>(list.target);
    return {kind, &items->emplace_back()};
  }

  // An object or array starts: the part it fills, or a value of the wrong
  // kind for its key, which gives that key's default.
  bool Open(bool object) {
    if (levels_.empty()) {
      levels_.push_back({object ? Kind::kRoot : Kind::kSkip});
      return true;
    }
    Level& parent = levels_.back();
    const std::string_view k = key_;
    Level next{Kind::kSkip};
    switch (parent.kind) {
      case Kind::kRoot:
        if (k == "result") next = Part(&out_->result, !object, Kind::kResults);
        else if (k == "action_request_id") out_->action_request_id = Placeholder(object);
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
      case Kind::kDomain: {
        auto* d = static_cast<DomainDetectInfo*>(parent.target);
        if (k == "connectdetect") next = Part(&d->connectdetect, !object, Kind::kConnects);
        else if (k == "dnsdetect") next = Part(&d->dnsdetect, object, Kind::kDns);
        else if (k == "domaindetect") next = Part(&d->domaindetect, object, Kind::kHttp);
        else Scalar(Placeholder(object));
        break;
      }
      case Kind::kDns: {
        auto* d = static_cast<DnsDetectInfo*>(parent.target);
        if (k == "dnslookupip") next = Part(&d->dnslookupip, !object, Kind::kLookups);
        else Scalar(Placeholder(object));
        break;
      }
      case Kind::kIpWithInfo: {
        auto* d = static_cast<IpWithInfo*>(parent.target);
        if (k == "ipinfo") next = Part(&d->ipinfo, object, Kind::kIpInfo);
        else Scalar(Placeholder(object));
        break;
      }
      case Kind::kConnect: {
        auto* d = static_cast<ConnectDetectInfo*>(parent.target);
        if (k == "connectinfo") next = Part(&d->connectinfo, !object, Kind::kTries);
        else Scalar(Placeholder(object));
        break;
      }
      case Kind::kHttp: {
        auto* d = static_cast<HttpDetectInfo*>(parent.target);
        if (k == "ipinfo") next = Part(&d->ipinfo, object, Kind::kIpInfo);
        else Scalar(Placeholder(object));
        break;
      }
      case Kind::kIpInfo:
      case Kind::kTry:
        Scalar(Placeholder(object));
        break;
      case Kind::kSkip:
        break;
    }
    levels_.push_back(next);
    return true;
  }

  // A nested record or list under its key: reset, then read when the value
  // has its kind.
  template <typename T>
  static Level Part(T* field, bool fits, Kind kind) {
    *field = T{};
    return fits ? Level{kind, field} : Level{Kind::kSkip};
  }

  bool Close() {
    Level& level = levels_.back();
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

  DomainDetectReply* out_;
  std::vector<Level> levels_;
};

}  // namespace

bool DomainDetectReplyFromText(std::string_view text, DomainDetectReply* out) {
  return record_reader::ReadJsonText<DomainReplySax>(text, out);
}

}  // namespace zel::plugin::vespin_detector
