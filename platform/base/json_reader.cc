/*
 * Turns JSON text into a value by recursive descent, with option bits that loosen the grammar. The
 * static entry points build a Parser for one run; it skips space, and ParseValue picks a method by
 * the first byte. Objects and arrays call back into ParseValue with a growing depth. The methods
 * share one cursor, pos_, and return false on failure after noting a message and a byte offset.
 * Fail then turns that offset into a line and a column.
 */
#include "base/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/string_util.h"
#include "base/utf_string_conversions.h"

namespace base {

namespace {

// The messages are constants with static lifetime, so the parser can keep a bare pointer to one.
constexpr char kSyntaxError[] = "Syntax error.";
constexpr char kInvalidEscape[] = "Invalid escape sequence.";
constexpr char kInvalidNumber[] = "Invalid number.";
constexpr char kTrailingComma[] = "Trailing comma not allowed.";
constexpr char kTooMuchNesting[] = "Too much nesting.";
constexpr char kUnexpectedDataAfterRoot[] =
    "Unexpected data after root element.";
constexpr char kUnsupportedEncoding[] =
    "Unsupported encoding. JSON must be UTF-8.";
constexpr char kUnquotedDictionaryKey[] = "Dictionary keys must be quoted.";
constexpr char kControlCharacter[] = "Invalid control character in string.";
constexpr char kUnexpectedEnd[] = "Unexpected end of input.";
constexpr char kUnterminatedComment[] = "Unterminated comment.";

// Holds a view, so the text must outlive the parser. Cursor and error are not reset, so an
// instance serves a single run.
class Parser {
 public:
  Parser(std::string_view text, int options, size_t max_depth)
      : s_(text), options_(options), max_depth_(max_depth) {}

  JSONReader::Result Run() {
    // A UTF-8 byte-order mark is not part of the text.
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    nlohmann::json value;
    if (!SkipSpace() || !ParseValue(&value, 0)) return Fail();
    if (!SkipSpace()) return Fail();
    // "1 2" ends up here: the first value is complete, but something other than space follows it.
    if (pos_ < s_.size()) {
      SetError(kUnexpectedDataAfterRoot, pos_);
      return Fail();
    }
    return value;
  }

 private:
  bool Has(int option) const { return (options_ & option) != 0; }

  // The first error wins, since later ones would be consequences of it. Returning false lets
  // callers report and leave in one statement.
  bool SetError(const char* message, size_t at) {
    if (!error_) {
      error_ = message;
      error_pos_ = at;
    }
    return false;
  }

  JSONReader::Result Fail() const {
    JSONReader::Error e;
    e.message = error_ ? error_ : kSyntaxError;
    const size_t at = std::min(error_pos_, s_.size());
    e.line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < at; ++i) {
      if (s_[i] == '\n') {
        ++e.line;
        line_start = i + 1;
      }
    }
    e.column = static_cast<int>(at - line_start) + 1;
#if defined(__cpp_lib_expected)
    return std::unexpected(std::move(e));
#else
    return JSONReader::Result(std::move(e));
#endif
  }

  // Skips white space and, when allowed, comments. False on an unterminated
  // block comment or a lone '/'.
  bool SkipSpace() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/' && Has(JSON_ALLOW_COMMENTS)) {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
          const size_t nl = s_.find('\n', pos_ + 2);
          // A line comment may end with the input instead of a newline.
          pos_ = nl == std::string_view::npos ? s_.size() : nl + 1;
        } else if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
          const size_t end = s_.find("*/", pos_ + 2);
          if (end == std::string_view::npos)
            return SetError(kUnterminatedComment, pos_);
          pos_ = end + 2;
        } else {
          return SetError(kSyntaxError, pos_);
        }
      } else {
        break;
      }
    }
    return true;
  }

  // Expects space to be skipped already. depth counts the containers around this value, so scalars
  // add nothing: with a limit of 1, "[1]" passes and "[[1]]" fails.
  bool ParseValue(nlohmann::json* out, size_t depth) {
    if (pos_ >= s_.size()) return SetError(kUnexpectedEnd, pos_);
    const char c = s_[pos_];
    switch (c) {
      case '{':
        return ParseObject(out, depth + 1);
      case '[':
        return ParseArray(out, depth + 1);
      case '"': {
        std::string str;
        if (!ParseString(&str)) return false;
        *out = std::move(str);
        return true;
      }
      case 't':
        return ParseLiteral("true", true, out);
      case 'f':
        return ParseLiteral("false", false, out);
      case 'n':
        // Just the word is matched; in "nullx" the x is left for the caller, which refuses it.
        if (s_.substr(pos_).starts_with("null")) {
          pos_ += 4;
          *out = nullptr;
          return true;
        }
        return SetError(kSyntaxError, pos_);
      default:
        if (c == '-' || IsAsciiDigit(c)) return ParseNumber(out);
        return SetError(kSyntaxError, pos_);
    }
  }

  bool ParseLiteral(std::string_view word, bool value, nlohmann::json* out) {
    if (!s_.substr(pos_).starts_with(word)) return SetError(kSyntaxError, pos_);
    pos_ += word.size();
    *out = value;
    return true;
  }

  bool ParseObject(nlohmann::json* out, size_t depth) {
    // Checked before any child is parsed, because nesting uses the call stack and the input
    // decides how deep it goes.
    if (depth > max_depth_) return SetError(kTooMuchNesting, pos_);
    ++pos_;  // '{'
    *out = nlohmann::json::object();
    if (!SkipSpace()) return false;
    // The empty object is settled here, since the loop below insists on a key.
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      if (pos_ >= s_.size()) return SetError(kUnexpectedEnd, pos_);
      if (s_[pos_] != '"') return SetError(kUnquotedDictionaryKey, pos_);
      std::string key;
      if (!ParseString(&key)) return false;
      if (!SkipSpace()) return false;
      // SkipSpace may stop at the end of the text, so the end is tested before the byte is read.
      if (pos_ >= s_.size()) return SetError(kUnexpectedEnd, pos_);
      if (s_[pos_] != ':') return SetError(kSyntaxError, pos_);
      ++pos_;
      if (!SkipSpace()) return false;
      nlohmann::json value;
      if (!ParseValue(&value, depth)) return false;
      // A repeated key keeps its last value.
      (*out)[std::move(key)] = std::move(value);
      if (!SkipSpace()) return false;
      if (pos_ >= s_.size()) return SetError(kUnexpectedEnd, pos_);
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      if (s_[pos_] != ',') return SetError(kSyntaxError, pos_);
      // Remembered so that a trailing-comma error points at the comma and not at the bracket after
      // it.
      const size_t comma = pos_++;
      if (!SkipSpace()) return false;
      // If the text ends after the comma, the next turn of the loop reports the unexpected end.
      if (pos_ < s_.size() && s_[pos_] == '}') {
        if (!Has(JSON_ALLOW_TRAILING_COMMAS))
          return SetError(kTrailingComma, comma);
        ++pos_;
        return true;
      }
    }
  }

  bool ParseArray(nlohmann::json* out, size_t depth) {
    if (depth > max_depth_) return SetError(kTooMuchNesting, pos_);
    ++pos_;  // '['
    *out = nlohmann::json::array();
    if (!SkipSpace()) return false;
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      nlohmann::json value;
      // Also catches a missing element: in "[1,,2]" the second comma cannot start a value.
      if (!ParseValue(&value, depth)) return false;
      out->push_back(std::move(value));
      if (!SkipSpace()) return false;
      if (pos_ >= s_.size()) return SetError(kUnexpectedEnd, pos_);
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      if (s_[pos_] != ',') return SetError(kSyntaxError, pos_);
      const size_t comma = pos_++;
      if (!SkipSpace()) return false;
      if (pos_ < s_.size() && s_[pos_] == ']') {
        if (!Has(JSON_ALLOW_TRAILING_COMMAS))
          return SetError(kTrailingComma, comma);
        ++pos_;
        return true;
      }
    }
  }

  // Does not move the cursor; callers step on after success. On failure *value stays unset.
  bool ReadHex(size_t at, int digits, uint32_t* value) {
    if (at + digits > s_.size()) return false;
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
      const char c = s_[at + i];
      if (!IsHexDigit(c)) return false;
      // Setting bit 0x20 makes a letter lower-case: 'B' becomes 'b', which gives 1 + 10 = 11.
      v = v * 16 + static_cast<uint32_t>(IsAsciiDigit(c) ? c - '0'
                                                         : (c | 0x20) - 'a' + 10);
    }
    *value = v;
    return true;
  }

  // Starts on the opening quote and appends to *out. A string that never closes is reported at
  // that quote, not at the end of the text.
  bool ParseString(std::string* out) {
    const size_t open = pos_++;
    while (true) {
      if (pos_ >= s_.size()) return SetError(kUnexpectedEnd, open);
      // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass for
      // a control character.
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!ParseEscape(out)) return false;
        continue;
      }
      if (c < 0x20) {
        if (!Has(JSON_ALLOW_CONTROL_CHARS))
          return SetError(kControlCharacter, pos_);
        out->push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      if (c < 0x80) {
        out->push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      const size_t start = pos_;
      bool valid;
      // Moves pos_ past the sequence, so start is needed to copy valid bytes unchanged.
      const char32_t cp = DecodeUTF8(s_, &pos_, &valid);
      if (valid) {
        out->append(s_.substr(start, pos_ - start));
      } else {
        if (!Has(JSON_REPLACE_INVALID_CHARACTERS))
          return SetError(kUnsupportedEncoding, start);
        AppendUTF8(cp, out);
      }
    }
  }

  // Starts on the backslash and steps over it and the letter. Errors point at the backslash, kept
  // in at.
  bool ParseEscape(std::string* out) {
    const size_t at = pos_;
    if (pos_ + 1 >= s_.size()) return SetError(kUnexpectedEnd, at);
    const char e = s_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '"': out->push_back('"'); return true;
      case '\\': out->push_back('\\'); return true;
      case '/': out->push_back('/'); return true;
      case 'b': out->push_back('\b'); return true;
      case 'f': out->push_back('\f'); return true;
      case 'n': out->push_back('\n'); return true;
      case 'r': out->push_back('\r'); return true;
      case 't': out->push_back('\t'); return true;
      case 'v':
        if (!Has(JSON_ALLOW_VERT_TAB)) return SetError(kInvalidEscape, at);
        out->push_back('\v');
        return true;
      case 'x': {
        uint32_t v;
        if (!Has(JSON_ALLOW_X_ESCAPES) || !ReadHex(pos_, 2, &v))
          return SetError(kInvalidEscape, at);
        pos_ += 2;
        // The two digits name a code point, not a raw byte: \xE9 is appended as the two bytes C3
        // A9.
        AppendUTF8(v, out);
        return true;
      }
      case 'u': {
        uint32_t unit;
        if (!ReadHex(pos_, 4, &unit)) return SetError(kInvalidEscape, at);
        pos_ += 4;
        char32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          uint32_t low;
          // A high surrogate counts only with a low one right behind it. The bounds are tested
          // before the bytes are read, and ReadHex tests its own.
          if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u' &&
              ReadHex(pos_ + 2, 4, &low) && low >= 0xDC00 && low <= 0xDFFF) {
            pos_ += 6;
            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else {
            // Zero marks a broken pair. What follows is not consumed and is parsed on its own
            // next.
            cp = 0;
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          cp = 0;
        }
        if (cp == 0 && unit != 0) {
          // A surrogate without its partner.
          if (!Has(JSON_REPLACE_INVALID_CHARACTERS))
            return SetError(kInvalidEscape, at);
          cp = kUnicodeReplacementCharacter;
        }
        AppendUTF8(cp, out);
        return true;
      }
      default:
        return SetError(kInvalidEscape, at);
    }
  }

  // Scans the number by JSON's grammar first and converts afterwards, since from_chars alone would
  // also take forms such as "inf" or "1.".
  bool ParseNumber(nlohmann::json* out) {
    const size_t start = pos_;
    size_t i = pos_;
    if (s_[i] == '-') ++i;
    if (i >= s_.size() || !IsAsciiDigit(s_[i]))
      return SetError(kSyntaxError, start);
    // Nothing may follow a leading zero: for "01" the scan stops after the 0, and the caller
    // refuses the 1.
    if (s_[i] == '0') {
      ++i;
    } else {
      while (i < s_.size() && IsAsciiDigit(s_[i])) ++i;
    }
    bool integral = true;
    if (i < s_.size() && s_[i] == '.') {
      integral = false;
      ++i;
      if (i >= s_.size() || !IsAsciiDigit(s_[i]))
        return SetError(kSyntaxError, i);
      while (i < s_.size() && IsAsciiDigit(s_[i])) ++i;
    }
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      integral = false;
      ++i;
      if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
      if (i >= s_.size() || !IsAsciiDigit(s_[i]))
        return SetError(kSyntaxError, i);
      while (i < s_.size() && IsAsciiDigit(s_[i])) ++i;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i;
    pos_ = i;
    if (integral) {
      // Whole numbers stay integers within 32 bits: 2147483647 does, while 2147483648 falls
      // through and becomes a double. Beyond 2^53 a double can no longer hold every whole number
      // exactly.
      int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last &&
          v >= std::numeric_limits<int32_t>::min() &&
          v <= std::numeric_limits<int32_t>::max()) {
        *out = static_cast<int32_t>(v);
        return true;
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    // A number too large for a double, such as 1e999, is an error and does not become infinity.
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d))
      return SetError(kInvalidNumber, start);
    *out = d;
    return true;
  }

  std::string_view s_;
  // Byte offset of the next unread byte.
  size_t pos_ = 0;
  const int options_;
  const size_t max_depth_;
  // Null until the first error; SetError relies on that to keep the earliest one.
  const char* error_ = nullptr;
  size_t error_pos_ = 0;
};

}  // namespace

std::string JSONReader::Error::ToString() const {
  return "Line: " + std::to_string(line) + ", column: " +
         std::to_string(column) + ", " + message;
}

// For callers that need no reason: any failure becomes nullopt and the message is dropped.
std::optional<nlohmann::json> JSONReader::Read(std::string_view json,
                                               int options, size_t max_depth) {
  Result r = ReadAndReturnValueWithError(json, options, max_depth);
  if (!r) return std::nullopt;
  // Moved out, so a large tree is not copied.
  return std::move(*r);
}

JSONReader::Result JSONReader::ReadAndReturnValueWithError(
    std::string_view json, int options, size_t max_depth) {
  return Parser(json, options, max_depth).Run();
}

std::optional<nlohmann::json> JSONReader::ReadDict(std::string_view json,
                                                   int options) {
  auto v = Read(json, options);
  // Valid JSON whose root is an array or a scalar gives nullopt too, just like a syntax error.
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

}  // namespace base
