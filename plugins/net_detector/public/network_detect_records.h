// The network environment and domain checks of the network detector, as its
// replies and the stored diagnosis result carry them, and the network part of
// the diagnosis result. Readers never fail: a missing member, or one of the
// wrong kind (null included), keeps its default.
#ifndef PLUGINS_NET_DETECTOR_PUBLIC_NETWORK_DETECT_RECORDS_H_
#define PLUGINS_NET_DETECTOR_PUBLIC_NETWORK_DETECT_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/common/record_options.h"
#include "plugins/net_detector/public/network_hardware_records.h"

namespace zel::plugin::vespin_detector {

struct IpInfo {
  std::string city;
  int32_t code = 0;
  std::string country;
  std::string isp;
  std::string province;
  bool operator==(const IpInfo&) const = default;
};

struct IpWithInfo {
  std::string ip;
  IpInfo ipinfo;
  bool operator==(const IpWithInfo&) const = default;
};

struct ClientIpInfo {
  std::vector<IpWithInfo> private_ips;  // "private"
  std::vector<IpWithInfo> public_ips;   // "public"
  bool operator==(const ClientIpInfo&) const = default;
};

struct DnsInfo {
  std::vector<std::string> dns_server;
  IpWithInfo export_dns;
  bool operator==(const DnsInfo&) const = default;
};

struct NetworkEnvResult {
  bool VPN = false;
  ClientIpInfo clientip;
  DnsInfo dns;
  std::string host;
  std::string ipconfig;
  bool loopback_dns = false;
  std::string proxy;
  std::string proxy_info;
  std::string routetable;
  bool operator==(const NetworkEnvResult&) const = default;
};

struct DnsDetectInfo {
  int32_t dnscode = 0;
  std::string dnsdurtime;
  std::vector<IpWithInfo> dnslookupip;
  bool operator==(const DnsDetectInfo&) const = default;
};

struct ConnectInfo {
  int32_t code = 0;
  std::string connecttime;
  bool operator==(const ConnectInfo&) const = default;
};

struct ConnectDetectInfo {
  std::vector<ConnectInfo> connectinfo;
  std::string connectip;
  bool operator==(const ConnectDetectInfo&) const = default;
};

struct HttpDetectInfo {
  std::string cert;
  std::string cert_issuer;
  std::string cert_subject;
  std::string certvalidEnd;
  std::string certvalidstart;
  std::string connecttime;
  std::string dnstime;
  std::string domain;
  // 0 none, 1 slow, 2 network error, 3 other carrier, 4 other region.
  uint8_t error_type = 0;
  std::string header;
  bool highlight = false;
  IpInfo ipinfo;
  int32_t neterror = 0;
  std::string notes;
  int32_t notice_level = 0;
  std::string protocol;
  std::string proxytime;
  std::string recvbytes;
  std::string requestime;
  std::string requestip;
  std::string requesturl;
  int32_t responsecode = 0;
  std::string sendbytes;
  std::string ssltime;
  bool operator==(const HttpDetectInfo&) const = default;
};

struct DomainDetectInfo {
  std::vector<ConnectDetectInfo> connectdetect;
  DnsDetectInfo dnsdetect;
  std::string domain;
  HttpDetectInfo domaindetect;
  bool operator==(const DomainDetectInfo&) const = default;
};

void IpInfoToJson(nlohmann::json& j, const IpInfo& v);
void to_json(nlohmann::json& j, const IpInfo& v);
void IpWithInfoToJson(nlohmann::json& j, const IpWithInfo& v);
void IpWithInfoListToJson(nlohmann::json& j, const std::vector<IpWithInfo>& v);
void NetworkEnvResultToJson(nlohmann::json& j, const NetworkEnvResult& v);
void to_json(nlohmann::json& j, const NetworkEnvResult& v);
void HttpDetectInfoToJson(nlohmann::json& j, const HttpDetectInfo& v);
void to_json(nlohmann::json& j, const HttpDetectInfo& v);
void DomainDetectInfoToJson(nlohmann::json& j, const DomainDetectInfo& v);
// {"result": [DomainDetectInfo...]}
void DomainDetectResultToJson(nlohmann::json& j, const std::vector<DomainDetectInfo>& v);

IpInfo IpInfoFromJson(const nlohmann::json& j);
IpWithInfo IpWithInfoFromJson(const nlohmann::json& j);
std::vector<IpWithInfo> IpWithInfoListFromJson(const nlohmann::json& j);
NetworkEnvResult NetworkEnvResultFromJson(const nlohmann::json& j);
HttpDetectInfo HttpDetectInfoFromJson(const nlohmann::json& j);
DomainDetectInfo DomainDetectInfoFromJson(const nlohmann::json& j);
// The list under "result" of a whole reply or saved object.
std::vector<DomainDetectInfo> DomainDetectInfoListFromJson(const nlohmann::json& j);

// A "domain_detect" reply read straight from its text: the list as
// DomainDetectInfoListFromJson reads the parsed text, and the reply's
// "action_request_id" when it has one (a scalar as it stands, an object or
// array as an empty one of its kind).
struct DomainDetectReply {
  std::vector<DomainDetectInfo> result;
  std::optional<nlohmann::json> action_request_id;
};
// False when the text is not JSON.
bool DomainDetectReplyFromText(std::string_view text, DomainDetectReply* out);

bool ReadFields(const nlohmann::json& j, IpInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, IpWithInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, ClientIpInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, DnsInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, NetworkEnvResult* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, DnsDetectInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, ConnectInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, ConnectDetectInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, HttpDetectInfo* out, const record_fields::Options& options);
bool ReadFields(const nlohmann::json& j, DomainDetectInfo* out, const record_fields::Options& options);

}  // namespace zel::plugin::vespin_detector

#endif  // PLUGINS_NET_DETECTOR_PUBLIC_NETWORK_DETECT_RECORDS_H_
