/*
 * Turns HTTP request, option, result and progress records into JSON and reads all but the progress
 * back. Tables pair each JSON key with a member, and the same table drives both writing and
 * reading, so the two directions cannot drift apart. Headers and bodies have JSON shapes of their
 * own and go through the helpers beside the tables. The readers of whole requests and results fill
 * a local record and move it out at the end, so a refused value leaves the caller's record
 * untouched.
 */
#include "plugins/net_detector/public/http_request_records.h"

#include <cmath>

#include "base/json_text.h"
#include "plugins/common/record_fields.h"

namespace zel::plugin::http_client {

using record_fields::Field;
using record_fields::kDefaultingItems;

namespace {

// Each header is an object of its own in a list, so two headers of the same name both survive in
// order; an object keyed by name would hold just one.
nlohmann::json HeadersToJson(const HttpHeaderList& headers) {
  // Starting from an explicit array makes an empty list come out as [] and not as null, which the
  // reader would take for a missing member.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [key, value] : headers) list.push_back({{"key", key}, {"value", value}});
  return list;
}

nlohmann::json BytesToJson(const std::string& bytes) {
  nlohmann::json list = nlohmann::json::array();
  // The step through unsigned char matters where char is signed: byte 0xff must go out as 255, not
  // as 4294967295.
  for (char c : bytes) list.push_back(static_cast<unsigned>(static_cast<unsigned char>(c)));
  return list;
}

// Null for a missing member and for one that is not an array. The pointer refers into the object,
// so it must not outlive it.
const nlohmann::json* ArrayMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

// The fallback stands in only for a missing or wrong-typed list; an empty array gives an empty
// list.
HttpHeaderList HeadersFromJson(const nlohmann::json& object, const char* key, HttpHeaderList fallback) {
  const nlohmann::json* list = ArrayMember(object, key);
  if (!list) return fallback;
  HttpHeaderList headers;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    // A missing or wrong-typed part becomes an empty string and the header still counts:
    // {"value":"v"} reads as an empty key with "v".
    headers.emplace_back(base::JsonString(element, "key"), base::JsonString(element, "value"));
  }
  return headers;
}

// Integers give their low eight bits, a fraction is cut first, booleans are 1
// and 0.
std::string BytesFromJson(const nlohmann::json& object, const char* key, std::string fallback) {
  // As with headers, an empty array is a value and gives no bytes, while a non-array gives the
  // fallback.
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
      // The cast wraps modulo 2^64, so -1 has all bits set and ends as byte 255.
      value = static_cast<uint64_t>(element.get<int64_t>());
    } else if (element.is_number_float()) {
      // 300.7 becomes 300, whose low byte is 44. The bound 9.2e18 lies just under 2^63, so the
      // cast to int64_t fits.
      double d = std::trunc(element.get<double>());
      // Out-of-range doubles have no defined cast; their low byte is 0.
      value = std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<uint64_t>(static_cast<int64_t>(d)) : 0;
    } else {
      // Strings, nulls and nested values add no byte, so the result can be shorter than the list.
      continue;
    }
    bytes.push_back(static_cast<char>(value & 0xff));
  }
  return bytes;
}

// An option left out of this list is neither written nor read. The member's type decides how a
// number is taken: 1500.9 for a uint32_t becomes 1500, and -1 leaves the default.
const auto kOptionFields =
    std::make_tuple(Field{"name_resolve_type", &HttpRequestOption::name_resolve_type},
                    Field{"name_resolve_values", &HttpRequestOption::name_resolve_values},
                    Field{"total_timeout", &HttpRequestOption::total_timeout},
                    Field{"connect_timeout", &HttpRequestOption::connect_timeout},
                    Field{"low_speed_limit", &HttpRequestOption::low_speed_limit},
                    Field{"send_limit", &HttpRequestOption::send_limit},
                    Field{"receive_limit", &HttpRequestOption::receive_limit},
                    Field{"enable_progress", &HttpRequestOption::enable_progress},
                    Field{"reuse_connection", &HttpRequestOption::reuse_connection},
                    Field{"verify_host_certificate", &HttpRequestOption::verify_host_certificate},
                    Field{"allow_redirect", &HttpRequestOption::allow_redirect},
                    Field{"drop_response_body", &HttpRequestOption::drop_response_body});

// The headers and the body are written and read beside the list.
const auto kInfoFields = std::make_tuple(Field{"method", &HttpRequestInfo::method}, Field{"url", &HttpRequestInfo::url},
                                         Field{"option", &HttpRequestInfo::option});

const auto kStageFields = std::make_tuple(Field{"name", &StageRecord::name},
                                          Field{"duration_ms", &StageRecord::duration_ms},
                                          Field{"error_message", &StageRecord::error_message});

// Headers and body are left out here too and handled by the result's own writer and reader.
const auto kResultFields =
    std::make_tuple(Field{"error_code", &HttpRequestResult::error_code},
                    Field{"status_code", &HttpRequestResult::status_code},
                    Field{"total_upload_bytes", &HttpRequestResult::total_upload_bytes},
                    Field{"total_download_bytes", &HttpRequestResult::total_download_bytes},
                    Field{"remote_ip", &HttpRequestResult::remote_ip},
                    Field{"stage_records", &HttpRequestResult::stage_records},
                    Field{"cert_info", &HttpRequestResult::cert_info});

// Serves writing only; this code has no reader for progress.
const auto kProgressFields =
    std::make_tuple(Field{"upload_total_bytes", &HttpRequestProgress::upload_total_bytes},
                    Field{"upload_current_bytes", &HttpRequestProgress::upload_current_bytes},
                    Field{"download_total_bytes", &HttpRequestProgress::download_total_bytes},
                    Field{"download_current_bytes", &HttpRequestProgress::download_current_bytes});

}  // namespace

// The nested records, read by the options of the record they sit in.
static bool ReadFields(const nlohmann::json& json, HttpRequestOption* out, const record_fields::Options& options) {
  return record_fields::Read(json, out, kOptionFields, options);
}
// Reads one element of "stage_records"; [{"duration_ms":-1},7] gives a single default record.
static bool ReadFields(const nlohmann::json& json, StageRecord* out, const record_fields::Options& options) {
  return record_fields::Read(json, out, kStageFields, options);
}

void to_json(nlohmann::json& json, const HttpRequestOption& option) {
  record_fields::Write(json, option, kOptionFields);
}

// nlohmann::json sorts object keys, so adding the headers and body after the listed fields does
// not affect where they stand in the text.
void to_json(nlohmann::json& json, const HttpRequestInfo& info) {
  record_fields::Write(json, info, kInfoFields);
  json["headers"] = HeadersToJson(info.headers);
  json["body"] = BytesToJson(info.body);
}

void to_json(nlohmann::json& json, const StageRecord& record) { record_fields::Write(json, record, kStageFields); }

void to_json(nlohmann::json& json, const HttpRequestResult& result) {
  record_fields::Write(json, result, kResultFields);
  json["headers"] = HeadersToJson(result.headers);
  json["body"] = BytesToJson(result.body);
}

void to_json(nlohmann::json& json, const HttpRequestProgress& progress) {
  record_fields::Write(json, progress, kProgressFields);
}

bool HttpRequestOptionFromJson(const nlohmann::json& json, HttpRequestOption* option) {
  // A text that failed to parse arrives as a discarded value, which is no object either, and so
  // ends here too.
  if (!json.is_object()) return false;
  return record_fields::ReadFresh(json, option, kOptionFields, kDefaultingItems);
}

bool HttpRequestInfoFromJson(const nlohmann::json& json, HttpRequestInfo* info) {
  if (!json.is_object()) return false;
  HttpRequestInfo read;
  // The record is fresh, so whatever the JSON lacks keeps its initializer, such as 10000 for
  // total_timeout, and nothing of the caller's earlier content shows through.
  record_fields::Read(json, &read, kInfoFields, kDefaultingItems);
  read.headers = HeadersFromJson(json, "headers", {});
  read.body = BytesFromJson(json, "body", {});
  *info = std::move(read);
  return true;
}

bool HttpRequestResultFromJson(const nlohmann::json& json, HttpRequestResult* result) {
  if (!json.is_object()) return false;
  // Built aside for the same reason as the request: old headers or stages in the caller's record
  // must not mix with the new ones.
  HttpRequestResult read;
  record_fields::Read(json, &read, kResultFields, kDefaultingItems);
  read.headers = HeadersFromJson(json, "headers", {});
  read.body = BytesFromJson(json, "body", {});
  *result = std::move(read);
  return true;
}

}  // namespace zel::plugin::http_client
