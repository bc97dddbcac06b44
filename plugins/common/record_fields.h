// A record's members declared once: each field's key (with the object it
// sits in when it is nested one level down) and its place in the record.
// The writer and the reader are made from that one list; how a reader
// treats a member of the wrong kind is its policy, a parameter.
#ifndef PLUGINS_COMMON_RECORD_FIELDS_H_
#define PLUGINS_COMMON_RECORD_FIELDS_H_

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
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

// So that `Field{"key", &R::member}` names its types itself, also where the
// compiler deduces no aggregate's arguments.
template <typename R, typename T>
Field(const char*, T R::*, const char* = nullptr) -> Field<R, T>;

// A field holding an enumerated code or status: the lenient policies take
// any number into it (a fraction cut) but never a boolean, which other
// 32-bit fields take.
template <typename R, typename T>
struct Code {
  const char* key;
  T R::*member;
  const char* within = nullptr;
};

template <typename R, typename T>
Code(const char*, T R::*, const char* = nullptr) -> Code<R, T>;

namespace detail {
template <typename F>
inline constexpr bool kIsCode = false;
template <typename R, typename T>
inline constexpr bool kIsCode<Code<R, T>> = true;
}  // namespace detail

// Every field, defaults included.
template <typename R, typename... F>
void Write(nlohmann::json& j, const R& record, const std::tuple<F...>& fields) {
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
  template <typename T>
  static bool ReadCode(const nlohmann::json& object, const char* key, T* field) {
    record_reader::lenient::Code(object, key, field);
    return true;
  }
  static bool Within(const nlohmann::json& object, const char* key, const nlohmann::json** nested) {
    *nested = &record_reader::lenient::Nested(object, key);
    return true;
  }
};

// The elements of `list` that have T's kind, the others skipped; a value
// that is not an array has none.
template <typename T>
std::vector<T> ItemsOf(const nlohmann::json& list) {
  std::vector<T> items;
  if (!list.is_array()) return items;
  items.reserve(list.size());
  for (const auto& element : list) {
    T item{};
    if (record_reader::lenient::Value(element, &item)) items.push_back(std::move(item));
  }
  return items;
}

// As Lenient, but a list keeps the items of its element's kind and skips
// the others, where Lenient keeps the default for the whole list; a fixed
// row of N keeps each slot of its kind in its place.
struct LenientItems {
  template <typename T>
  static bool Read(const nlohmann::json& object, const char* key, T* field) {
    return Lenient::Read(object, key, field);
  }
  template <typename T>
  static bool Read(const nlohmann::json& object, const char* key, std::vector<T>* field) {
    if (const nlohmann::json* list = List(object, key)) *field = ItemsOf<T>(*list);
    return true;
  }
  template <typename T, std::size_t N>
  static bool Read(const nlohmann::json& object, const char* key, std::array<T, N>* field) {
    if (const nlohmann::json* list = List(object, key)) {
      for (std::size_t i = 0; i < N && i < list->size(); ++i) {
        record_reader::lenient::Value((*list)[i], &(*field)[i]);
      }
    }
    return true;
  }
  template <typename T>
  static bool ReadCode(const nlohmann::json& object, const char* key, T* field) {
    return Lenient::ReadCode(object, key, field);
  }
  static bool Within(const nlohmann::json& object, const char* key, const nlohmann::json** nested) {
    return Lenient::Within(object, key, nested);
  }

 private:
  static const nlohmann::json* List(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
  }
};

// A member of the wrong kind fails the record; a missing one keeps the
// default.
struct Strict {
  template <typename T>
  static bool Read(const nlohmann::json& object, const char* key, T* field) {
    return record_reader::Member(object, key, field);
  }
  // A strict integer refuses a boolean already.
  template <typename T>
  static bool ReadCode(const nlohmann::json& object, const char* key, T* field) {
    return Read(object, key, field);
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
template <typename Policy, typename R, typename... F>
bool Read(const nlohmann::json& j, R* record, const std::tuple<F...>& fields) {
  if (!j.is_object()) return !std::is_same_v<Policy, Strict>;
  const auto read = [&](const auto& field) {
    const nlohmann::json* object = &j;
    if (field.within && !Policy::Within(j, field.within, &object)) return false;
    if constexpr (detail::kIsCode<std::decay_t<decltype(field)>>) {
      return Policy::ReadCode(*object, field.key, &(record->*(field.member)));
    } else {
      return Policy::Read(*object, field.key, &(record->*(field.member)));
    }
  };
  return std::apply([&](const auto&... field) { return (read(field) && ...); }, fields);
}

// The record written into a fresh JSON object.
template <typename R, typename... F>
nlohmann::json Written(const R& record, const std::tuple<F...>& fields) {
  nlohmann::json j;
  Write(j, record, fields);
  return j;
}

// A fresh record read by the policy, which replaces `record` when the
// policy takes it (the lenient policies always do); false, `record` then
// untouched, when the policy refuses a member.
template <typename Policy, typename R, typename... F>
bool ReadFresh(const nlohmann::json& j, R* record, const std::tuple<F...>& fields) {
  R fresh{};
  if (!Read<Policy>(j, &fresh, fields)) return false;
  *record = std::move(fresh);
  return true;
}

// A fresh R read by its ADL `ReadLenient`: the body of a "…FromJson" reader.
template <typename R>
R FromJsonLenient(const nlohmann::json& j) {
  R record{};
  ReadLenient(j, &record);
  return record;
}

}  // namespace record_fields

#endif  // PLUGINS_COMMON_RECORD_FIELDS_H_
