// Requests to the collection service: URL with query, gzip, envelope, post
// through the host's callback, and sorting of the reply.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tallykit/encrypt/envelope.h"
#include "tallykit/runtime/http_client.h"
#include "tallykit/util/json.h"

namespace tallyer {

// Shipped beside the library; never logged.
struct TransportConfig {
  EnvelopeKeys keys;
  std::string register_url;  // registration
  std::string log_url;       // batched logs and settings
  std::string rtlog_url;     // real-time logs
};

// The settings file: a JSON object with "envelope_header" (12 hex digits),
// "envelope_table_a" and "envelope_table_b" (128 hex digits each),
// "register_url", "log_url" and "rtlog_url".
std::optional<TransportConfig> ParseTransportConfig(std::string_view text);
std::optional<TransportConfig> LoadTransportConfig(const std::string& path);

inline constexpr const char* kRegisterPath = "/service/2/device_register/";
inline constexpr const char* kLogPath = "/service/2/tallyer/";
inline constexpr const char* kSettingsPath = "/service/2/log_settings/config";

struct HttpError {
  enum class Kind { kServer, kOther };
  Kind kind = Kind::kOther;
  int64_t code = 0;
  std::string message;
  std::string Display() const {
    return (kind == Kind::kServer ? "Server error " : "Other error ") + std::to_string(code) + ": " +
           message;
  }
  static HttpError Other(int64_t code, std::string m) { return {Kind::kOther, code, std::move(m)}; }
};

using QueryMap = std::map<std::string, Json>;

// Names and values are percent-encoded, so header values cannot break the
// URL or add parameters.
std::string BuildUrl(std::string_view base, std::string_view path, const QueryMap& query);

struct PreparedBody {
  std::string body;
  std::string headers_json;
};
std::optional<PreparedBody> PrepareBody(const EnvelopeKeys& keys, const Json& body);

// Sorts what the callback gave into the reply text or an error.
std::expected<std::string, HttpError> ClassifyPost(const PostResult& result);

class Transport {
 public:
  Transport(HttpClientSlot& client, std::optional<TransportConfig> config)
      : client_(client), config_(std::move(config)) {}

  std::expected<std::string, HttpError> SendRequest(const std::string& url, const Json& body);
  std::expected<Json, HttpError> UploadPack(bool realtime, const QueryMap& query, const Json& pack);

  std::string register_url() const { return config_ ? config_->register_url : ""; }
  std::string log_url() const { return config_ ? config_->log_url : ""; }
  std::string rtlog_url() const { return config_ ? config_->rtlog_url : ""; }
  std::string settings_url() const { return log_url(); }

 private:
  HttpClientSlot& client_;
  std::optional<TransportConfig> config_;
};

}  // namespace tallyer
