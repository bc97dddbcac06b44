#include "plugins/net_detector/public/network_detect_records.h"

#include "plugins/common/record_reader.h"

namespace zel::plugin::vespin_detector {

using nlohmann::json;
using record_reader::lenient::LowByte;
using record_reader::lenient::Member;
using record_reader::lenient::Nested;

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

}  // namespace zel::plugin::vespin_detector
