/*
 * Turns JSON text into a tree of Value nodes in one forward pass, then offers checked reads over
 * that tree. parse() runs a recursive-descent Parser whose methods share one cursor, line number
 * and line start; the first Fault stops the run and is handed up unchanged. Numbers stay as
 * written, so integer and range checks come later, in int_of, which as_unsigned, as_signed and the
 * descriptions from unexpected() share. Members then picks wanted keys out of an object by
 * pointing into the tree, so the tree must outlive it.
 */
#include "zel_net/src/json/strict_json.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace zel_net::json {

std::string Fault::text() const {
  return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

namespace {

// The parsing methods return nullopt on success, with i_ just past what they read. The end of
// input is tested before t_[i_] is read, because t_ is a view with no terminator to stop at.
class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  std::expected<Value, Fault> run() {
    skip_ws();
    if (i_ >= t_.size()) return std::unexpected(eof("EOF while parsing a value"));
    Value v;
    if (auto f = value(v, 0)) return std::unexpected(*f);
    skip_ws();
    if (i_ < t_.size()) return std::unexpected(at("trailing characters"));
    return v;
  }

 private:
  // Position counting the character at i_.
  Pos pos_at() const { return Pos{line_, static_cast<std::uint32_t>(i_ - line_start_ + 1)}; }
  // Position after everything consumed.
  Pos pos_after() const { return Pos{line_, static_cast<std::uint32_t>(i_ - line_start_)}; }
  Fault at(std::string m) const { return Fault{std::move(m), pos_at()}; }
  // At the end of input there is no character to point at, so the column is that of the last one
  // consumed: `[1,` fails at column 3, while a bad character after that comma would be at column
  // 4.
  Fault eof(std::string m) const { return Fault{std::move(m), pos_after()}; }

  // Needs i_ < t_.size(). Line counting happens here and nowhere else, so code that moves i_
  // directly must not pass over a newline. Columns count bytes, not characters.
  void advance() {
    if (t_[i_] == '\n') {
      ++line_;
      line_start_ = i_ + 1;
    }
    ++i_;
  }
  void skip_ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) advance();
  }

  // Callers skip white space and rule out the end of input first, since the first character is
  // read unchecked. `depth` is the number of arrays and objects already open around this value.
  std::optional<Fault> value(Value& v, int depth) {
    v.begin = pos_at();
    char c = t_[i_];
    switch (c) {
      case 'n': return literal("null", v, Value::Type::kNull, false);
      case 't': return literal("true", v, Value::Type::kBool, true);
      case 'f': return literal("false", v, Value::Type::kBool, false);
      case '"': {
        v.type = Value::Type::kString;
        if (auto f = string(v.text)) return f;
        v.end = pos_after();
        return std::nullopt;
      }
      case '[': return array(v, depth + 1);
      case '{': return object(v, depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(v);
        return at("expected value");
    }
  }

  std::optional<Fault> literal(std::string_view word, Value& v, Value::Type type, bool b) {
    for (char w : word) {
      if (i_ >= t_.size()) return eof("EOF while parsing a value");
      // The fault lands on the first differing character: `nulx` fails at column 4. For `nullx`
      // the word itself matches, and the caller then refuses the `x`.
      if (t_[i_] != w) return at("expected ident");
      advance();
    }
    v.type = type;
    v.boolean = b;
    v.end = pos_after();
    return std::nullopt;
  }

  std::optional<Fault> number(Value& v) {
    std::size_t start = i_;
    auto digit = [&] { return i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9'; };
    if (t_[i_] == '-') advance();
    if (i_ >= t_.size()) return eof("EOF while parsing a value");
    if (t_[i_] == '0') {
      advance();
      // A leading zero must stand alone before any fraction or exponent: `0.5` passes, `01` fails
      // at column 2.
      if (digit()) return at("invalid number");
    } else if (digit()) {
      while (digit()) advance();
    } else {
      return at("invalid number");
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      advance();
      if (i_ >= t_.size()) return eof("EOF while parsing a value");
      if (!digit()) return at("invalid number");
      while (digit()) advance();
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      advance();
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) advance();
      if (i_ >= t_.size()) return eof("EOF while parsing a value");
      if (!digit()) return at("invalid number");
      while (digit()) advance();
    }
    v.type = Value::Type::kNumber;
    // No conversion here, so a number of any size parses; whether it fits an integer type is
    // decided when it is read.
    v.text = std::string(t_.substr(start, i_ - start));
    v.end = pos_after();
    return std::nullopt;
  }

  // Expects a code point up to 0x10FFFF that is not a surrogate, which string() ensures. Example:
  // 0x20AC takes the three-byte branch and gives E2 82 AC.
  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::optional<Fault> hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= t_.size()) return eof("EOF while parsing a string");
      char c = t_[i_];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return at("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(d);
      advance();
    }
    return std::nullopt;
  }

  std::optional<Fault> string(std::string& out) {
    advance();  // opening quote
    for (;;) {
      if (i_ >= t_.size()) return eof("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        advance();
        return std::nullopt;
      }
      if (c < 0x20) return at("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        // Raw bytes must form valid UTF-8.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length test must precede the loop below, which reads up to i_ + len - 1 without
        // further checks.
        if (len == 0 || i_ + len > t_.size()) return at("invalid unicode code point");
        for (std::size_t k = 1; k < len; ++k)
          if ((static_cast<unsigned char>(t_[i_ + k]) >> 6) != 2) return at("invalid unicode code point");
        out.append(t_.substr(i_, len));
        // Skipping advance() keeps the line count right because a raw newline was already refused
        // as a control character.
        i_ += len;
        continue;
      }
      advance();
      if (i_ >= t_.size()) return eof("EOF while parsing a string");
      char e = t_[i_];
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp;
          if (auto f = hex4(cp)) return f;
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (i_ + 1 >= t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u')
              return at("lone leading surrogate in hex escape");
            advance();
            advance();
            std::uint32_t lo;
            if (auto f = hex4(lo)) return f;
            if (lo < 0xDC00 || lo > 0xDFFF) return at("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return at("lone leading surrogate in hex escape");
          }
          put_utf8(out, cp);
          break;
        }
        default:
          // Steps back onto the escape letter so that the column counts it: `"\x"` fails at column
          // 3.
          --i_;
          return at("invalid escape");
      }
    }
  }

  std::optional<Fault> array(Value& v, int depth) {
    // The outermost container has depth 1, so 128 nested ones pass and the 129th is refused before
    // its contents are read. This bounds the recursion, and with it the stack that hostile nesting
    // could use.
    if (depth > kMaxDepth) return at("recursion limit exceeded");
    v.type = Value::Type::kArray;
    advance();
    skip_ws();
    if (i_ >= t_.size()) return eof("EOF while parsing a list");
    if (t_[i_] == ']') {
      advance();
      v.end = pos_after();
      return std::nullopt;
    }
    for (;;) {
      Value item;
      if (auto f = value(item, depth)) return f;
      v.items.push_back(std::move(item));
      skip_ws();
      if (i_ >= t_.size()) return eof("EOF while parsing a list");
      if (t_[i_] == ']') {
        advance();
        v.end = pos_after();
        return std::nullopt;
      }
      if (t_[i_] != ',') return at("expected `,` or `]`");
      advance();
      skip_ws();
      if (i_ >= t_.size()) return eof("EOF while parsing a value");
      // Tested here because value() would report the bracket merely as "expected value". The end
      // test before it also upholds value()'s precondition for the next round.
      if (t_[i_] == ']') return at("trailing comma");
    }
  }

  std::optional<Fault> object(Value& v, int depth) {
    if (depth > kMaxDepth) return at("recursion limit exceeded");
    v.type = Value::Type::kObject;
    advance();
    skip_ws();
    if (i_ >= t_.size()) return eof("EOF while parsing an object");
    if (t_[i_] == '}') {
      advance();
      v.end = pos_after();
      return std::nullopt;
    }
    for (;;) {
      if (t_[i_] != '"') return at("key must be a string");
      Value::Member m;
      if (auto f = string(m.key)) return f;
      // Kept so that a duplicate found later, in Members::of, can be reported at the repeated key.
      m.key_end = pos_after();
      skip_ws();
      if (i_ >= t_.size()) return eof("EOF while parsing an object");
      if (t_[i_] != ':') return at("expected `:`");
      advance();
      skip_ws();
      if (i_ >= t_.size()) return eof("EOF while parsing a value");
      if (auto f = value(m.value, depth)) return f;
      // Members stay in source order, repeated keys included; nothing is refused or overwritten at
      // this stage.
      v.members.push_back(std::move(m));
      skip_ws();
      if (i_ >= t_.size()) return eof("EOF while parsing an object");
      if (t_[i_] == '}') {
        advance();
        v.end = pos_after();
        return std::nullopt;
      }
      if (t_[i_] != ',') return at("expected `,` or `}`");
      advance();
      skip_ws();
      if (i_ >= t_.size()) return eof("EOF while parsing a value");
      if (t_[i_] == '}') return at("trailing comma");
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

std::string debug_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Integers that fit i64 (negative) or u64 (positive); else none.
struct IntValue {
  bool negative;
  std::uint64_t u;
  std::int64_t i;
};
std::optional<IntValue> int_of(const Value& v) {
  if (!v.is_integer_text()) return std::nullopt;
  IntValue r{v.text[0] == '-', 0, 0};
  if (r.negative) {
    auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), r.i);
    // Out of 64-bit range counts as no integer at all, so such a number is then described as
    // floating point.
    if (ec != std::errc()) return std::nullopt;
    if (r.i == 0) r.negative = false;  // -0 reads as 0
  } else {
    auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), r.u);
    if (ec != std::errc()) return std::nullopt;
  }
  return r;
}

// Writes the shortest fixed form that reads back as the same double, with `.0` added to whole
// numbers: `1e3` becomes `1000.0`. Overflow such as `1e400` gives `inf`, left without the suffix.
std::string float_text(const std::string& t) {
  double d = std::strtod(t.c_str(), nullptr);
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s = ec == std::errc() ? std::string(buf, p) : t;
  if (s.find('.') == std::string::npos && s.find("inf") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// Judges the spelling, not the value: `1.0` and `1e3` are not integers here.
bool Value::is_integer_text() const {
  return type == Type::kNumber && text.find_first_of(".eE") == std::string::npos;
}

std::string Value::unexpected() const {
  switch (type) {
    case Type::kNull: return "null";
    case Type::kBool: return std::string("boolean `") + (boolean ? "true" : "false") + "`";
    case Type::kString: return "string " + debug_string(text);
    case Type::kArray: return "sequence";
    case Type::kObject: return "map";
    case Type::kNumber:
      if (auto i = int_of(*this)) return "integer `" + (i->negative ? std::to_string(i->i) : std::to_string(i->u)) + "`";
      return "floating point `" + float_text(text) + "`";
  }
  return {};
}

// The tree holds its own copies of strings and numbers, so `text` need only live during the call.
std::expected<Value, Fault> parse(std::string_view text) { return Parser(text).run(); }

Fault invalid_type(const Value& v, std::string_view expected) {
  return Fault{"invalid type: " + v.unexpected() + ", expected " + std::string(expected), v.end};
}

Fault invalid_length(const Value& v, std::size_t n, std::string_view expected) {
  return Fault{"invalid length " + std::to_string(n) + ", expected " + std::string(expected), v.end};
}

Fault trailing(const Value& extra) { return Fault{"trailing characters", extra.begin}; }

// Two kinds of refusal: with max 255, `256` and `-1` are an invalid value, while `1.0`, or an
// integer beyond 64 bits, is an invalid type.
std::expected<std::uint64_t, Fault> as_unsigned(const Value& v, std::uint64_t max, const char* type_name) {
  auto i = int_of(v);
  if (!i) return std::unexpected(invalid_type(v, type_name));
  if (i->negative || i->u > max)
    return std::unexpected(Fault{"invalid value: " + v.unexpected() + ", expected " + type_name, v.end});
  return i->u;
}

std::expected<std::int64_t, Fault> as_signed(const Value& v, std::int64_t min, std::int64_t max,
                                             const char* type_name) {
  auto i = int_of(v);
  if (!i) return std::unexpected(invalid_type(v, type_name));
  // Non-negative numbers sit in `u` and are compared with max alone, so the range must include
  // zero; a negative max would turn into a huge unsigned bound.
  bool out = i->negative ? (i->i < min) : (i->u > static_cast<std::uint64_t>(max));
  if (out) return std::unexpected(Fault{"invalid value: " + v.unexpected() + ", expected " + type_name, v.end});
  return i->negative ? i->i : static_cast<std::int64_t>(i->u);
}

std::expected<std::string, Fault> as_string(const Value& v, const char* expected) {
  if (v.type != Value::Type::kString) return std::unexpected(invalid_type(v, expected));
  return v.text;
}

// Stores pointers into `obj` and views of the known names, so both `obj` and the names' characters
// must outlive the result. A value that is not an object has no members, so every lookup then
// finds nothing.
std::expected<Members, Fault> Members::of(const Value& obj, std::vector<std::string_view> known) {
  Members m;
  m.obj_ = &obj;
  for (auto& mem : obj.members) {
    for (auto k : known) {
      if (mem.key != k) continue;
      for (auto& [name, _] : m.found_)
        if (name == k) return std::unexpected(Fault{"duplicate field `" + mem.key + "`", mem.key_end});
      m.found_.emplace_back(k, &mem.value);
    }
  }
  return m;
}

// nullptr means the key is absent; a member written as `null` gives a pointer to a kNull value.
const Value* Members::get(std::string_view name) const {
  for (auto& [n, v] : found_)
    if (n == name) return v;
  return nullptr;
}

// Points at the object's closing brace, the place where the field can no longer appear. Needs an
// instance made by of(), since a default one has no object.
Fault Members::missing(std::string_view name) const {
  return Fault{"missing field `" + std::string(name) + "`", obj_->end};
}

}  // namespace zel_net::json
