// A record's members declared once: each field's key (with the object it
// sits in when it is nested one level down) and its place in the record.
// The writer and the reader are made from that one list; how the reader
// treats a member of the wrong kind is its Options value (record_options.h).
#ifndef PLUGINS_COMMON_RECORD_FIELDS_H_
#define PLUGINS_COMMON_RECORD_FIELDS_H_

#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/common/record_options.h"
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

// A field of which only the low 8 bits of a number count (300 reads 44).
template <typename R>
struct LowByte {
  const char* key;
  uint8_t R::*member;
  const char* within = nullptr;
};

template <typename R>
LowByte(const char*, uint8_t R::*, const char* = nullptr) -> LowByte<R>;

namespace detail {
template <typename F>
inline constexpr bool kIsCode = false;
template <typename R, typename T>
inline constexpr bool kIsCode<Code<R, T>> = true;
template <typename F>
inline constexpr bool kIsLowByte = false;
template <typename R>
inline constexpr bool kIsLowByte<LowByte<R>> = true;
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
  static bool NoObject() { return true; }
  template <typename T>
  static bool Read(const nlohmann::json& object, const char* key, T* field, const char* /*within*/ = nullptr) {
    record_reader::lenient::Member(object, key, field);
    return true;
  }
  template <typename T>
  static bool ReadCode(const nlohmann::json& object, const char* key, T* field, const char* /*within*/ = nullptr) {
    record_reader::lenient::Code(object, key, field);
    return true;
  }
  static bool ReadLowByte(const nlohmann::json& object, const char* key, uint8_t* field,
                          const char* /*within*/ = nullptr) {
    record_reader::lenient::LowByte(object, key, field);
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
  static bool NoObject() { return true; }
  template <typename T>
  static bool Read(const nlohmann::json& object, const char* key, T* field, const char* /*within*/ = nullptr) {
    return Lenient::Read(object, key, field);
  }
  template <typename T>
  static bool Read(const nlohmann::json& object, const char* key, std::vector<T>* field,
                   const char* /*within*/ = nullptr) {
    if (const nlohmann::json* list = List(object, key)) *field = ItemsOf<T>(*list);
    return true;
  }
  template <typename T, std::size_t N>
  static bool Read(const nlohmann::json& object, const char* key, std::array<T, N>* field,
                   const char* /*within*/ = nullptr) {
    if (const nlohmann::json* list = List(object, key)) {
      for (std::size_t i = 0; i < N && i < list->size(); ++i) {
        record_reader::lenient::Value((*list)[i], &(*field)[i]);
      }
    }
    return true;
  }
  template <typename T>
  static bool ReadCode(const nlohmann::json& object, const char* key, T* field, const char* /*within*/ = nullptr) {
    return Lenient::ReadCode(object, key, field);
  }
  static bool ReadLowByte(const nlohmann::json& object, const char* key, uint8_t* field,
                          const char* /*within*/ = nullptr) {
    return Lenient::ReadLowByte(object, key, field);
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
  static bool NoObject() { return false; }
  template <typename T>
  static bool Read(const nlohmann::json& object, const char* key, T* field, const char* /*within*/ = nullptr) {
    return record_reader::Member(object, key, field);
  }
  // A strict integer refuses a boolean already.
  template <typename T>
  static bool ReadCode(const nlohmann::json& object, const char* key, T* field, const char* /*within*/ = nullptr) {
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

// For the rule and database files we ship, which are read whole or not at
// all: a member of the wrong kind (null included) refuses the document and
// is named in the Refusal; a missing member keeps the default. Integers take
// no fraction. A record nested in a member (alone, in a list or by key) is
// read through an ADL `ReadRefusing(const nlohmann::json&, R*, Refusal*)`,
// which mostly is `Read(j, out, kFields, Refusing(refusal))`.
class Refusing {
 public:
  explicit Refusing(Refusal* refusal) : refusal_(refusal) {}

  bool NoObject() const { return Refuse("object"); }

  // The member `key` of `object` (itself the member `within` of the record,
  // when given) by its field's kind.
  template <typename T>
  bool Read(const nlohmann::json& object, const char* key, T* field, const char* within = nullptr) const {
    auto it = object.find(key);
    if (it == object.end()) return true;
    const size_t mark = refusal_->path.size();
    if (within) Enter(within);
    Enter(key);
    if (!Value(*it, field)) return false;
    refusal_->path.resize(mark);
    return true;
  }

  // A code is an integer like any other here.
  template <typename T>
  bool ReadCode(const nlohmann::json& object, const char* key, T* field, const char* within = nullptr) const {
    return Read(object, key, field, within);
  }

  bool Within(const nlohmann::json& object, const char* key, const nlohmann::json** nested) const {
    if (!Strict::Within(object, key, nested)) {
      Enter(key);
      return Refuse("object");
    }
    return true;
  }

  // Any value by the kind of `out`, which it replaces only when every part
  // of it has its kind.
  bool Value(const nlohmann::json& v, std::string* out) const {
    return record_reader::Convert(v, out) || Refuse(Kind<std::string>());
  }
  bool Value(const nlohmann::json& v, bool* out) const {
    return record_reader::Convert(v, out) || Refuse(Kind<bool>());
  }
  template <typename T>
    requires std::is_arithmetic_v<T> && (!std::is_same_v<T, bool>)
  bool Value(const nlohmann::json& v, T* out) const {
    if (std::is_integral_v<T> && !v.is_number_integer()) return Refuse(Kind<T>());
    return record_reader::Convert(v, out) || Refuse(Kind<T>());
  }
  // Handed on as it stands, whatever its kind.
  bool Value(const nlohmann::json& v, nlohmann::json* out) const {
    *out = v;
    return true;
  }
  template <typename T>
  bool Value(const nlohmann::json& v, std::vector<T>* out) const {
    if (!v.is_array()) return Refuse(Kind<std::vector<T>>());
    std::vector<T> items;
    items.reserve(v.size());
    const size_t mark = refusal_->path.size();
    for (size_t i = 0; i < v.size(); ++i) {
      refusal_->path += "[" + std::to_string(i) + "]";
      T item{};
      if (!Value(v[i], &item)) return false;
      refusal_->path.resize(mark);
      items.push_back(std::move(item));
    }
    *out = std::move(items);
    return true;
  }
  bool Value(const nlohmann::json& v, std::set<std::string>* out) const {
    std::vector<std::string> items;
    if (!Value(v, &items)) return false;
    *out = std::set<std::string>(items.begin(), items.end());
    return true;
  }
  // An object whose every member has the value's kind, by key.
  template <typename T>
  bool Value(const nlohmann::json& v, std::map<std::string, T>* out) const {
    if (!v.is_object()) return Refuse("object");
    std::map<std::string, T> items;
    const size_t mark = refusal_->path.size();
    for (const auto& [key, element] : v.items()) {
      Enter(key);
      T item{};
      if (!Value(element, &item)) return false;
      refusal_->path.resize(mark);
      items.emplace(key, std::move(item));
    }
    *out = std::move(items);
    return true;
  }
  template <typename R>
    requires record_reader::WithReadFields<R> ||
             requires(const nlohmann::json& j, R* r, Refusal* refusal) { ReadRefusing(j, r, refusal); }
  bool Value(const nlohmann::json& v, R* out) const {
    if (!v.is_object()) return Refuse("object");
    R fresh{};
    if constexpr (record_reader::WithReadFields<R>) {
      if (!ReadFields(v, &fresh, {.wrong_kind = WrongKind::kRefuse, .refusal = refusal_})) return false;
    } else if (!ReadRefusing(v, &fresh, refusal_)) {
      return false;
    }
    *out = std::move(fresh);
    return true;
  }

 private:
  template <typename T>
  struct IsList : std::false_type {};
  template <typename T>
  struct IsList<std::vector<T>> : std::true_type {};
  template <typename T>
  struct IsList<std::set<T>> : std::true_type {};

  // The kind a field of type T needs, and its plural for the lists of them.
  template <typename T>
  static std::string Kind(bool plural = false) {
    std::string kind;
    if constexpr (std::is_same_v<T, std::string>) kind = "string";
    else if constexpr (std::is_same_v<T, bool>) kind = "boolean";
    else if constexpr (std::is_integral_v<T>) kind = "integer";
    else if constexpr (std::is_arithmetic_v<T>) kind = "number";
    else if constexpr (IsList<T>::value) kind = plural ? "array" : "array of " + Kind<typename T::value_type>(true);
    else kind = "object";
    return plural ? kind + "s" : kind;
  }

  // A member's path is its key alone at the root.
  void Enter(const std::string& key) const {
    if (!refusal_->path.empty()) refusal_->path += '.';
    refusal_->path += key;
  }
  bool Refuse(std::string expected) const {
    refusal_->expected = std::move(expected);
    return false;
  }

  Refusal* refusal_;
};

// Reads the fields of `j` into `record` by the policy; false (the record
// then partly read) when the policy refuses a member. The static policies
// are named, `Read<Strict>(j, &r, kFields)`; Refusing is handed over,
// `Read(j, &r, kFields, Refusing(&refusal))`. A member's read is also told
// the nested object it sits in, which only Refusing names.
template <typename Policy, typename R, typename... F>
bool Read(const nlohmann::json& j, R* record, const std::tuple<F...>& fields, const Policy& policy = Policy{}) {
  if (!j.is_object()) return policy.NoObject();
  const auto read = [&](const auto& field) {
    const nlohmann::json* object = &j;
    if (field.within && !policy.Within(j, field.within, &object)) return false;
    if constexpr (detail::kIsCode<std::decay_t<decltype(field)>>) {
      return policy.ReadCode(*object, field.key, &(record->*(field.member)), field.within);
    } else if constexpr (detail::kIsLowByte<std::decay_t<decltype(field)>>) {
      uint8_t* member = &(record->*(field.member));
      if constexpr (requires { policy.ReadLowByte(*object, field.key, member, field.within); }) {
        return policy.ReadLowByte(*object, field.key, member, field.within);
      } else {
        // Elsewhere the number is read as any wide integer is.
        int64_t wide = *member;
        if (!policy.ReadCode(*object, field.key, &wide, field.within)) return false;
        *member = static_cast<uint8_t>(static_cast<uint64_t>(wide) & 0xFF);
        return true;
      }
    } else {
      return policy.Read(*object, field.key, &(record->*(field.member)), field.within);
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
  if constexpr (record_reader::WithReadFields<R>) {
    ReadFields(j, &record, {.wrong_kind = WrongKind::kSkip});
  } else {
    ReadLenient(j, &record);
  }
  return record;
}

// A fresh R read through its ReadFields by `options`, for the "…FromJson"
// readers that always give a record.
template <typename R>
R FromJson(const nlohmann::json& j, const Options& options) {
  R record{};
  ReadFields(j, &record, options);
  return record;
}

// A record that nests in others names its field list through an ADL
// `FieldsOf(const R*)`, for the policies that read nested records by it.
template <typename R>
concept WithFields = requires(const R* record) { FieldsOf(record); };

namespace detail {
template <typename T>
inline constexpr bool kIsList = false;
template <typename T>
inline constexpr bool kIsList<std::vector<T>> = true;
}  // namespace detail

// A member reads only from a value of its own kind (a number from any JSON
// number, clamped into the field's range, a fraction cut; never from a
// boolean, and an unsigned field never from a negative number, so a code is
// read as any other number) and keeps its default for any other; a list
// reads every item so, one of another kind as a default item, and a nested
// record reads through its FieldsOf list. Never fails.
template <bool kSkipItems = false>
struct KindOrDefaultOf {
  static bool NoObject() { return true; }
  // One value into `out`; false, `out` as it was, for one of another kind.
  template <typename T>
  static bool Value(const nlohmann::json& v, T* out) {
    if constexpr (record_reader::WithReadFields<T>) {
      if (!v.is_object()) return false;
      T fresh{};
      ReadFields(v, &fresh, {.wrong_kind = WrongKind::kDefault, .skip_items = kSkipItems});
      *out = std::move(fresh);
      return true;
    } else if constexpr (WithFields<T>) {
      if (!v.is_object()) return false;
      T fresh{};
      record_fields::Read<KindOrDefaultOf>(v, &fresh, FieldsOf(static_cast<const T*>(&fresh)));
      *out = std::move(fresh);
      return true;
    } else if constexpr (detail::kIsList<T>) {
      if (!v.is_array()) return false;
      T items;
      items.reserve(v.size());
      for (const auto& element : v) {
        typename T::value_type item{};
        if (Value(element, &item) || !kSkipItems) items.push_back(std::move(item));
      }
      *out = std::move(items);
      return true;
    } else if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
      if (std::is_unsigned_v<T> && v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0) {
        return false;
      }
      if (std::is_unsigned_v<T> && v.is_number_float() && v.get<double>() < 0) return false;
      return record_reader::lenient::Number(v, out);
    } else {
      return record_reader::Convert(v, out);
    }
  }
  // A string's text, for readers that stream a record from its text.
  template <typename T>
  static bool Value(std::string_view text, T* out) {
    if constexpr (std::is_same_v<T, std::string>) {
      out->assign(text);
      return true;
    } else {
      return false;
    }
  }
  template <typename T>
  static bool Value(const std::string& text, T* out) {
    return Value(std::string_view(text), out);
  }
  template <typename T>
  static bool Read(const nlohmann::json& object, const char* key, T* field, const char* /*within*/ = nullptr) {
    auto it = object.find(key);
    if (it != object.end()) Value(*it, field);
    return true;
  }
  template <typename T>
  static bool ReadCode(const nlohmann::json& object, const char* key, T* field, const char* within = nullptr) {
    return Read(object, key, field, within);
  }
  static bool Within(const nlohmann::json& object, const char* key, const nlohmann::json** nested) {
    return Lenient::Within(object, key, nested);
  }
};

using KindOrDefault = KindOrDefaultOf<>;
// As KindOrDefault, but a list keeps the items of its kind and skips the
// others.
using KindOrDefaultItems = KindOrDefaultOf<true>;

// For readers that stream records from their text: a field list's keys
// measured once, so that a key read is found among them quickly. Fields
// nested `within` another object are never found.
template <std::size_t N>
class KeyIndex {
 public:
  template <typename... F>
  explicit KeyIndex(const std::tuple<F...>& fields) {
    std::size_t i = 0;
    std::apply([&](const auto&... field) { ((keys_[i] = field.key, nested_[i++] = field.within != nullptr), ...); },
               fields);
  }
  // The field's place in the list, or N when no field has the key.
  std::size_t Find(std::string_view key) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (!nested_[i] && keys_[i] == key) return i;
    }
    return N;
  }

 private:
  std::array<std::string_view, N> keys_;
  std::array<bool, N> nested_;
};

template <typename... F>
KeyIndex(const std::tuple<F...>&) -> KeyIndex<sizeof...(F)>;

// The same with the reading named by its old policy (KindOrDefault or
// KindOrDefaultItems).
template <typename Policy, typename R, typename... F, typename V>
void Take(const std::tuple<F...>& fields, std::size_t index, V&& value, R* record) {
  Take(fields, index, value, record,
       Options{.wrong_kind = WrongKind::kDefault, .skip_items = std::is_same_v<Policy, KindOrDefaultItems>});
}

// Reads the fields of `j` into `record` as `options` say; false (the record
// then partly read) when a member of the wrong kind fails or refuses the
// read, and when `j` is no object for those. A member's read is also told
// the nested object it sits in, which a refusal names.
template <typename R, typename... F>
bool Read(const nlohmann::json& j, R* record, const std::tuple<F...>& fields, const Options& options) {
  switch (options.wrong_kind) {
    case WrongKind::kFail:
      return Read<Strict>(j, record, fields);
    case WrongKind::kSkip:
      return options.skip_items ? Read<LenientItems>(j, record, fields) : Read<Lenient>(j, record, fields);
    case WrongKind::kDefault:
      return options.skip_items ? Read<KindOrDefaultItems>(j, record, fields)
                                : Read<KindOrDefault>(j, record, fields);
    case WrongKind::kRefuse:
      return Read(j, record, fields, Refusing(options.refusal));
  }
  return false;
}

// A fresh record read as `options` say, which replaces `record` unless the
// read fails; false, `record` then untouched, when it does.
template <typename R, typename... F>
bool ReadFresh(const nlohmann::json& j, R* record, const std::tuple<F...>& fields, const Options& options) {
  R fresh{};
  if (!Read(j, &fresh, fields, options)) return false;
  *record = std::move(fresh);
  return true;
}

// One value (a member's, a list's, a document's) into `out` as the reader
// reads a member of its kind by `options`; false, `out` as it was, when it
// is of another kind (with kRefuse `refusal` then names where, from the
// value itself).
template <typename T>
bool ReadValue(const nlohmann::json& v, T* out, const Options& options) {
  switch (options.wrong_kind) {
    case WrongKind::kFail:
      return record_reader::Convert(v, out);
    case WrongKind::kSkip:
      if constexpr (detail::kIsList<T>) {
        if (options.skip_items) {
          if (!v.is_array()) return false;
          *out = ItemsOf<typename T::value_type>(v);
          return true;
        }
      }
      return record_reader::lenient::Value(v, out);
    case WrongKind::kDefault:
      return options.skip_items ? KindOrDefaultItems::Value(v, out) : KindOrDefault::Value(v, out);
    case WrongKind::kRefuse:
      return Refusing(options.refusal).Value(v, out);
  }
  return false;
}

namespace detail {

// One value (a JSON value or a string's text) into the field as the reader
// with kSkip or kDefault reads a member; false, the field as it was, for one
// of another kind.
template <typename F, typename T, typename V>
bool TakeValue(const V& value, T* member, const Options& options) {
  if constexpr (!std::is_same_v<V, nlohmann::json>) {
    if constexpr (std::is_same_v<T, std::string>) {
      member->assign(std::string_view(value));
      return true;
    } else {
      return false;
    }
  } else if constexpr (kIsLowByte<F>) {
    if (options.wrong_kind != WrongKind::kDefault) return record_reader::lenient::LowByteValue(value, member);
    int64_t wide = 0;
    if (!KindOrDefault::Value(value, &wide)) return false;
    *member = static_cast<uint8_t>(static_cast<uint64_t>(wide) & 0xFF);
    return true;
  } else if (options.wrong_kind == WrongKind::kDefault) {
    return options.skip_items ? KindOrDefaultItems::Value(value, member) : KindOrDefault::Value(value, member);
  } else if constexpr (kIsCode<F>) {
    return record_reader::lenient::Number(value, member);
  } else if constexpr (kIsList<T>) {
    if (!options.skip_items) return record_reader::lenient::Value(value, member);
    if (!value.is_array()) return false;
    *member = ItemsOf<typename T::value_type>(value);
    return true;
  } else {
    return record_reader::lenient::Value(value, member);
  }
}

}  // namespace detail

// For readers that stream a fresh record from its text and never fail
// (kSkip or kDefault): the field at `index` of the list (as KeyIndex::Find
// gives it; none when it is past the end) set from one value, a JSON value
// or a string's text, as the document reader reads the member, and back to
// the fresh record's value when it is of another kind: a later copy of a
// key replaces an earlier one, as in the parsed document.
template <typename R, typename... F, typename V>
void Take(const std::tuple<F...>& fields, std::size_t index, const V& value, R* record, const Options& options) {
  const auto take = [&](const auto& field) {
    auto& member = record->*(field.member);
    if (!detail::TakeValue<std::decay_t<decltype(field)>>(value, &member, options)) {
      static const R fresh{};
      member = fresh.*(field.member);
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((I == index ? (take(std::get<I>(fields)), true) : false) || ...);
  }(std::index_sequence_for<F...>{});
}

// Calls `visit(&member)` with the member of `record` that the field at
// `index` of the list names (as KeyIndex::Find gives it; nothing when it is
// past the end), for streaming readers that descend into nested records.
template <typename R, typename... F, typename Visit>
void VisitField(const std::tuple<F...>& fields, std::size_t index, R* record, Visit&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((I == index ? (visit(&(record->*(std::get<I>(fields).member))), true) : false) || ...);
  }(std::index_sequence_for<F...>{});
}

}  // namespace record_fields

#endif  // PLUGINS_COMMON_RECORD_FIELDS_H_
