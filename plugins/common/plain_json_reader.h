// A quick reader of plain JSON text into a SAX handler, for records read
// straight from their text; the full parser reads whatever it is unsure of.
#ifndef PLUGINS_COMMON_PLAIN_JSON_READER_H_
#define PLUGINS_COMMON_PLAIN_JSON_READER_H_

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace record_reader {

// How the fast reader ended: read, refused by the handler, or met something
// it leaves to the full parser.
enum class FastRead { kRead, kRefused, kUnsure };

// Reads plain JSON text into a SAX handler: strings of printable ASCII
// with the one-letter escapes, numbers that convert exactly. Anything else
// (\u escapes, other bytes, numbers out of range, malformed text) answers
// kUnsure, and the full parser reads the text again with a fresh handler, so
// the result never depends on which of the two read it.
template <typename Sax>
FastRead ReadPlainJson(std::string_view text, Sax* sax) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::string buffer;
  std::string key_buffer;
  std::string value_buffer;
  // '[' or '{' of every container not closed yet; records nest a few
  // levels, and deeper text goes to the full parser.
  char open_stack[32];
  size_t depth = 0;
  enum { kValue, kValueOrClose, kKey, kKeyOrClose, kCommaOrClose } expect = kValue;
  auto skip_space = [&] {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  };
  auto digits = [&] {
    const char* start = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    return p > start;
  };
  // A string's text: a view of `text` itself, or of `decoded` when it holds
  // escapes. Keys and values decode into buffers of their own, so a key's
  // view lasts until its value has been handed over.
  std::string_view read;
  auto read_string = [&](std::string& decoded) {
    ++p;  // the opening quote
    const char* start = p;
    bool escaped = false;
    while (p < end && *p != '"') {
      auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c >= 0x80) return false;
      if (c == '\\') {
        if (!escaped) decoded.clear();
        escaped = true;
        decoded.append(start, p);
        if (++p == end) return false;
        static constexpr std::string_view kEscapes = "\"\\/bfnrt";
        static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
        size_t which = kEscapes.find(*p);
        if (which == std::string_view::npos) return false;  // \u and malformed ones
        decoded.push_back(kMeant[which]);
        start = ++p;
        continue;
      }
      ++p;
    }
    if (p == end) return false;
    if (escaped) {
      decoded.append(start, p);
      read = decoded;
    } else {
      read = std::string_view(start, static_cast<size_t>(p - start));
    }
    ++p;
    return true;
  };
  // Handlers that take views skip copying every key and string.
  auto key = [&] {
    if constexpr (requires { sax->key_text(read); }) {
      return sax->key_text(read);
    } else {
      buffer.assign(read);
      return sax->key(buffer);
    }
  };
  auto string = [&] {
    if constexpr (requires { sax->string_text(read); }) {
      return sax->string_text(read);
    } else {
      buffer.assign(read);
      return sax->string(buffer);
    }
  };
  auto literal = [&](std::string_view word) {
    if (static_cast<size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return false;
    p += word.size();
    return true;
  };
  for (;;) {
    skip_space();
    if (p == end) return FastRead::kUnsure;
    if (expect == kCommaOrClose || expect == kValueOrClose || expect == kKeyOrClose) {
      char close = open_stack[depth - 1] == '[' ? ']' : '}';
      if (*p == close) {
        ++p;
        --depth;
        if (!(close == ']' ? sax->end_array() : sax->end_object())) return FastRead::kRefused;
        if (depth == 0) {
          skip_space();
          return p == end ? FastRead::kRead : FastRead::kUnsure;
        }
        expect = kCommaOrClose;
        continue;
      }
      if (expect == kCommaOrClose) {
        if (*p != ',') return FastRead::kUnsure;
        ++p;
        expect = open_stack[depth - 1] == '[' ? kValue : kKey;
        continue;
      }
      expect = expect == kValueOrClose ? kValue : kKey;
    }
    if (expect == kKey) {
      if (*p != '"' || !read_string(key_buffer)) return FastRead::kUnsure;
      if (!key()) return FastRead::kRefused;
      skip_space();
      if (p == end || *p != ':') return FastRead::kUnsure;
      ++p;
      expect = kValue;
      continue;
    }
    // A value.
    bool ok = true;
    char c = *p;
    if (c == '[' || c == '{') {
      if (depth == sizeof(open_stack)) return FastRead::kUnsure;
      ++p;
      if (!(c == '[' ? sax->start_array(static_cast<std::size_t>(-1))
                     : sax->start_object(static_cast<std::size_t>(-1))))
        return FastRead::kRefused;
      open_stack[depth++] = c;
      expect = c == '[' ? kValueOrClose : kKeyOrClose;
      continue;
    }
    if (c == '"') {
      if (!read_string(value_buffer)) return FastRead::kUnsure;
      ok = string();
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (literal("true")) {
        ok = sax->boolean(true);
      } else if (literal("false")) {
        ok = sax->boolean(false);
      } else if (literal("null")) {
        ok = sax->null();
      } else {
        return FastRead::kUnsure;
      }
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const char* start = p;
      bool negative = c == '-';
      if (negative) ++p;
      if (p == end) return FastRead::kUnsure;
      if (*p == '0') {
        ++p;
      } else if (!digits()) {
        return FastRead::kUnsure;
      }
      bool integer = true;
      if (p < end && *p == '.') {
        ++p;
        integer = false;
        if (!digits()) return FastRead::kUnsure;
      }
      if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        integer = false;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (!digits()) return FastRead::kUnsure;
      }
      if (p < end && *p >= '0' && *p <= '9') return FastRead::kUnsure;  // "01"
      if (integer && !negative) {
        uint64_t v = 0;
        auto [ptr, ec] = std::from_chars(start, p, v);
        if (ec != std::errc() || ptr != p) return FastRead::kUnsure;
        ok = sax->number_unsigned(v);
      } else if (integer) {
        int64_t v = 0;
        auto [ptr, ec] = std::from_chars(start, p, v);
        if (ec != std::errc() || ptr != p) return FastRead::kUnsure;
        ok = sax->number_integer(v);
      } else {
        double v = 0;
        auto [ptr, ec] = std::from_chars(start, p, v);
        if (ec != std::errc() || ptr != p || !std::isfinite(v)) return FastRead::kUnsure;
        buffer.assign(start, p);
        ok = sax->number_float(v, buffer);
      }
    } else {
      return FastRead::kUnsure;
    }
    if (!ok) return FastRead::kRefused;
    if (depth == 0) {
      skip_space();
      return p == end ? FastRead::kRead : FastRead::kUnsure;
    }
    expect = kCommaOrClose;
  }
}

// The events of a reader that streams a record from its text: a scalar goes
// to Derived::Scalar (a JSON value, or the text of a string), a container's
// start to Open(bool object) and its end to Close(); key_ holds the last key.
template <typename Derived>
class RecordSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return self().Scalar(nlohmann::json()); }
  bool boolean(bool v) override { return self().Scalar(nlohmann::json(v)); }
  bool number_integer(number_integer_t v) override { return self().Scalar(nlohmann::json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return self().Scalar(nlohmann::json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return self().Scalar(nlohmann::json(v)); }
  bool string(string_t& v) override { return self().Scalar(v); }
  // From the quick reader: views valid until the next event.
  bool string_text(std::string_view v) { return self().Scalar(v); }
  bool key_text(std::string_view k) {
    key_ = k;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return self().Open(true); }
  bool key(string_t& k) override {
    key_storage_ = std::move(k);
    key_ = key_storage_;
    return true;
  }
  bool end_object() override { return self().Close(); }
  bool start_array(std::size_t) override { return self().Open(false); }
  bool end_array() override { return self().Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 protected:
  // What a container at a scalar's place reads as.
  static nlohmann::json Placeholder(bool object) {
    return nlohmann::json(object ? nlohmann::json::value_t::object : nlohmann::json::value_t::array);
  }

  // The last key, held until the next one.
  std::string_view key_;

 private:
  std::string key_storage_;
  Derived& self() { return static_cast<Derived&>(*this); }
};

// Reads `text` into `out` through a fresh Sax(out): the quick reader first,
// the full parser when the quick one is unsure. False, `out` untouched, when
// it is not JSON or the handler refuses it; the full parser would hand the
// handler the same events up to its refusal, so it is not asked again.
template <typename Sax, typename Out>
bool ReadJsonText(std::string_view text, Out* out) {
  Out read{};
  FastRead fast;
  {
    Sax sax(&read);
    fast = ReadPlainJson(text, &sax);
  }
  if (fast == FastRead::kRefused) return false;
  if (fast == FastRead::kUnsure) {
    read = Out{};
    Sax sax(&read);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &sax)) return false;
  }
  *out = std::move(read);
  return true;
}

}  // namespace record_reader

#endif  // PLUGINS_COMMON_PLAIN_JSON_READER_H_
