// The registry's file form: parsing fixture text into the tree and writing it
// back (format in README.md).
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/string_util.h"
#include "win/registry_store.h"
#include "win/time.h"
#include "win/utf.h"

namespace win::registry_internal {

namespace {

// Strips spaces and tabs and returns a copy, so the result does not depend on the text passed in.
std::string Trim(std::string_view s) { return std::string(base::TrimString(s, " \t")); }

// Takes the long or the short name in any case. The result is an index into Hives, or -1, which
// callers must check before using it.
int HiveFromName(std::string_view name) {
  for (int i = 0; i < kHiveCount; ++i)
    if (base::EqualsCaseInsensitiveASCII(name, kHiveLong[i]) ||
        base::EqualsCaseInsensitiveASCII(name, kHiveShort[i]))
      return i;
  return -1;
}

// Reads the whole of s as decimal, or as hex after "0x". Signs, trailing characters, overflow and
// values above max are refused, and *out is then left alone.
bool ParseNumber(std::string_view s, uint64_t max, uint64_t* out) {
  int base = 10;
  // std::from_chars does not accept a "0x" prefix, so it is removed first. A bare "0x" is too
  // short for this branch and fails as decimal at the 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size() || v > max) return false;
  *out = v;
  return true;
}

// "YYYY-MM-DDTHH:MM:SS[.fffffff]Z" or a decimal FILETIME.
bool ParseTime(std::string_view s, uint64_t* out) {
  // A plain number has no '-', and a date must have one, so this is enough to tell the two apart.
  if (s.find('-') == std::string_view::npos) return ParseNumber(s, UINT64_MAX, out);
  SYSTEMTIME st;
  unsigned y, mo, d, h, mi, sec;
  char tail[16] = {};
  std::string text(s);
  int n = std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%15s", &y, &mo, &d, &h, &mi, &sec, tail);
  // The seventh item is the rest after the seconds, at least the "Z", so a time without it is
  // refused here.
  if (n != 7) return false;
  st.wYear = static_cast<uint16_t>(y);
  st.wMonth = static_cast<uint16_t>(mo);
  st.wDay = static_cast<uint16_t>(d);
  st.wHour = static_cast<uint16_t>(h);
  st.wMinute = static_cast<uint16_t>(mi);
  st.wSecond = static_cast<uint16_t>(sec);
  uint64_t frac = 0;
  std::string_view t(tail);
  // The fraction is counted in ticks of 100 ns, seven digits to the second. Shorter ones are
  // filled up with zeros: ".5" becomes 5000000. An eighth digit is left in t and fails the test
  // for "Z".
  if (!t.empty() && t[0] == '.') {
    size_t digits = 0;
    t.remove_prefix(1);
    while (!t.empty() && t[0] >= '0' && t[0] <= '9' && digits < 7) {
      frac = frac * 10 + (t[0] - '0');
      t.remove_prefix(1);
      ++digits;
    }
    if (digits == 0) return false;
    for (; digits < 7; ++digits) frac *= 10;
  }
  if (t != "Z") return false;
  uint64_t ft;
  if (!SystemTimeToFileTime(st, &ft)) return false;
  *out = ft + frac;
  return true;
}

// The counterpart of ParseTime: whichever form is chosen here, that function reads it back to the
// same tick.
std::string FormatTime(uint64_t ft) {
  SYSTEMTIME st;
  // The text form has four-digit years; later times stay decimal.
  if (!FileTimeToSystemTime(ft, &st) || st.wYear > 9999) return std::to_string(ft);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04u-%02u-%02uT%02u:%02u:%02u", st.wYear, st.wMonth, st.wDay,
                st.wHour, st.wMinute, st.wSecond);
  std::string out = buf;
  // A second has 10000000 ticks. The remainder is taken from the original number because
  // SYSTEMTIME stops at milliseconds and would lose the last four digits.
  uint64_t frac = ft % 10000000;
  if (frac) {
    std::snprintf(buf, sizeof(buf), ".%07llu", static_cast<unsigned long long>(frac));
    out += buf;
  }
  return out + "Z";
}

// A quoted text at s[*pos] (which must be '"'); escapes \\ \" \n \r \t \0 \uXXXX.
bool ParseQuoted(std::string_view s, size_t* pos, std::u16string* out) {
  // On success *pos is just past the closing quote, so callers can go on from there or check that
  // nothing follows. On failure neither *pos nor *out has changed.
  if (*pos >= s.size() || s[*pos] != '"') return false;
  // Bytes are gathered here and converted in one go, so a UTF-8 character of several bytes is
  // never split. The escapes that add a UTF-16 unit directly must flush first to keep the order.
  std::string raw;
  std::u16string result;
  auto flush = [&] {
    result += Utf8ToUtf16(raw);
    raw.clear();
  };
  for (size_t i = *pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      flush();
      *out = std::move(result);
      *pos = i + 1;
      return true;
    }
    if (c != '\\') {
      raw.push_back(c);
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case '\\': raw.push_back('\\'); break;
      case '"': raw.push_back('"'); break;
      case 'n': raw.push_back('\n'); break;
      case 'r': raw.push_back('\r'); break;
      case 't': raw.push_back('\t'); break;
      case '0': flush(); result.push_back(0); break;
      case 'u': {
        uint64_t v;
        // Needs four hex digits after the 'u'. The "0x" put in front makes ParseNumber read them
        // as hex: "0041" gives 0x41, not 41.
        if (i + 4 >= s.size() || !ParseNumber("0x" + std::string(s.substr(i + 1, 4)), 0xFFFF, &v))
          return false;
        flush();
        result.push_back(static_cast<char16_t>(v));
        i += 4;
        break;
      }
      default: return false;
    }
  }
  return false;
}

std::string Quote(std::u16string_view text) {
  std::string out = "\"";
  std::u16string plain;
  auto flush = [&] {
    // Looking at single bytes is enough: the characters escaped here are ASCII, and such bytes do
    // not occur inside a longer UTF-8 sequence.
    for (char c : Utf16ToUtf8(plain)) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out.push_back(c);
      }
    }
    plain.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    bool lone = false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate followed by a low one is a whole character. Both go into the same run,
      // since converting them apart would break it.
      lone = !(i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF);
      if (!lone) {
        plain.push_back(c);
        plain.push_back(text[++i]);
        continue;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      lone = true;
    }
    if (c == 0 || lone) {
      flush();
      char buf[8];
      if (c == 0) {
        out += "\\0";
      } else {
        std::snprintf(buf, sizeof(buf), "\\u%04x", c);
        out += buf;
      }
      continue;
    }
    plain.push_back(c);
  }
  flush();
  return out + "\"";
}

// Reads hex bytes separated by commas, one or two digits each. Empty text is valid and means no
// data. On failure *out may hold the bytes read so far.
bool ParseBytes(std::string_view s, std::vector<uint8_t>* out) {
  out->clear();
  std::string t = Trim(s);
  if (t.empty()) return true;
  size_t i = 0;
  // The "<=" gives one more round after a comma at the end, so "01," meets an empty item and is
  // refused instead of passing as one byte.
  while (i <= t.size()) {
    size_t j = t.find(',', i);
    if (j == std::string::npos) j = t.size();
    std::string b = Trim(std::string_view(t).substr(i, j - i));
    uint64_t v;
    if (b.empty() || b.size() > 2 || !ParseNumber("0x" + b, 0xFF, &v)) return false;
    out->push_back(static_cast<uint8_t>(v));
    i = j + 1;
  }
  return true;
}

}  // namespace

// Lowest byte first: 0x200 with n = 4 gives 00 02 00 00. n must not go above 8, as the shift would
// then reach the width of v.
std::vector<uint8_t> Le(uint64_t v, int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// Goes through the text line by line. A key line finds or makes the node and remembers it, and the
// value lines after it are set on that node. Whatever came before a bad line stays in hives, so a
// caller that wants all or nothing must pass a tree it can throw away.
bool ParseText(std::string_view text, Hives& hives, std::string* error) {
  std::shared_ptr<Node> current;
  size_t line_no = 0;
  size_t start = 0;
  auto fail = [&](const char* what) {
    if (error) *error = "line " + std::to_string(line_no) + ": " + what;
    return false;
  };
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++line_no;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (line_no == 1 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    std::string line = Trim(raw);
    // Comments need a line of their own; a ';' after a value is taken as part of the value.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // The last bracket closes the path, so a key name may itself contain ']'. A time after it
      // has none.
      size_t close = line.rfind(']');
      if (close == std::string::npos) return fail("key line without ']'");
      // The parts are views into this string, so it has to live until the loop over them is done.
      std::u16string path = Utf8ToUtf16(std::string_view(line).substr(1, close - 1));
      auto parts = SplitPath(path);
      if (parts.empty()) return fail("empty key path");
      int hive = HiveFromName(Utf16ToUtf8(parts[0]));
      if (hive < 0) return fail("unknown hive");
      std::shared_ptr<Node> node = hives[hive];
      for (size_t i = 1; i < parts.size(); ++i) {
        auto child = FindChild(*node, parts[i]);
        node = child ? child : AddChild(*node, parts[i], 0);
      }
      std::string rest = Trim(std::string_view(line).substr(close + 1));
      if (!rest.empty()) {
        uint64_t ft;
        if (!ParseTime(rest, &ft)) return fail("bad last-write time");
        // Set only when the line gives a time: a new key without one keeps 0, and a key that was
        // there already keeps its own.
        node->last_write = ft;
      }
      current = node;
      continue;
    }
    if (!current) return fail("value before any key");
    std::u16string name;
    size_t pos = 0;
    // '@' stands for the value with the empty name, the key's default.
    if (line[0] == '@') {
      pos = 1;
    } else if (!ParseQuoted(line, &pos, &name)) {
      return fail("bad value name");
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') return fail("missing '='");
    std::string typed = Trim(std::string_view(line).substr(pos + 1));
    // The first colon ends the type. Later ones may be part of a quoted text such as "C:\\dir".
    size_t colon = typed.find(':');
    if (colon == std::string::npos) return fail("missing type");
    std::string type = typed.substr(0, colon);
    std::string body = Trim(std::string_view(typed).substr(colon + 1));
    std::vector<uint8_t> data;
    DWORD reg_type;
    if (type == "sz" || type == "expand_sz") {
      reg_type = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
      std::u16string s;
      size_t p = 0;
      if (!ParseQuoted(body, &p, &s) || p != body.size()) return fail("bad text");
      // The stored data includes the closing NUL, so sz:"1" becomes 4 bytes.
      data = Utf16ToBytes(s, true);
    } else if (type == "multi_sz") {
      reg_type = REG_MULTI_SZ;
      std::u16string all;
      size_t p = 0;
      while (p < body.size()) {
        std::u16string s;
        // An empty item is refused because its lone NUL would look like the end of the list.
        if (!ParseQuoted(body, &p, &s) || s.empty()) return fail("bad text in list");
        all += s;
        all.push_back(0);
        while (p < body.size() && (body[p] == ' ' || body[p] == '\t')) ++p;
        if (p < body.size()) {
          if (body[p] != ',') return fail("expected ',' in list");
          ++p;
          while (p < body.size() && (body[p] == ' ' || body[p] == '\t')) ++p;
        }
      }
      // Adds the NUL that ends the list: "one","two" becomes 9 units, 18 bytes, and an empty body
      // becomes a single NUL.
      data = Utf16ToBytes(all, true);
    } else if (type == "dword" || type == "qword") {
      uint64_t v;
      bool dw = type == "dword";
      if (!ParseNumber(body, dw ? 0xFFFFFFFFull : UINT64_MAX, &v)) return fail("bad number");
      reg_type = dw ? REG_DWORD : REG_QWORD;
      data = Le(v, dw ? 4 : 8);
    } else if (type == "hex") {
      reg_type = REG_BINARY;
      if (!ParseBytes(body, &data)) return fail("bad bytes");
    } else if (type.size() > 5 && type.substr(0, 4) == "hex(" && type.back() == ')') {
      uint64_t v;
      // Takes what is between the brackets: for "hex(4)", one character from position 4. This form
      // can give any type any bytes, even ones that do not suit it.
      if (!ParseNumber(type.substr(4, type.size() - 5), 0xFFFFFFFFull, &v)) return fail("bad type");
      reg_type = static_cast<DWORD>(v);
      if (!ParseBytes(body, &data)) return fail("bad bytes");
    } else {
      return fail("unknown type");
    }
    SetValue(*current, name, reg_type, std::move(data));
  }
  return true;
}

namespace {

// Returns the text without its NUL, or nothing if the bytes are not whole units ending in exactly
// one NUL. Text with a NUL inside counts as not well formed, so FormatValue writes it as bytes.
std::optional<std::u16string> WellFormedText(const std::vector<uint8_t>& data) {
  if (data.size() < 2 || data.size() % 2) return std::nullopt;
  std::u16string s = BytesToUtf16(data.data(), data.size());
  if (s.back() != 0) return std::nullopt;
  s.pop_back();
  if (s.find(char16_t{0}) != std::u16string::npos) return std::nullopt;
  return s;
}

// Uses a readable form only when the data has exactly the shape that ParseText would make from it.
// Anything else falls through to hex with the type number, so a dword of two bytes is saved as
// hex(4):01,00 and no data is lost.
std::string FormatValue(const Value& v) {
  std::string out = v.name.empty() ? "@" : Quote(v.name);
  out += "=";
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
    if (auto s = WellFormedText(v.data)) return out + (v.type == REG_SZ ? "sz:" : "expand_sz:") + Quote(*s);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    uint32_t x;
    std::memcpy(&x, v.data.data(), 4);
    return out + "dword:" + std::to_string(x);
  } else if (v.type == REG_QWORD && v.data.size() == 8) {
    uint64_t x;
    std::memcpy(&x, v.data.data(), 8);
    return out + "qword:" + std::to_string(x);
  } else if (v.type == REG_MULTI_SZ && v.data.size() >= 2 && v.data.size() % 2 == 0) {
    // Items each end with a NUL and the list ends with one more (or is one NUL).
    std::u16string s = BytesToUtf16(v.data.data(), v.data.size());
    if (s.back() == 0) {
      // This is the NUL that ends the list. What remains is empty or must be items that each end
      // with their own.
      s.pop_back();
      std::vector<std::u16string> items;
      bool ok = true;
      if (!s.empty()) {
        if (s.back() != 0) ok = false;
        size_t i = 0;
        while (ok && i < s.size()) {
          size_t j = s.find(char16_t{0}, i);
          // Two NULs in a row mean an empty item, which ParseText refuses, so such data is written
          // as bytes.
          if (j == i) ok = false;
          items.push_back(s.substr(i, j - i));
          i = j + 1;
        }
      }
      if (ok) {
        out += "multi_sz:";
        for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + Quote(items[i]);
        return out;
      }
    }
  }
  char buf[8];
  std::string bytes;
  for (size_t i = 0; i < v.data.size(); ++i) {
    std::snprintf(buf, sizeof(buf), i ? ",%02x" : "%02x", v.data[i]);
    bytes += buf;
  }
  // Plain "hex:" reads back as REG_BINARY, so other types must carry their number, even with no
  // bytes: type 0 without data is "hex(0):".
  if (v.type == REG_BINARY) return out + "hex:" + bytes;
  return out + "hex(" + std::to_string(v.type) + "):" + bytes;
}

// Each key is written with its full path, before its sub-keys, so that values always follow their
// own key line. Only children is walked, which keeps the keys of a read-only view out of the
// files. A time of 0 is left out and reads back as 0.
void WriteNode(const Node& n, const std::string& path, std::string& out) {
  out += "[" + path + "]";
  if (n.last_write) out += " " + FormatTime(n.last_write);
  out += "\n";
  for (const Value& v : n.values) out += FormatValue(v) + "\n";
  for (const auto& c : n.children) WriteNode(*c, path + "\\" + Utf16ToUtf8(c->name), out);
}

}  // namespace

// The mask lets each file get just the hives that belong in it.
std::string TextOf(const Hives& hives, HiveMask mask) {
  std::string out;
  for (int i = 0; i < kHiveCount; ++i) {
    if (!(mask & HiveBit(i))) continue;
    const Node& root = *hives[i];
    // The hive itself gets a line only when it has values of its own, and then without a time. Its
    // sub-keys carry the full path, so they do not need that line.
    if (!root.values.empty()) {
      out += std::string("[") + kHiveLong[i] + "]\n";
      for (const Value& v : root.values) out += FormatValue(v) + "\n";
    }
    for (const auto& c : root.children)
      WriteNode(*c, std::string(kHiveLong[i]) + "\\" + Utf16ToUtf8(c->name), out);
  }
  return out;
}

}  // namespace win::registry_internal
