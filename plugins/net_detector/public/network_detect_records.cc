#include "plugins/net_detector/public/network_detect_records.h"

#include "plugins/common/plain_json_reader.h"
#include "plugins/common/record_reader.h"

namespace zel::plugin::vespin_detector {

using nlohmann::json;
using record_reader::lenient::LowByte;
using record_reader::lenient::Member;
using record_reader::lenient::Nested;
using record_reader::lenient::Take;
using record_reader::lenient::TakeLowByte;

namespace {

json IpInfoJson(const IpInfo& v) {
  json j;
  IpInfoToJson(j, v);
  return j;
}

json IpWithInfoJson(const IpWithInfo& v) {
  json j;
  IpWithInfoToJson(j, v);
  return j;
}

json IpList(const std::vector<IpWithInfo>& v) {
  json j;
  IpWithInfoListToJson(j, v);
  return j;
}

template <typename T>
T Read(const json& j) {
  T v;
  ReadLenient(j, &v);
  return v;
}

}  // namespace

void IpInfoToJson(json& j, const IpInfo& v) {
  j = json{{"city", v.city}, {"code", v.code}, {"country", v.country}, {"isp", v.isp}, {"province", v.province}};
}

void to_json(json& j, const IpInfo& v) { IpInfoToJson(j, v); }

void IpWithInfoToJson(json& j, const IpWithInfo& v) { j = json{{"ip", v.ip}, {"ipinfo", IpInfoJson(v.ipinfo)}}; }

void IpWithInfoListToJson(json& j, const std::vector<IpWithInfo>& v) {
  j = json::array();
  for (const auto& item : v) j.push_back(IpWithInfoJson(item));
}

void NetworkEnvResultToJson(json& j, const NetworkEnvResult& v) {
  j = json{{"VPN", v.VPN},
           {"clientip", {{"private", IpList(v.clientip.private_ips)}, {"public", IpList(v.clientip.public_ips)}}},
           {"dns", {{"dns_server", v.dns.dns_server}, {"export_dns", IpWithInfoJson(v.dns.export_dns)}}},
           {"host", v.host},
           {"ipconfig", v.ipconfig},
           {"loopback_dns", v.loopback_dns},
           {"proxy", v.proxy},
           {"proxy_info", v.proxy_info},
           {"routetable", v.routetable}};
}

void HttpDetectInfoToJson(json& j, const HttpDetectInfo& v) {
  j = json{{"cert", v.cert},
           {"cert_issuer", v.cert_issuer},
           {"cert_subject", v.cert_subject},
           {"certvalidEnd", v.certvalidEnd},
           {"certvalidstart", v.certvalidstart},
           {"connecttime", v.connecttime},
           {"dnstime", v.dnstime},
           {"domain", v.domain},
           {"error_type", static_cast<uint32_t>(v.error_type)},
           {"header", v.header},
           {"highlight", v.highlight},
           {"ipinfo", IpInfoJson(v.ipinfo)},
           {"neterror", v.neterror},
           {"notes", v.notes},
           {"notice_level", v.notice_level},
           {"protocol", v.protocol},
           {"proxytime", v.proxytime},
           {"recvbytes", v.recvbytes},
           {"requestime", v.requestime},
           {"requestip", v.requestip},
           {"requesturl", v.requesturl},
           {"responsecode", v.responsecode},
           {"sendbytes", v.sendbytes},
           {"ssltime", v.ssltime}};
}

void DomainDetectInfoToJson(json& j, const DomainDetectInfo& v) {
  json connects = json::array();
  for (const auto& c : v.connectdetect) {
    json infos = json::array();
    for (const auto& i : c.connectinfo) infos.push_back({{"code", i.code}, {"connecttime", i.connecttime}});
    connects.push_back({{"connectinfo", std::move(infos)}, {"connectip", c.connectip}});
  }
  json http;
  HttpDetectInfoToJson(http, v.domaindetect);
  j = json{{"connectdetect", std::move(connects)},
           {"dnsdetect",
            {{"dnscode", v.dnsdetect.dnscode},
             {"dnsdurtime", v.dnsdetect.dnsdurtime},
             {"dnslookupip", IpList(v.dnsdetect.dnslookupip)}}},
           {"domain", v.domain},
           {"domaindetect", std::move(http)}};
}

void DomainDetectResultToJson(json& j, const std::vector<DomainDetectInfo>& v) {
  json list = json::array();
  for (const auto& d : v) {
    json item;
    DomainDetectInfoToJson(item, d);
    list.push_back(std::move(item));
  }
  j = json{{"result", std::move(list)}};
}

void ReadLenient(const json& j, IpInfo* out) {
  IpInfo v;
  Member(j, "city", &v.city);
  Member(j, "code", &v.code);
  Member(j, "country", &v.country);
  Member(j, "isp", &v.isp);
  Member(j, "province", &v.province);
  *out = std::move(v);
}

void ReadLenient(const json& j, IpWithInfo* out) {
  IpWithInfo v;
  Member(j, "ip", &v.ip);
  Member(j, "ipinfo", &v.ipinfo);
  *out = std::move(v);
}

void ReadLenient(const json& j, NetworkEnvResult* out) {
  NetworkEnvResult v;
  Member(j, "VPN", &v.VPN);
  const json& client = Nested(j, "clientip");
  Member(client, "private", &v.clientip.private_ips);
  Member(client, "public", &v.clientip.public_ips);
  const json& dns = Nested(j, "dns");
  Member(dns, "dns_server", &v.dns.dns_server);
  Member(dns, "export_dns", &v.dns.export_dns);
  Member(j, "host", &v.host);
  Member(j, "ipconfig", &v.ipconfig);
  Member(j, "loopback_dns", &v.loopback_dns);
  Member(j, "proxy", &v.proxy);
  Member(j, "proxy_info", &v.proxy_info);
  Member(j, "routetable", &v.routetable);
  *out = std::move(v);
}

void ReadLenient(const json& j, DnsDetectInfo* out) {
  DnsDetectInfo v;
  Member(j, "dnscode", &v.dnscode);
  Member(j, "dnsdurtime", &v.dnsdurtime);
  Member(j, "dnslookupip", &v.dnslookupip);
  *out = std::move(v);
}

void ReadLenient(const json& j, ConnectInfo* out) {
  ConnectInfo v;
  Member(j, "code", &v.code);
  Member(j, "connecttime", &v.connecttime);
  *out = std::move(v);
}

void ReadLenient(const json& j, ConnectDetectInfo* out) {
  ConnectDetectInfo v;
  Member(j, "connectinfo", &v.connectinfo);
  Member(j, "connectip", &v.connectip);
  *out = std::move(v);
}

void ReadLenient(const json& j, HttpDetectInfo* out) {
  HttpDetectInfo v;
  Member(j, "cert", &v.cert);
  Member(j, "cert_issuer", &v.cert_issuer);
  Member(j, "cert_subject", &v.cert_subject);
  Member(j, "certvalidEnd", &v.certvalidEnd);
  Member(j, "certvalidstart", &v.certvalidstart);
  Member(j, "connecttime", &v.connecttime);
  Member(j, "dnstime", &v.dnstime);
  Member(j, "domain", &v.domain);
  LowByte(j, "error_type", &v.error_type);
  Member(j, "header", &v.header);
  Member(j, "highlight", &v.highlight);
  Member(j, "ipinfo", &v.ipinfo);
  Member(j, "neterror", &v.neterror);
  Member(j, "notes", &v.notes);
  Member(j, "notice_level", &v.notice_level);
  Member(j, "protocol", &v.protocol);
  Member(j, "proxytime", &v.proxytime);
  Member(j, "recvbytes", &v.recvbytes);
  Member(j, "requestime", &v.requestime);
  Member(j, "requestip", &v.requestip);
  Member(j, "requesturl", &v.requesturl);
  Member(j, "responsecode", &v.responsecode);
  Member(j, "sendbytes", &v.sendbytes);
  Member(j, "ssltime", &v.ssltime);
  *out = std::move(v);
}

void ReadLenient(const json& j, DomainDetectInfo* out) {
  DomainDetectInfo v;
  Member(j, "connectdetect", &v.connectdetect);
  Member(j, "dnsdetect", &v.dnsdetect);
  Member(j, "domain", &v.domain);
  Member(j, "domaindetect", &v.domaindetect);
  *out = std::move(v);
}

IpInfo IpInfoFromJson(const json& j) { return Read<IpInfo>(j); }
IpWithInfo IpWithInfoFromJson(const json& j) { return Read<IpWithInfo>(j); }
NetworkEnvResult NetworkEnvResultFromJson(const json& j) { return Read<NetworkEnvResult>(j); }
HttpDetectInfo HttpDetectInfoFromJson(const json& j) { return Read<HttpDetectInfo>(j); }
DomainDetectInfo DomainDetectInfoFromJson(const json& j) { return Read<DomainDetectInfo>(j); }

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
