#include "plugins/net_detector/public/http_request_records.h"

#include <cmath>

#include "base/json_text.h"

namespace zel::plugin::http_client {

namespace {

nlohmann::json HeadersToJson(const HttpHeaderList& headers) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [key, value] : headers) list.push_back({{"key", key}, {"value", value}});
  return list;
}

nlohmann::json BytesToJson(const std::string& bytes) {
  nlohmann::json list = nlohmann::json::array();
  for (char c : bytes) list.push_back(static_cast<unsigned>(static_cast<unsigned char>(c)));
  return list;
}

const nlohmann::json* ArrayMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

HttpHeaderList HeadersFromJson(const nlohmann::json& object, const char* key, HttpHeaderList fallback) {
  const nlohmann::json* list = ArrayMember(object, key);
  if (!list) return fallback;
  HttpHeaderList headers;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    headers.emplace_back(base::JsonString(element, "key"), base::JsonString(element, "value"));
  }
  return headers;
}

// Integers give their low eight bits, a fraction is cut first, booleans are 1
// and 0.
std::string BytesFromJson(const nlohmann::json& object, const char* key, std::string fallback) {
  const nlohmann::json* list = ArrayMember(object, key);
  if (!list) return fallback;
  std::string bytes;
  bytes.reserve(list->size());
  for (const auto& element : *list) {
    uint64_t value = 0;
    if (element.is_boolean()) {
      value = element.get<bool>() ? 1 : 0;
    } else if (element.is_number_unsigned()) {
      value = element.get<uint64_t>();
    } else if (element.is_number_integer()) {
      value = static_cast<uint64_t>(element.get<int64_t>());
    } else if (element.is_number_float()) {
      double d = std::trunc(element.get<double>());
      // Out-of-range doubles have no defined cast; their low byte is 0.
      value = std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<uint64_t>(static_cast<int64_t>(d)) : 0;
    } else {
      continue;
    }
    bytes.push_back(static_cast<char>(value & 0xff));
  }
  return bytes;
}

std::vector<std::string> StringsFromJson(const nlohmann::json& object, const char* key,
                                         std::vector<std::string> fallback) {
  const nlohmann::json* list = ArrayMember(object, key);
  if (!list) return fallback;
  std::vector<std::string> values;
  for (const auto& element : *list)
    if (element.is_string()) values.push_back(element.get<std::string>());
  return values;
}

template <typename T>
T Signed(const nlohmann::json& object, const char* key, T fallback) {
  return static_cast<T>(base::JsonInt(object, key, fallback));
}

template <typename T>
T Unsigned(const nlohmann::json& object, const char* key, T fallback) {
  return static_cast<T>(base::JsonUint(object, key, fallback));
}

std::string String(const nlohmann::json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

void to_json(nlohmann::json& json, const HttpRequestOption& option) {
  json = {{"name_resolve_type", option.name_resolve_type},
          {"name_resolve_values", option.name_resolve_values},
          {"total_timeout", option.total_timeout},
          {"connect_timeout", option.connect_timeout},
          {"low_speed_limit", option.low_speed_limit},
          {"send_limit", option.send_limit},
          {"receive_limit", option.receive_limit},
          {"enable_progress", option.enable_progress},
          {"reuse_connection", option.reuse_connection},
          {"verify_host_certificate", option.verify_host_certificate},
          {"allow_redirect", option.allow_redirect},
          {"drop_response_body", option.drop_response_body}};
}

void to_json(nlohmann::json& json, const HttpRequestInfo& info) {
  json = {{"method", info.method},
          {"url", info.url},
          {"headers", HeadersToJson(info.headers)},
          {"body", BytesToJson(info.body)},
          {"option", info.option}};
}

void to_json(nlohmann::json& json, const StageRecord& record) {
  json = {{"name", record.name}, {"duration_ms", record.duration_ms}, {"error_message", record.error_message}};
}

void to_json(nlohmann::json& json, const HttpRequestResult& result) {
  nlohmann::json stages = nlohmann::json::array();
  for (const StageRecord& record : result.stage_records) stages.push_back(record);
  json = {{"error_code", result.error_code},
          {"status_code", result.status_code},
          {"headers", HeadersToJson(result.headers)},
          {"body", BytesToJson(result.body)},
          {"total_upload_bytes", result.total_upload_bytes},
          {"total_download_bytes", result.total_download_bytes},
          {"remote_ip", result.remote_ip},
          {"stage_records", std::move(stages)},
          {"cert_info", result.cert_info}};
}

void to_json(nlohmann::json& json, const HttpRequestProgress& progress) {
  json = {{"upload_total_bytes", progress.upload_total_bytes},
          {"upload_current_bytes", progress.upload_current_bytes},
          {"download_total_bytes", progress.download_total_bytes},
          {"download_current_bytes", progress.download_current_bytes}};
}

bool HttpRequestOptionFromJson(const nlohmann::json& json, HttpRequestOption* option) {
  if (!json.is_object()) return false;
  HttpRequestOption d;
  option->name_resolve_type = Signed(json, "name_resolve_type", d.name_resolve_type);
  option->name_resolve_values = StringsFromJson(json, "name_resolve_values", d.name_resolve_values);
  option->total_timeout = Unsigned(json, "total_timeout", d.total_timeout);
  option->connect_timeout = Unsigned(json, "connect_timeout", d.connect_timeout);
  option->low_speed_limit = Unsigned(json, "low_speed_limit", d.low_speed_limit);
  option->send_limit = Unsigned(json, "send_limit", d.send_limit);
  option->receive_limit = Unsigned(json, "receive_limit", d.receive_limit);
  option->enable_progress = base::JsonBool(json, "enable_progress", d.enable_progress);
  option->reuse_connection = base::JsonBool(json, "reuse_connection", d.reuse_connection);
  option->verify_host_certificate = base::JsonBool(json, "verify_host_certificate", d.verify_host_certificate);
  option->allow_redirect = base::JsonBool(json, "allow_redirect", d.allow_redirect);
  option->drop_response_body = base::JsonBool(json, "drop_response_body", d.drop_response_body);
  return true;
}

bool HttpRequestInfoFromJson(const nlohmann::json& json, HttpRequestInfo* info) {
  if (!json.is_object()) return false;
  HttpRequestInfo read;
  read.method = String(json, "method", {});
  read.url = String(json, "url", {});
  read.headers = HeadersFromJson(json, "headers", {});
  read.body = BytesFromJson(json, "body", {});
  auto option = json.find("option");
  if (option != json.end()) HttpRequestOptionFromJson(*option, &read.option);
  *info = std::move(read);
  return true;
}

bool HttpRequestResultFromJson(const nlohmann::json& json, HttpRequestResult* result) {
  if (!json.is_object()) return false;
  HttpRequestResult read;
  read.error_code = Signed(json, "error_code", read.error_code);
  read.status_code = Unsigned(json, "status_code", read.status_code);
  read.headers = HeadersFromJson(json, "headers", {});
  read.body = BytesFromJson(json, "body", {});
  read.total_upload_bytes = Signed(json, "total_upload_bytes", read.total_upload_bytes);
  read.total_download_bytes = Signed(json, "total_download_bytes", read.total_download_bytes);
  read.remote_ip = String(json, "remote_ip", {});
  if (const nlohmann::json* stages = ArrayMember(json, "stage_records")) {
    for (const auto& element : *stages) {
      if (!element.is_object()) continue;
      StageRecord record;
      record.name = String(element, "name", {});
      record.duration_ms = Unsigned(element, "duration_ms", record.duration_ms);
      record.error_message = String(element, "error_message", {});
      read.stage_records.push_back(std::move(record));
    }
  }
  read.cert_info = String(json, "cert_info", {});
  *result = std::move(read);
  return true;
}

}  // namespace zel::plugin::http_client
