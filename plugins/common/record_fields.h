// A record's members declared once: each field's key (with the object it
// sits in when it is nested one level down) and its place in the record.
// The writer and the reader are made from that one list; how a reader
// treats a member of the wrong kind is its policy, a parameter.
#ifndef PLUGINS_COMMON_RECORD_FIELDS_H_
#define PLUGINS_COMMON_RECORD_FIELDS_H_

#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/common/record_reader.h"

namespace record_fields {

template <typename R, typename T>
struct Field {
  const char* key;
  T R::*member;
  const char* within = nullptr;  // the object holding the key, or the record itself
};

// Every field, defaults included.
template <typename R, typename... T>
void Write(nlohmann::json& j, const R& record, const std::tuple<Field<R, T>...>& fields) {
  j = nlohmann::json::object();
  const auto write = [&](const auto& field) {
    nlohmann::json& object = field.within ? j[field.within] : j;
    object[field.key] = record.*(field.member);
  };
  std::apply([&](const auto&... field) { (write(field), ...); }, fields);
}

// A member of the wrong kind (null included) keeps the field's default, and
// so does a nested object that is not one.
struct Lenient {
  template <typename T>
  static bool Read(const nlohmann::json& object, const char* key, T* field) {
    record_reader::lenient::Member(object, key, field);
    return true;
  }
  static bool Within(const nlohmann::json& object, const char* key, const nlohmann::json** nested) {
    *nested = &record_reader::lenient::Nested(object, key);
    return true;
  }
};

// As Lenient, but a list keeps the items of its element's kind and skips
// the others, where Lenient keeps the default for the whole list.
struct LenientItems {
  template <typename T>
  static bool Read(const nlohmann::json& object, const char* key, T* field) {
    Lenient::Read(object, key, field);
    return true;
  }
  template <typename T>
  static bool Read(const nlohmann::json& object, const char* key, std::vector<T>* field) {
    if (!object.is_object()) return true;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return true;
    std::vector<T> items;
    items.reserve(it->size());
    for (const auto& element : *it) {
      T item{};
      if (record_reader::lenient::Value(element, &item)) items.push_back(std::move(item));
    }
    *field = std::move(items);
    return true;
  }
  static bool Within(const nlohmann::json& object, const char* key, const nlohmann::json** nested) {
    return Lenient::Within(object, key, nested);
  }
};

// A member of the wrong kind fails the record; a missing one keeps the
// default.
struct Strict {
  template <typename T>
  static bool Read(const nlohmann::json& object, const char* key, T* field) {
    return record_reader::Member(object, key, field);
  }
  static bool Within(const nlohmann::json& object, const char* key, const nlohmann::json** nested) {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    auto it = object.find(key);
    if (it == object.end()) {
      *nested = &kEmpty;
      return true;
    }
    *nested = &*it;
    return it->is_object();
  }
};

// Reads the fields of `j` into `record` by the policy; false (the record
// then partly read) when the policy refuses a member.
template <typename Policy, typename R, typename... T>
bool Read(const nlohmann::json& j, R* record, const std::tuple<Field<R, T>...>& fields) {
  if (!j.is_object()) return !std::is_same_v<Policy, Strict>;
  const auto read = [&](const auto& field) {
    const nlohmann::json* object = &j;
    if (field.within && !Policy::Within(j, field.within, &object)) return false;
    return Policy::Read(*object, field.key, &(record->*(field.member)));
  };
  return std::apply([&](const auto&... field) { return (read(field) && ...); }, fields);
}

// The record written into a fresh JSON object.
template <typename R, typename... T>
nlohmann::json Written(const R& record, const std::tuple<Field<R, T>...>& fields) {
  nlohmann::json j;
  Write(j, record, fields);
  return j;
}

// `record` afresh, its fields then read by the policy (for the lenient
// policies, which never refuse).
template <typename Policy, typename R, typename... T>
void ReadFresh(const nlohmann::json& j, R* record, const std::tuple<Field<R, T>...>& fields) {
  *record = R{};
  Read<Policy>(j, record, fields);
}

}  // namespace record_fields

#endif  // PLUGINS_COMMON_RECORD_FIELDS_H_
