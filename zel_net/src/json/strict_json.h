// A strict JSON reader (RFC 8259) that keeps positions, for the texts that
// scripts hand in: one value, then only white space; nesting up to 128.
// Faults carry a message and the line and column where they were found.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel_net::json {

struct Pos {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
};

struct Fault {
  std::string message;
  Pos pos;
  // "<message> at line L column C"
  std::string text() const;
};

inline constexpr int kMaxDepth = 128;

struct Value {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  std::string text;  // string contents, or the number as written
  std::vector<Value> items;
  struct Member;
  std::vector<Member> members;
  Pos begin;  // at the first character (column counts it)
  Pos end;    // after the last character

  // serde-style description of the value found: `string "x"`, `integer `5``, ...
  std::string unexpected() const;
  bool is_integer_text() const;
};

struct Value::Member {
  std::string key;
  Pos key_end;
  Value value;
};

std::expected<Value, Fault> parse(std::string_view text);

// Integer reading with the reader's messages; `type_name` is e.g. "u64".
std::expected<std::uint64_t, Fault> as_unsigned(const Value& v, std::uint64_t max, const char* type_name);
std::expected<std::int64_t, Fault> as_signed(const Value& v, std::int64_t min, std::int64_t max,
                                             const char* type_name);
std::expected<std::string, Fault> as_string(const Value& v, const char* expected = "a string");

Fault invalid_type(const Value& v, std::string_view expected);
Fault invalid_length(const Value& v, std::size_t n, std::string_view expected);
// An array form with more elements than its type has.
Fault trailing(const Value& extra);

// Named-member access for struct-like objects: refuses duplicates of the
// known names; other members are skipped.
class Members {
 public:
  static std::expected<Members, Fault> of(const Value& obj, std::vector<std::string_view> known);
  const Value* get(std::string_view name) const;
  Fault missing(std::string_view name) const;

 private:
  const Value* obj_ = nullptr;
  std::vector<std::pair<std::string_view, const Value*>> found_;
};

}  // namespace zel_net::json
