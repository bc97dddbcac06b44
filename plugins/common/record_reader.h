// Value-or-default reading of JSON members into record fields: a missing
// member keeps the field, a member of another JSON type fails the record.
#ifndef PLUGINS_COMMON_RECORD_READER_H_
#define PLUGINS_COMMON_RECORD_READER_H_

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/common/record_options.h"

namespace record_reader {

// A record with a field-list reader of its own (record_options.h).
template <typename R>
concept WithReadFields = requires(const nlohmann::json& j, R* r, const record_fields::Options& options) {
  { ReadFields(j, r, options) } -> std::same_as<bool>;
};

// A number of any JSON kind, converted to the field's width and signedness.
template <typename T>
  requires std::is_arithmetic_v<T> && (!std::is_same_v<T, bool>)
bool Convert(const nlohmann::json& v, T* out) {
  if (v.is_number_unsigned()) *out = static_cast<T>(v.get<uint64_t>());
  else if (v.is_number_integer()) *out = static_cast<T>(v.get<int64_t>());
  else if (v.is_number_float()) *out = static_cast<T>(v.get<double>());
  else return false;
  return true;
}

inline bool Convert(const nlohmann::json& v, bool* out) {
  if (!v.is_boolean()) return false;
  *out = v.get<bool>();
  return true;
}

inline bool Convert(const nlohmann::json& v, std::string* out) {
  if (!v.is_string()) return false;
  *out = v.get<std::string>();
  return true;
}

template <typename R>
  requires WithReadFields<R> || requires(const nlohmann::json& j, R* r) { ReadRecord(j, r); }
bool Convert(const nlohmann::json& v, R* out) {
  if constexpr (WithReadFields<R>) {
    if (!v.is_object()) return false;
    R fresh{};
    if (!ReadFields(v, &fresh, {.wrong_kind = record_fields::WrongKind::kFail})) return false;
    *out = std::move(fresh);
    return true;
  } else {
    return ReadRecord(v, out);
  }
}

template <typename T>
bool Convert(const nlohmann::json& v, std::vector<T>* out) {
  if (!v.is_array()) return false;
  std::vector<T> items;
  for (const auto& element : v) {
    T item{};
    if (!Convert(element, &item)) return false;
    items.push_back(std::move(item));
  }
  *out = std::move(items);
  return true;
}

inline bool Convert(const nlohmann::json& v, std::set<std::string>* out) {
  std::vector<std::string> items;
  if (!Convert(v, &items)) return false;
  *out = std::set<std::string>(items.begin(), items.end());
  return true;
}

template <typename T>
bool Convert(const nlohmann::json& v, std::map<std::string, T>* out) {
  if (!v.is_object()) return false;
  std::map<std::string, T> items;
  for (const auto& [key, element] : v.items()) {
    T item{};
    if (!Convert(element, &item)) return false;
    items.emplace(key, std::move(item));
  }
  *out = std::move(items);
  return true;
}

template <typename T>
bool Member(const nlohmann::json& object, const char* key, T* field) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  return Convert(*it, field);
}

// Lenient reading, for records whose stored form comes back from files and
// older writers: a member of the wrong JSON kind (null included) keeps the
// field's default and the rest of the record is still read. Numbers are
// clamped into the field's range (a fraction is cut toward zero); 32-bit
// integers and floats also take a boolean (true is 1), 64-bit integers and
// codes do not. A nested record R is read through an ADL
// `ReadLenient(const nlohmann::json&, R*)` that fills only what it can.
namespace lenient {

template <typename T>
  requires std::is_integral_v<T>
T ClampToRange(double d) {
  // Written as comparisons so that NaN and out-of-range values never reach
  // the (undefined) float-to-integer conversion.
  if (!(d >= static_cast<double>(std::numeric_limits<T>::min()))) {
    return d > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  }
  if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(d);
}

// Any JSON number into T; false for every other kind.
template <typename T>
  requires std::is_arithmetic_v<T> && (!std::is_same_v<T, bool>)
bool Number(const nlohmann::json& v, T* out) {
  if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return false;
    double d = v.get<double>();
    // Beyond the type's range the narrowing is undefined: saturate to infinity.
    if (d > static_cast<double>(std::numeric_limits<T>::max())) *out = std::numeric_limits<T>::infinity();
    else if (d < -static_cast<double>(std::numeric_limits<T>::max())) *out = -std::numeric_limits<T>::infinity();
    else *out = static_cast<T>(d);
    return true;
  } else {
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      *out = u > static_cast<uint64_t>(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                       : static_cast<T>(u);
    } else if (v.is_number_integer()) {
      int64_t i = v.get<int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (i < static_cast<int64_t>(std::numeric_limits<T>::min())) *out = std::numeric_limits<T>::min();
        else if (i > static_cast<int64_t>(std::numeric_limits<T>::max())) *out = std::numeric_limits<T>::max();
        else *out = static_cast<T>(i);
      } else {
        if (i < 0) *out = 0;
        else if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          *out = std::numeric_limits<T>::max();
        else *out = static_cast<T>(i);
      }
    } else if (v.is_number_float()) {
      *out = ClampToRange<T>(v.get<double>());
    } else {
      return false;
    }
    return true;
  }
}

template <typename T>
  requires std::is_arithmetic_v<T> && (!std::is_same_v<T, bool>)
bool Value(const nlohmann::json& v, T* out) {
  // 32-bit (and narrower) numbers and floats take a boolean; wider ones do not.
  if constexpr (std::is_floating_point_v<T> || sizeof(T) <= 4) {
    if (v.is_boolean()) {
      *out = v.get<bool>() ? 1 : 0;
      return true;
    }
  }
  return Number(v, out);
}

inline bool Value(const nlohmann::json& v, bool* out) { return Convert(v, out); }
inline bool Value(const nlohmann::json& v, std::string* out) { return Convert(v, out); }

template <typename R>
  requires WithReadFields<R> || requires(const nlohmann::json& j, R* r) { ReadLenient(j, r); }
bool Value(const nlohmann::json& v, R* out) {
  if (!v.is_object()) return false;
  R fresh{};
  if constexpr (WithReadFields<R>) {
    ReadFields(v, &fresh, {.wrong_kind = record_fields::WrongKind::kSkip});
  } else {
    ReadLenient(v, &fresh);
  }
  *out = std::move(fresh);
  return true;
}

// A pair is an array of its two values, each of its kind.
template <typename A, typename B>
bool Value(const nlohmann::json& v, std::pair<A, B>* out) {
  if (!v.is_array() || v.size() != 2) return false;
  std::pair<A, B> pair;
  if (!Value(v[0], &pair.first) || !Value(v[1], &pair.second)) return false;
  *out = std::move(pair);
  return true;
}

// A list is taken only when every element has the element's kind.
template <typename T>
bool Value(const nlohmann::json& v, std::vector<T>* out) {
  if (!v.is_array()) return false;
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& element : v) {
    T item{};
    if (!Value(element, &item)) return false;
    items.push_back(std::move(item));
  }
  *out = std::move(items);
  return true;
}

inline bool Value(const nlohmann::json& v, std::set<std::string>* out) {
  std::vector<std::string> items;
  if (!Value(v, &items)) return false;
  *out = std::set<std::string>(items.begin(), items.end());
  return true;
}

// An object whose members are all of the value's kind, by key.
template <typename T>
bool Value(const nlohmann::json& v, std::map<std::string, T>* out) {
  if (!v.is_object()) return false;
  std::map<std::string, T> items;
  for (const auto& [key, element] : v.items()) {
    T item{};
    if (!Value(element, &item)) return false;
    items.emplace(key, std::move(item));
  }
  *out = std::move(items);
  return true;
}

// The member `key`, by its field's kind; missing or of the wrong kind: the
// field stays as it is.
template <typename T>
void Member(const nlohmann::json& object, const char* key, T* field) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end()) return;
  T value = *field;
  if (Value(*it, &value)) *field = std::move(value);
}

// An enumerated code: any JSON number, never a boolean.
template <typename T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
void Code(const nlohmann::json& object, const char* key, T* field) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end()) return;
  T value{};
  if (Number(*it, &value)) *field = value;
}

// A number of which only the low 8 bits count (300 reads 44).
inline bool LowByteValue(const nlohmann::json& v, uint8_t* out) {
  uint64_t bits = 0;
  if (v.is_number_unsigned()) bits = v.get<uint64_t>();
  else if (v.is_number_integer()) bits = static_cast<uint64_t>(v.get<int64_t>());
  else if (v.is_number_float()) bits = static_cast<uint64_t>(ClampToRange<int64_t>(v.get<double>()));
  else return false;
  *out = static_cast<uint8_t>(bits & 0xFF);
  return true;
}

inline void LowByte(const nlohmann::json& object, const char* key, uint8_t* field) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end()) return;
  LowByteValue(*it, field);
}

// For readers that stream a fresh record from its text, whose fields default
// to their type's value: one member's value taken as Member, Code and
// LowByte take it (the value when it has the field's kind, else the
// default). A later copy of a key replaces an earlier one, as in the parsed
// document.
template <typename T>
void Take(const nlohmann::json& value, T* field) {
  T read{};
  *field = Value(value, &read) ? std::move(read) : T{};
}

// A string fits only a string field, so it moves in without a JSON value.
template <typename T>
void Take(std::string& text, T* field) {
  if constexpr (std::is_same_v<T, std::string>) {
    *field = std::move(text);
  } else {
    Take(nlohmann::json(text), field);
  }
}

template <typename T>
void Take(std::string_view text, T* field) {
  if constexpr (std::is_same_v<T, std::string>) {
    field->assign(text);
  } else {
    Take(nlohmann::json(text), field);
  }
}

template <typename T>
void TakeCode(const nlohmann::json& value, T* field) {
  T read{};
  *field = Number(value, &read) ? read : T{};
}

template <typename T>
void TakeCode(std::string& text, T* field) {
  TakeCode(nlohmann::json(text), field);
}

template <typename T>
void TakeCode(std::string_view text, T* field) {
  TakeCode(nlohmann::json(text), field);
}

inline void TakeLowByte(const nlohmann::json& value, uint8_t* field) {
  if (!LowByteValue(value, field)) *field = 0;
}

inline void TakeLowByte(std::string& text, uint8_t* field) { TakeLowByte(nlohmann::json(text), field); }
inline void TakeLowByte(std::string_view text, uint8_t* field) { TakeLowByte(nlohmann::json(text), field); }

// The object under `key`, or an empty object when it is missing or not an
// object, so that a pair of fields nested there reads its defaults.
inline const nlohmann::json& Nested(const nlohmann::json& object, const char* key) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  if (!object.is_object()) return kEmpty;
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return kEmpty;
  return *it;
}

}  // namespace lenient

}  // namespace record_reader

#endif  // PLUGINS_COMMON_RECORD_READER_H_
