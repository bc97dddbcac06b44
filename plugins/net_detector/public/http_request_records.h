// An HTTP request described in JSON, its options, its result and its
// progress: what "http_request_task" reads and answers, and what the
// analytics bridge writes and reads back.
#ifndef PLUGINS_NET_DETECTOR_PUBLIC_HTTP_REQUEST_RECORDS_H_
#define PLUGINS_NET_DETECTOR_PUBLIC_HTTP_REQUEST_RECORDS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zel::plugin::http_client {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestOption {
  int32_t name_resolve_type = 0;
  std::vector<std::string> name_resolve_values;
  uint32_t total_timeout = 10000;
  uint32_t connect_timeout = 5000;
  uint32_t low_speed_limit = 0;
  uint32_t send_limit = 0;
  uint32_t receive_limit = 0;
  bool enable_progress = false;
  bool reuse_connection = true;
  bool verify_host_certificate = true;
  bool allow_redirect = true;
  bool drop_response_body = false;

  bool operator==(const HttpRequestOption&) const = default;
};

struct HttpRequestInfo {
  std::string method;
  std::string url;
  HttpHeaderList headers;  // in order, duplicates kept
  std::string body;        // bytes
  HttpRequestOption option;

  bool operator==(const HttpRequestInfo&) const = default;
};

struct StageRecord {
  std::string name;
  uint32_t duration_ms = 0;
  std::string error_message;

  bool operator==(const StageRecord&) const = default;
};

struct HttpRequestResult {
  int32_t error_code = 0;
  uint32_t status_code = 0;
  HttpHeaderList headers;
  std::string body;  // bytes
  int64_t total_upload_bytes = 0;
  int64_t total_download_bytes = 0;
  std::string remote_ip;
  std::vector<StageRecord> stage_records;
  std::string cert_info;

  bool operator==(const HttpRequestResult&) const = default;
};

struct HttpRequestProgress {
  int64_t upload_total_bytes = 0;
  int64_t upload_current_bytes = 0;
  int64_t download_total_bytes = 0;
  int64_t download_current_bytes = 0;

  bool operator==(const HttpRequestProgress&) const = default;
};

// Every key is written, defaults included; bytes go out as arrays of 0-255.
void to_json(nlohmann::json& json, const HttpRequestOption& option);
void to_json(nlohmann::json& json, const HttpRequestInfo& info);
void to_json(nlohmann::json& json, const StageRecord& record);
void to_json(nlohmann::json& json, const HttpRequestResult& result);
void to_json(nlohmann::json& json, const HttpRequestProgress& progress);

// False when `json` is not an object. A missing member, or one of another
// JSON type, keeps the field's default; list elements of the wrong type are
// skipped. Numbers of any kind are accepted (a fraction is cut, a number out
// of the field's range is clamped into it, a negative one for an unsigned
// field keeps the default); a boolean is not a number.
bool HttpRequestOptionFromJson(const nlohmann::json& json, HttpRequestOption* option);
bool HttpRequestInfoFromJson(const nlohmann::json& json, HttpRequestInfo* info);
bool HttpRequestResultFromJson(const nlohmann::json& json, HttpRequestResult* result);

}  // namespace zel::plugin::http_client

#endif  // PLUGINS_NET_DETECTOR_PUBLIC_HTTP_REQUEST_RECORDS_H_
