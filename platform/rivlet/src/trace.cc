/*
 * Reads test settings from JSON, appends trace lines to a file and masks secrets in headers and
 * URLs. The experimental options name the settings file, which yields a trace path and failure
 * rules keyed by request id. Parsing is lenient: a missing key or a value of the wrong type leaves
 * the default. Callers must apply the redaction helpers themselves, because Write stores what it
 * is given.
 */
#include "trace.h"

#include "base/json_text.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace rivlet {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

int32_t IntOr(const nlohmann::json& j, const char* key, int32_t fallback) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return fallback;
  return it->get<int32_t>();
}

std::string TextOr(const nlohmann::json& j, const char* key, const std::string& fallback) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace

TestSettings LoadTestSettings(const std::string& path) {
  TestSettings out;
  if (path.empty()) return out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  std::stringstream ss;
  ss << in.rdbuf();
  nlohmann::json j = base::ParseJsonText(ss.str());
  if (!j.is_object()) return out;
  out.trace_file = TextOr(j, "trace_file", "");
  if (auto it = j.find("fail_engine_start"); it != j.end() && it->is_number_integer())
    out.fail_engine_start = it->get<int32_t>();
  if (auto it = j.find("fail_requests"); it != j.end() && it->is_object()) {
    for (auto& [id, rule] : it->items()) {
      if (!rule.is_object()) continue;
      FailRule r;
      // Each field passes its own default as the fallback, so a rule needs to name only what
      // differs from FailRule.
      r.stage = TextOr(rule, "stage", r.stage);
      r.result = IntOr(rule, "result", r.result);
      r.error_code = IntOr(rule, "error_code", r.error_code);
      r.internal_code = IntOr(rule, "internal_code", r.internal_code);
      r.message = TextOr(rule, "message", r.message);
      out.fail_requests[id] = r;
    }
  }
  return out;
}

std::string SettingsPathFromOptions(const std::string& experimental_options) {
  if (experimental_options.empty()) return {};
  nlohmann::json j = base::ParseJsonText(experimental_options);
  if (!j.is_object()) return {};
  return TextOr(j, "rivlet_test_settings", "");
}

void Tracer::set_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  path_ = path;
  // Atomic, so enabled() can be asked without the lock; Write checks path_ again under it.
  enabled_ = !path.empty();
}

bool Tracer::enabled() { return enabled_.load(std::memory_order_relaxed); }

void Tracer::Write(const nlohmann::json& line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (path_.empty()) return;
  // Opened in append mode for one line and closed on return, so the line is in the file before the
  // next call. The lock keeps lines from different threads whole.
  std::ofstream out(path_, std::ios::binary | std::ios::app);
  if (!out) return;
  out << base::WriteJsonText(line) << '\n';
}

bool IsCredentialHeader(const std::string& name) {
  std::string n = Lower(name);
  return n == "authorization" || n == "proxy-authorization" || n == "cookie" ||
         n == "set-cookie";
}

std::string RedactHeaderValue(const std::string& name, const std::string& value) {
  return IsCredentialHeader(name) ? std::string("[redacted]") : value;
}

std::string RedactUrl(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  size_t at = url.rfind('@', end);
  if (at == std::string::npos || at < start) return url;
  size_t colon = url.find(':', start);
  // A first colon after the '@' belongs to the port, so there is no password to drop.
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "[redacted]" + url.substr(at);
}

}  // namespace rivlet
