// JSON text to nlohmann::json values, without exceptions.
//
// Numbers follow the platform's value model: an integer that fits in 32
// bits becomes an integer value, every other number a double. Options
// switch on the extensions some callers need; the default is RFC 8259.
#ifndef BASE_JSON_READER_H_
#define BASE_JSON_READER_H_

#include <optional>
#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
#endif
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

enum JSONParserOptions {
  JSON_PARSE_RFC = 0,
  // "[1,]" and "{"a":1,}".
  JSON_ALLOW_TRAILING_COMMAS = 1 << 0,
  // Ill-formed UTF-8 and lone \u surrogates in strings become U+FFFD
  // instead of failing the parse.
  JSON_REPLACE_INVALID_CHARACTERS = 1 << 1,
  // "//" to the end of the line and "/* */" wherever white space may stand.
  JSON_ALLOW_COMMENTS = 1 << 2,
  // Unescaped characters U+0000 to U+001F inside strings.
  JSON_ALLOW_CONTROL_CHARS = 1 << 3,
  // The escape "\v" (U+000B).
  JSON_ALLOW_VERT_TAB = 1 << 4,
  // The escape "\xHH" (U+0000 to U+00FF).
  JSON_ALLOW_X_ESCAPES = 1 << 5,
  // The extension mode used for parameter texts (value 60).
  JSON_PARSE_CHROMIUM_EXTENSIONS = JSON_ALLOW_COMMENTS |
                                   JSON_ALLOW_CONTROL_CHARS |
                                   JSON_ALLOW_VERT_TAB | JSON_ALLOW_X_ESCAPES,
};

class JSONReader {
 public:
  static constexpr size_t kStackMaxDepth = 200;

  struct Error {
    std::string message;
    int line = 0;    // 1-based
    int column = 0;  // 1-based, in bytes
    // "Line: 3, column: 7, Syntax error."
    std::string ToString() const;
  };
#if defined(__cpp_lib_expected)
  using Result = std::expected<nlohmann::json, Error>;
#else
  // Compilers whose library lacks std::expected (clang builds of the fuzz
  // targets) get the part of its interface callers use.
  class Result {
   public:
    Result(nlohmann::json value) : ok_(true), value_(std::move(value)) {}
    Result(Error error) : ok_(false), error_(std::move(error)) {}
    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    nlohmann::json& operator*() { return value_; }
    const nlohmann::json& operator*() const { return value_; }
    nlohmann::json* operator->() { return &value_; }
    const nlohmann::json* operator->() const { return &value_; }
    nlohmann::json& value() { return value_; }
    const nlohmann::json& value() const { return value_; }
    const Error& error() const { return error_; }

   private:
    bool ok_;
    nlohmann::json value_;
    Error error_;
  };
#endif

  static std::optional<nlohmann::json> Read(std::string_view json,
                                            int options = JSON_PARSE_RFC,
                                            size_t max_depth = kStackMaxDepth);
  static Result ReadAndReturnValueWithError(std::string_view json,
                                            int options = JSON_PARSE_RFC,
                                            size_t max_depth = kStackMaxDepth);
  // Only the object case, which most callers want: nullopt for anything
  // else.
  static std::optional<nlohmann::json> ReadDict(std::string_view json,
                                                int options = JSON_PARSE_RFC);
};

}  // namespace base

#endif  // BASE_JSON_READER_H_
