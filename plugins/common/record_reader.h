// Value-or-default reading of JSON members into record fields: a missing
// member keeps the field, a member of another JSON type fails the record.
#ifndef PLUGINS_COMMON_RECORD_READER_H_
#define PLUGINS_COMMON_RECORD_READER_H_

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace record_reader {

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
  requires requires(const nlohmann::json& j, R* r) { ReadRecord(j, r); }
bool Convert(const nlohmann::json& v, R* out) {
  return ReadRecord(v, out);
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

template <typename T>
bool Member(const nlohmann::json& object, const char* key, T* field) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  return Convert(*it, field);
}

}  // namespace record_reader

#endif  // PLUGINS_COMMON_RECORD_READER_H_
