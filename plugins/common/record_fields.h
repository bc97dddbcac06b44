// A record's members declared once: each field's key (with the object it
// sits in when it is nested one level down) and its place in the record.
// The writer and the one reader are made from that one list; how the reader
// treats a member of the wrong kind is its Options value (record_options.h).
#ifndef PLUGINS_COMMON_RECORD_FIELDS_H_
#define PLUGINS_COMMON_RECORD_FIELDS_H_

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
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

// A field holding an enumerated code or status: with kSkip it takes any
// number (a fraction cut) but never a boolean, which other 32-bit fields
// take.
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

// A record with a field-list reader of its own (record_options.h).
template <typename R>
concept WithReadFields = requires(const nlohmann::json& j, R* r, const Options& options) {
  { ReadFields(j, r, options) } -> std::same_as<bool>;
};

// `d` in T's range, a fraction cut toward zero, as the reader takes a number
// into an integer with kSkip or kDefault.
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

namespace detail {

template <typename F>
inline constexpr bool kIsCode = false;
template <typename R, typename T>
inline constexpr bool kIsCode<Code<R, T>> = true;
template <typename F>
inline constexpr bool kIsLowByte = false;
template <typename R>
inline constexpr bool kIsLowByte<LowByte<R>> = true;

template <typename T>
inline constexpr bool kIsVector = false;
template <typename T>
inline constexpr bool kIsVector<std::vector<T>> = true;
template <typename T>
inline constexpr bool kIsSet = false;
template <typename T>
inline constexpr bool kIsSet<std::set<T>> = true;
template <typename T>
inline constexpr bool kIsMap = false;
template <typename T>
inline constexpr bool kIsMap<std::map<std::string, T>> = true;
template <typename T>
inline constexpr bool kIsRow = false;
template <typename T, std::size_t N>
inline constexpr bool kIsRow<std::array<T, N>> = true;
template <typename T>
inline constexpr bool kIsPair = false;
template <typename A, typename B>
inline constexpr bool kIsPair<std::pair<A, B>> = true;

// The kind a value of type T needs, as a refusal names it, and its plural
// for the lists of them.
template <typename T>
std::string Kind(bool plural = false) {
  std::string kind;
  if constexpr (std::is_same_v<T, std::string>) kind = "string";
  else if constexpr (std::is_same_v<T, bool>) kind = "boolean";
  else if constexpr (std::is_integral_v<T>) kind = "integer";
  else if constexpr (std::is_arithmetic_v<T>) kind = "number";
  else if constexpr (kIsVector<T> || kIsSet<T> || kIsRow<T>)
    kind = plural ? "array" : "array of " + Kind<typename T::value_type>(true);
  else if constexpr (kIsPair<T>) kind = "array";
  else kind = "object";
  return plural ? kind + "s" : kind;
}

// Any JSON number into T, clamped into its range (a fraction cut, a float
// beyond its range infinite); false for every other kind.
template <typename T>
  requires std::is_arithmetic_v<T> && (!std::is_same_v<T, bool>)
bool ClampedNumber(const nlohmann::json& v, T* out) {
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

// Any JSON number converted to T's width and signedness as C++ converts it.
template <typename T>
bool CastNumber(const nlohmann::json& v, T* out) {
  if (v.is_number_unsigned()) *out = static_cast<T>(v.get<uint64_t>());
  else if (v.is_number_integer()) *out = static_cast<T>(v.get<int64_t>());
  else if (v.is_number_float()) *out = static_cast<T>(v.get<double>());
  else return false;
  return true;
}

// The low 8 bits of any JSON number, a fraction cut.
inline bool LowBits(const nlohmann::json& v, uint8_t* out) {
  uint64_t bits = 0;
  if (v.is_number_unsigned()) bits = v.get<uint64_t>();
  else if (v.is_number_integer()) bits = static_cast<uint64_t>(v.get<int64_t>());
  else if (v.is_number_float()) bits = static_cast<uint64_t>(ClampToRange<int64_t>(v.get<double>()));
  else return false;
  *out = static_cast<uint8_t>(bits & 0xFF);
  return true;
}

// The reader under Read, ReadValue and Take: one value by the kind of its
// field and the options.
class Reader {
 public:
  explicit Reader(const Options& options) : options_(options) {}

  // The value into `out`, which it replaces only when the value has its
  // kind; false, `out` as it was, when it has not (with kRefuse the refusal
  // then names where, from the path it was entered at).
  template <typename T>
  bool Value(const nlohmann::json& v, T* out) const {
    if constexpr (std::is_same_v<T, nlohmann::json>) {
      *out = v;  // handed on as it stands, whatever its kind
      return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return Wrong<T>();
      *out = v.get<std::string>();
      return true;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return Wrong<T>();
      *out = v.get<bool>();
      return true;
    } else if constexpr (std::is_arithmetic_v<T>) {
      return Number(v, out);
    } else if constexpr (WithReadFields<T>) {
      if (!v.is_object()) return Wrong<T>();
      T fresh{};
      if (!ReadFields(v, &fresh, options_)) return false;
      *out = std::move(fresh);
      return true;
    } else if constexpr (kIsVector<T>) {
      return List(v, out);
    } else if constexpr (kIsSet<T>) {
      return Set(v, out);
    } else if constexpr (kIsRow<T>) {
      return Row(v, out);
    } else if constexpr (kIsPair<T>) {
      if (!v.is_array() || v.size() != 2) return Wrong<T>();
      T pair;
      if (!Value(v[0], &pair.first) || !Value(v[1], &pair.second)) return false;
      *out = std::move(pair);
      return true;
    } else {
      static_assert(kIsMap<T>, "a field of a kind the reader has no rule for");
      return Map(v, out);
    }
  }

  // The value of a field F (Field, Code or LowByte) into its member.
  template <typename F, typename T>
  bool FieldValue(const nlohmann::json& v, T* member) const {
    if constexpr (kIsLowByte<F>) {
      if (options_.wrong_kind == WrongKind::kSkip) return LowBits(v, member);
      int64_t wide = *member;
      if (!Value(v, &wide)) return false;
      *member = static_cast<uint8_t>(static_cast<uint64_t>(wide) & 0xFF);
      return true;
    } else if constexpr (kIsCode<F>) {
      // A code never takes a boolean, which the other modes refuse already.
      if (options_.wrong_kind == WrongKind::kSkip) return ClampedNumber(v, member);
      return Value(v, member);
    } else {
      return Value(v, member);
    }
  }

  template <typename R, typename... F>
  bool Record(const nlohmann::json& j, R* record, const std::tuple<F...>& fields) const {
    if (!j.is_object()) return NeverFails() || Wrong<R>();
    return std::apply([&](const auto&... field) { return (Member(j, field, record) && ...); }, fields);
  }

 private:
  // kSkip and kDefault: a member of another kind never fails the read.
  bool NeverFails() const {
    return options_.wrong_kind == WrongKind::kSkip || options_.wrong_kind == WrongKind::kDefault;
  }
  // kRefuse with a refusal: where a refused member stands is kept.
  bool Naming() const { return options_.wrong_kind == WrongKind::kRefuse && options_.refusal; }

  // A value of another kind than T's: false, and with kRefuse named.
  template <typename T>
  bool Wrong() const {
    if (Naming()) options_.refusal->expected = Kind<T>();
    return false;
  }

  // Where a refusal stands: a member's path is its key alone at the root.
  std::size_t Mark() const { return Naming() ? options_.refusal->path.size() : 0; }
  void Back(std::size_t mark) const {
    if (Naming()) options_.refusal->path.resize(mark);
  }
  void Enter(std::string_view key) const {
    if (!Naming()) return;
    if (!options_.refusal->path.empty()) options_.refusal->path += '.';
    options_.refusal->path += key;
  }
  void EnterItem(std::size_t i) const {
    if (Naming()) options_.refusal->path += "[" + std::to_string(i) + "]";
  }

  template <typename T>
    requires std::is_arithmetic_v<T>
  bool Number(const nlohmann::json& v, T* out) const {
    switch (options_.wrong_kind) {
      case WrongKind::kFail:
        return CastNumber(v, out);
      case WrongKind::kRefuse:
        if (std::is_integral_v<T> && !v.is_number_integer()) return Wrong<T>();
        return CastNumber(v, out) || Wrong<T>();
      case WrongKind::kSkip:
        // 32-bit (and narrower) numbers and floats take a boolean; wider ones do not.
        if constexpr (std::is_floating_point_v<T> || sizeof(T) <= 4) {
          if (v.is_boolean()) {
            *out = v.get<bool>() ? 1 : 0;
            return true;
          }
        }
        return ClampedNumber(v, out);
      case WrongKind::kDefault:
        if constexpr (std::is_unsigned_v<T>) {
          if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0) return false;
          if (v.is_number_float() && v.get<double>() < 0) return false;
        }
        return ClampedNumber(v, out);
    }
    return false;
  }

  // A list: with kDefault an item of another kind is a default item, with
  // skip_items (kSkip or kDefault) it is skipped; otherwise the list is
  // taken only when every item has its kind.
  template <typename T>
  bool List(const nlohmann::json& v, std::vector<T>* out) const {
    if (!v.is_array()) return Wrong<std::vector<T>>();
    std::vector<T> items;
    items.reserve(v.size());
    const std::size_t mark = Mark();
    for (std::size_t i = 0; i < v.size(); ++i) {
      EnterItem(i);
      T item{};
      if (Value(v[i], &item)) {
        items.push_back(std::move(item));
      } else if (!(NeverFails() && options_.skip_items)) {
        if (options_.wrong_kind != WrongKind::kDefault) return false;
        items.push_back(T{});
      }
      Back(mark);
    }
    *out = std::move(items);
    return true;
  }

  // A set, taken only when every item has its kind.
  template <typename T>
  bool Set(const nlohmann::json& v, std::set<T>* out) const {
    if (!v.is_array()) return Wrong<std::set<T>>();
    std::set<T> items;
    const std::size_t mark = Mark();
    for (std::size_t i = 0; i < v.size(); ++i) {
      EnterItem(i);
      T item{};
      if (!Value(v[i], &item)) return false;
      Back(mark);
      items.insert(std::move(item));
    }
    *out = std::move(items);
    return true;
  }

  // A fixed row of N: each slot from the list's item in its place (items
  // past N are passed over); with skip_items a slot whose item has another
  // kind keeps its value, with kDefault it takes its default; otherwise the
  // row is taken only when every item has its kind.
  template <typename T, std::size_t N>
  bool Row(const nlohmann::json& v, std::array<T, N>* out) const {
    if (!v.is_array()) return Wrong<std::array<T, N>>();
    std::array<T, N> row = *out;
    const std::size_t mark = Mark();
    for (std::size_t i = 0; i < N && i < v.size(); ++i) {
      EnterItem(i);
      if (!Value(v[i], &row[i]) && !(NeverFails() && options_.skip_items)) {
        if (options_.wrong_kind != WrongKind::kDefault) return false;
        row[i] = T{};
      }
      Back(mark);
    }
    *out = std::move(row);
    return true;
  }

  // An object whose every member has the value's kind, by key; taken only
  // when all have it.
  template <typename T>
  bool Map(const nlohmann::json& v, std::map<std::string, T>* out) const {
    if (!v.is_object()) return Wrong<std::map<std::string, T>>();
    std::map<std::string, T> items;
    const std::size_t mark = Mark();
    for (const auto& [key, element] : v.items()) {
      Enter(key);
      T item{};
      if (!Value(element, &item)) return false;
      Back(mark);
      items.emplace(key, std::move(item));
    }
    *out = std::move(items);
    return true;
  }

  // The field's member from `j` (or from the object `within` of it): a
  // missing member keeps the field as it is, and so does one of another kind
  // with kSkip or kDefault.
  template <typename R, typename F>
  bool Member(const nlohmann::json& j, const F& field, R* record) const {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    const std::size_t mark = Mark();
    const nlohmann::json* object = &j;
    if (field.within) {
      auto it = j.find(field.within);
      if (it == j.end()) {
        object = &kEmpty;
      } else if (it->is_object()) {
        object = &*it;
      } else if (NeverFails()) {
        object = &kEmpty;
      } else {
        Enter(field.within);
        return Wrong<R>();
      }
    }
    auto it = object->find(field.key);
    if (it == object->end()) return true;
    if (field.within) Enter(field.within);
    Enter(field.key);
    if (!FieldValue<F>(*it, &(record->*(field.member)))) return NeverFails();
    Back(mark);
    return true;
  }

  Options options_;
};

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

// The record written into a fresh JSON object.
template <typename R, typename... F>
nlohmann::json Written(const R& record, const std::tuple<F...>& fields) {
  nlohmann::json j;
  Write(j, record, fields);
  return j;
}

// Reads the fields of `j` into `record` as `options` say; false (the record
// then partly read) when a member of the wrong kind fails or refuses the
// read, and when `j` is no object for those. A missing member keeps its
// field as it is.
template <typename R, typename... F>
bool Read(const nlohmann::json& j, R* record, const std::tuple<F...>& fields, const Options& options) {
  return detail::Reader(options).Record(j, record, fields);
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

// One value (a list, a table, a number: what a member holds) into `out` as
// the reader reads a member of its kind; false, `out` as it was, when it is
// of another kind (with kRefuse the refusal then names where, from the
// value itself: "[2].name").
template <typename T>
bool ReadValue(const nlohmann::json& v, T* out, const Options& options) {
  return detail::Reader(options).Value(v, out);
}

// A fresh R read through its ReadFields by `options`, for the "…FromJson"
// readers that always give a record.
template <typename R>
R FromJson(const nlohmann::json& j, const Options& options) {
  R record{};
  ReadFields(j, &record, options);
  return record;
}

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

// For readers that stream a fresh record from its text and never fail
// (kSkip or kDefault): the field at `index` of the list (as KeyIndex::Find
// gives it; none when it is past the end) set from one value, a JSON value
// or a string's text (which only a string field takes), as Read reads the
// member, and back to the fresh record's value when it is of another kind:
// a later copy of a key replaces an earlier one, as in the parsed document.
template <typename R, typename... F, typename V>
void Take(const std::tuple<F...>& fields, std::size_t index, const V& value, R* record, const Options& options) {
  const auto take = [&](const auto& field) {
    using Member = std::decay_t<decltype(record->*(field.member))>;
    auto& member = record->*(field.member);
    bool taken = false;
    if constexpr (std::is_same_v<V, nlohmann::json>) {
      taken = detail::Reader(options).FieldValue<std::decay_t<decltype(field)>>(value, &member);
    } else if constexpr (std::is_same_v<Member, std::string>) {
      member.assign(std::string_view(value));
      taken = true;
    }
    if (!taken) {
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
