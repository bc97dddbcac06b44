/*
 * Wraps nlohmann::json so that callers get text, values and defaults back without handling parse
 * or type exceptions. Text is parsed into a value that the typed readers look into through one
 * shared lookup, which reports a non-object and a missing key alike, so both end in a default.
 */
#include "plugins/system_info/common/json_util.h"

namespace zel::sysinfo {

std::string DumpJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json ParseJson(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

namespace {
const nlohmann::json* Member(const nlohmann::json& object, const char* key) {
  // A discarded ParseJson result is no object either, so after a failed parse the readers give
  // their defaults.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::string JsonString(const nlohmann::json& object, const char* key) {
  const nlohmann::json* v = Member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

uint64_t JsonUint(const nlohmann::json& object, const char* key, uint64_t fallback) {
  const nlohmann::json* v = Member(object, key);
  if (!v) return fallback;
  // Goes before the integer test, which is true for unsigned values too.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) return static_cast<uint64_t>(v->get<int64_t>());
  if (v->is_number_float()) {
    double d = v->get<double>();
    // Fractions are cut off, 3.9 giving 3, while negatives and NaN give 0 and not the fallback.
    return d > 0 ? static_cast<uint64_t>(d) : 0;
  }
  return fallback;
}

int64_t JsonInt(const nlohmann::json& object, const char* key, int64_t fallback) {
  const nlohmann::json* v = Member(object, key);
  if (!v) return fallback;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) return static_cast<int64_t>(v->get<double>());
  return fallback;
}

double JsonDouble(const nlohmann::json& object, const char* key, double fallback) {
  const nlohmann::json* v = Member(object, key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

bool JsonBool(const nlohmann::json& object, const char* key, bool fallback) {
  const nlohmann::json* v = Member(object, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

}  // namespace zel::sysinfo
