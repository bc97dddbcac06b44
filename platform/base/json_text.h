// The one way the code writes and parses JSON with nlohmann::json.
// Writing: compact, object members in ascending byte order, UTF-8 with
// ill-formed bytes replaced by U+FFFD. Parsing never throws: a discarded
// value stands for text that is not JSON. (base::JSONReader is the strict
// reader with the platform's number model and extensions.)
#ifndef BASE_JSON_TEXT_H_
#define BASE_JSON_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

inline std::string WriteJsonText(const nlohmann::json& value) {
  // nlohmann's default object is a std::map, so members already come in
  // byte order; replace keeps the dump from throwing on bad UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline nlohmann::json ParseJsonText(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

// The same, refusing (as not JSON) text whose arrays and objects nest more
// than `max_depth` deep: the writer and the readers of such values recurse.
inline nlohmann::json ParseJsonText(std::string_view text, int max_depth) {
  bool too_deep = false;
  nlohmann::json value = nlohmann::json::parse(
      text.begin(), text.end(),
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= max_depth)
          too_deep = true;
        return !too_deep;
      },
      false);
  if (too_deep) return nlohmann::json(nlohmann::json::value_t::discarded);
  return value;
}

// Members of an object read with a fallback for a missing key, a non-object
// or a value of another type.
namespace json_detail {
inline const nlohmann::json* Member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
}  // namespace json_detail

inline std::string JsonString(const nlohmann::json& object, const char* key) {
  const nlohmann::json* v = json_detail::Member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A fraction is cut; a negative number reads as the fallback.
inline uint64_t JsonUint(const nlohmann::json& object, const char* key, uint64_t fallback = 0) {
  const nlohmann::json* v = json_detail::Member(object, key);
  if (!v) return fallback;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) {
    const int64_t i = v->get<int64_t>();
    return i < 0 ? fallback : static_cast<uint64_t>(i);
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (d < 0) return fallback;
    // Out-of-range doubles saturate: their cast is undefined.
    if (!(d > 0)) return 0;
    return d >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(d);
  }
  return fallback;
}

inline int64_t JsonInt(const nlohmann::json& object, const char* key, int64_t fallback = 0) {
  const nlohmann::json* v = json_detail::Member(object, key);
  if (!v) return fallback;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (d != d) return fallback;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  return fallback;
}

inline double JsonDouble(const nlohmann::json& object, const char* key, double fallback = 0) {
  const nlohmann::json* v = json_detail::Member(object, key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

inline bool JsonBool(const nlohmann::json& object, const char* key, bool fallback = false) {
  const nlohmann::json* v = json_detail::Member(object, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

}  // namespace base

#endif  // BASE_JSON_TEXT_H_
