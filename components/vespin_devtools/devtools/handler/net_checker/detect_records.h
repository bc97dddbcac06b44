#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DETECT_RECORDS_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DETECT_RECORDS_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"

namespace devtools {

// How detection results travel to their readers (texts in UTF-8).
struct DnsDetectRecord {
  int32_t code = 0;
  std::unordered_map<std::string, std::string> ip_infos;  // IP text -> information text
  int64_t duration = 0;                                   // ms
};

struct ConnectAttemptRecord {
  int32_t code = 0;      // the attempt's net error
  std::string endpoint;  // "ip:port"
  int64_t elapsed = 0;   // ms since the connect test started
};

struct HttpDetectRecord {
  std::string request_url;
  std::string request_ip;
  std::string protocol;
  std::string header;
  std::string cert_issuer;
  std::string cert_subject;
  std::string domain;
  int32_t net_error = 0;
  int32_t response_code = 0;
  int64_t request_time = 0;
  int64_t dns_time = 0;
  int64_t ssl_time = 0;
  int64_t proxy_time = 0;
  int64_t connect_time = 0;
  int64_t sent_bytes = 0;
  int64_t received_bytes = 0;
  base::Time cert_valid_from;
  base::Time cert_valid_to;
};

struct NetEnvRecord {
  std::unordered_map<std::string, std::string> public_ips;
  std::vector<std::string> name_servers;  // "ip:port"
  std::unordered_map<std::string, std::string> dns_egress;  // at most one entry
  std::vector<std::string> private_ips;
  std::string hosts;
  std::string proxy;
  std::string route_table;
  std::string ipconfig;
  bool vpn = false;
  bool loopback_dns = false;
};

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DETECT_RECORDS_H_
