// Test support: a trace of significant calls and injected failures, both
// steered by a settings file that the engine parameters name.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace rivlet {

struct FailRule {
  // "init": Cronet_UrlRequest_InitWithParams returns `result`;
  // "start": Cronet_UrlRequest_Start returns `result`;
  // "request": fails before any byte is sent, with the error below;
  // "body": fails at the first read after one body chunk was delivered.
  std::string stage = "request";
  int32_t result = -200;
  int32_t error_code = 11;
  int32_t internal_code = -2;
  std::string message;
};

struct TestSettings {
  std::string trace_file;
  std::optional<int32_t> fail_engine_start;
  std::map<std::string, FailRule> fail_requests;  // by "x-request-id"
};

// Reads the settings file; a missing or malformed file gives no settings.
TestSettings LoadTestSettings(const std::string& path);

// The settings file named by the experimental options, or empty.
std::string SettingsPathFromOptions(const std::string& experimental_options);

class Tracer {
 public:
  void set_path(const std::string& path);
  bool enabled();
  // Appends one JSON line. Values must already be redacted.
  void Write(const nlohmann::json& line);

 private:
  std::mutex mu_;
  std::string path_;
  std::atomic<bool> enabled_{false};
};

// Header values that carry credentials are never traced or logged.
bool IsCredentialHeader(const std::string& name);
std::string RedactHeaderValue(const std::string& name, const std::string& value);
// Drops the password of a URL's user information.
std::string RedactUrl(const std::string& url);


}  // namespace rivlet
