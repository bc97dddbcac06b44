#include "win/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

#include "win/environment.h"
#include "win/log.h"
#include "win/machine_root.h"
#include "win/process.h"
#include "win/time.h"
#include "win/utf.h"

namespace win {

HKEY PredefinedKey(uint32_t value) {
  return reinterpret_cast<HKEY>(static_cast<uintptr_t>(value));
}

namespace {

namespace fs = std::filesystem;

struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

struct Node {
  std::u16string name;
  uint64_t last_write = 0;
  std::vector<std::shared_ptr<Node>> children;  // sorted without regard to case
  std::vector<Value> values;                     // in the order they were made
  Node* parent = nullptr;
  bool deleted = false;
};

constexpr int kHiveCount = 4;
constexpr const char* kHiveLong[kHiveCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                               "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
constexpr const char* kHiveShort[kHiveCount] = {"HKCR", "HKCU", "HKLM", "HKU"};
constexpr int kHklm = 2;
constexpr int kHku = 3;
constexpr REGSAM kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                KEY_DELETE | 0x00040000 /*WRITE_DAC*/ |
                                0x00080000 /*WRITE_OWNER*/;

using Hives = std::array<std::shared_ptr<Node>, kHiveCount>;

Hives NewHives() {
  Hives h;
  for (auto& n : h) n = std::make_shared<Node>();
  return h;
}

struct OpenKey {
  std::shared_ptr<Node> node;
  int hive = 0;
  REGSAM access = 0;
};

struct State {
  std::mutex mutex;
  Hives hives = NewHives();
  uint64_t generation = 0;
  bool have_stamp = false;
  struct timespec mtime {};
  off_t size = 0;
  std::map<uintptr_t, OpenKey> handles;
  uintptr_t next_handle = 0x1000;
};

State& S() {
  static State* state = new State;
  return *state;
}

// ---- tree helpers ----

std::vector<std::u16string_view> SplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find(u'\\', i);
    if (j == std::u16string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::shared_ptr<Node> FindChild(const Node& n, std::u16string_view name) {
  auto it = std::lower_bound(n.children.begin(), n.children.end(), name,
                             [](const std::shared_ptr<Node>& c, std::u16string_view v) {
                               return CompareNoCase(c->name, v) < 0;
                             });
  if (it != n.children.end() && CompareNoCase((*it)->name, name) == 0) return *it;
  return nullptr;
}

std::shared_ptr<Node> AddChild(Node& n, std::u16string_view name, uint64_t now) {
  auto child = std::make_shared<Node>();
  child->name = std::u16string(name);
  child->parent = &n;
  child->last_write = now;
  auto it = std::lower_bound(n.children.begin(), n.children.end(), name,
                             [](const std::shared_ptr<Node>& c, std::u16string_view v) {
                               return CompareNoCase(c->name, v) < 0;
                             });
  n.children.insert(it, child);
  return child;
}

Value* FindValue(Node& n, std::u16string_view name) {
  for (Value& v : n.values)
    if (EqualsNoCase(v.name, name)) return &v;
  return nullptr;
}

void SetValue(Node& n, std::u16string_view name, DWORD type, std::vector<uint8_t> data) {
  if (Value* v = FindValue(n, name)) {
    v->type = type;
    v->data = std::move(data);
    return;
  }
  n.values.push_back({std::u16string(name), type, std::move(data)});
}

void MarkDeleted(Node& n) {
  n.deleted = true;
  for (auto& c : n.children) MarkDeleted(*c);
}

std::vector<std::u16string> NodePath(const Node* n) {
  std::vector<std::u16string> parts;
  for (; n && n->parent; n = n->parent) parts.push_back(n->name);
  std::reverse(parts.begin(), parts.end());
  return parts;
}

// ---- fixture text ----

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

int HiveFromName(std::string_view name) {
  for (int i = 0; i < kHiveCount; ++i)
    if (EqualsNoCaseUtf8(name, kHiveLong[i]) || EqualsNoCaseUtf8(name, kHiveShort[i])) return i;
  return -1;
}

bool ParseNumber(std::string_view s, uint64_t max, uint64_t* out) {
  int base = 10;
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
  if (s.find('-') == std::string_view::npos) return ParseNumber(s, UINT64_MAX, out);
  SYSTEMTIME st;
  unsigned y, mo, d, h, mi, sec;
  char tail[16] = {};
  std::string text(s);
  int n = std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%15s", &y, &mo, &d, &h, &mi, &sec, tail);
  if (n != 7) return false;
  st.wYear = static_cast<uint16_t>(y);
  st.wMonth = static_cast<uint16_t>(mo);
  st.wDay = static_cast<uint16_t>(d);
  st.wHour = static_cast<uint16_t>(h);
  st.wMinute = static_cast<uint16_t>(mi);
  st.wSecond = static_cast<uint16_t>(sec);
  uint64_t frac = 0;
  std::string_view t(tail);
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

std::string FormatTime(uint64_t ft) {
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(ft, &st)) return std::to_string(ft);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04u-%02u-%02uT%02u:%02u:%02u", st.wYear, st.wMonth, st.wDay,
                st.wHour, st.wMinute, st.wSecond);
  std::string out = buf;
  uint64_t frac = ft % 10000000;
  if (frac) {
    std::snprintf(buf, sizeof(buf), ".%07llu", static_cast<unsigned long long>(frac));
    out += buf;
  }
  return out + "Z";
}

// A quoted text at s[*pos] (which must be '"'); escapes \\ \" \n \r \t \0 \uXXXX.
bool ParseQuoted(std::string_view s, size_t* pos, std::u16string* out) {
  if (*pos >= s.size() || s[*pos] != '"') return false;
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

bool ParseBytes(std::string_view s, std::vector<uint8_t>* out) {
  out->clear();
  std::string t = Trim(s);
  if (t.empty()) return true;
  size_t i = 0;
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

std::vector<uint8_t> Le(uint64_t v, int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// Parses text into hives (merging). False with a message on the first bad line.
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
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.rfind(']');
      if (close == std::string::npos) return fail("key line without ']'");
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
        node->last_write = ft;
      }
      current = node;
      continue;
    }
    if (!current) return fail("value before any key");
    std::u16string name;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (!ParseQuoted(line, &pos, &name)) {
      return fail("bad value name");
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') return fail("missing '='");
    std::string typed = Trim(std::string_view(line).substr(pos + 1));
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
      data = Utf16ToBytes(s, true);
    } else if (type == "multi_sz") {
      reg_type = REG_MULTI_SZ;
      std::u16string all;
      size_t p = 0;
      while (p < body.size()) {
        std::u16string s;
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

std::optional<std::u16string> WellFormedText(const std::vector<uint8_t>& data) {
  if (data.size() < 2 || data.size() % 2) return std::nullopt;
  std::u16string s = BytesToUtf16(data.data(), data.size());
  if (s.back() != 0) return std::nullopt;
  s.pop_back();
  if (s.find(char16_t{0}) != std::u16string::npos) return std::nullopt;
  return s;
}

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
      s.pop_back();
      std::vector<std::u16string> items;
      bool ok = true;
      if (!s.empty()) {
        if (s.back() != 0) ok = false;
        size_t i = 0;
        while (ok && i < s.size()) {
          size_t j = s.find(char16_t{0}, i);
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
  if (v.type == REG_BINARY) return out + "hex:" + bytes;
  return out + "hex(" + std::to_string(v.type) + "):" + bytes;
}

void WriteNode(const Node& n, const std::string& path, std::string& out) {
  out += "[" + path + "]";
  if (n.last_write) out += " " + FormatTime(n.last_write);
  out += "\n";
  for (const Value& v : n.values) out += FormatValue(v) + "\n";
  for (const auto& c : n.children) WriteNode(*c, path + "\\" + Utf16ToUtf8(c->name), out);
}

std::string TextOf(const Hives& hives) {
  std::string out;
  for (int i = 0; i < kHiveCount; ++i) {
    const Node& root = *hives[i];
    if (!root.values.empty()) {
      out += std::string("[") + kHiveLong[i] + "]\n";
      for (const Value& v : root.values) out += FormatValue(v) + "\n";
    }
    for (const auto& c : root.children)
      WriteNode(*c, std::string(kHiveLong[i]) + "\\" + Utf16ToUtf8(c->name), out);
  }
  return out;
}

// ---- persistence (mutex held) ----

void Stamp(State& s) {
  struct stat st {};
  if (::stat(RegistryFilePath().c_str(), &st) == 0) {
    s.have_stamp = true;
    s.mtime = st.st_mtim;
    s.size = st.st_size;
  } else {
    s.have_stamp = false;
  }
}

bool StampChanged(const State& s) {
  struct stat st {};
  bool exists = ::stat(RegistryFilePath().c_str(), &st) == 0;
  if (exists != s.have_stamp) return true;
  if (!exists) return false;
  return st.st_size != s.size || st.st_mtim.tv_sec != s.mtime.tv_sec ||
         st.st_mtim.tv_nsec != s.mtime.tv_nsec;
}

void LoadLocked(State& s) {
  s.generation = MachineRootGeneration();
  s.hives = NewHives();
  fs::path file = RegistryFilePath();
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::stringstream buf;
    buf << in.rdbuf();
    std::string error;
    Hives parsed = NewHives();
    if (ParseText(buf.str(), parsed, &error)) {
      s.hives = parsed;
    } else {
      // Keep the file for a person to mend; the layer starts empty.
      std::error_code ec;
      fs::path aside = file;
      aside += ".unreadable";
      fs::rename(file, aside, ec);
      Log(LogLevel::kWarning, "registry file " + file.string() + " set aside: " + error);
    }
  }
  Stamp(s);
}

void EnsureLoaded(State& s) {
  if (s.generation != MachineRootGeneration() || StampChanged(s)) LoadLocked(s);
}

void SaveLocked(State& s) {
  fs::path file = RegistryFilePath();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  fs::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    std::string text = TextOf(s.hives);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
      Log(LogLevel::kWarning, "registry file " + file.string() + " not written");
      return;
    }
  }
  fs::rename(tmp, file, ec);
  if (ec) Log(LogLevel::kWarning, "registry file " + file.string() + " not written");
  Stamp(s);
}

int PredefinedHive(HKEY key) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  if (v >= 0x80000000u && v < 0x80000000u + kHiveCount) return static_cast<int>(v - 0x80000000u);
  return -1;
}

// Resolves a handle; fills node, hive, access.
LONG Resolve(State& s, HKEY key, OpenKey* out, bool* is_root) {
  int hive = PredefinedHive(key);
  if (hive >= 0) {
    EnsureLoaded(s);
    *out = {s.hives[hive], hive, KEY_ALL_ACCESS};
    if (is_root) *is_root = true;
    return ERROR_SUCCESS;
  }
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(key));
  if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
  if (it->second.node->deleted) return ERROR_KEY_DELETED;
  *out = it->second;
  if (is_root) *is_root = false;
  return ERROR_SUCCESS;
}

bool NeedsElevation(int hive, REGSAM sam) {
  return (hive == kHklm || hive == kHku) && (sam & kWriteAccess) && !IsProcessElevated();
}

// The components to walk from the hive root, with the 32-bit view applied.
std::vector<std::u16string> Components(const OpenKey& parent, std::u16string_view sub_key,
                                       REGSAM sam) {
  std::vector<std::u16string> parts = NodePath(parent.node.get());
  for (auto p : SplitPath(sub_key)) parts.emplace_back(p);
  if (parent.hive == kHklm && (sam & KEY_WOW64_32KEY) && !parts.empty() &&
      EqualsNoCase(parts[0], u"SOFTWARE") &&
      !(parts.size() >= 2 && EqualsNoCase(parts[1], u"WOW6432Node"))) {
    parts.insert(parts.begin() + 1, u"WOW6432Node");
  }
  return parts;
}

HKEY NewHandle(State& s, OpenKey key) {
  uintptr_t h = s.next_handle;
  s.next_handle += 4;
  s.handles[h] = std::move(key);
  return reinterpret_cast<HKEY>(h);
}

std::vector<uint8_t> TextBytes(std::u16string_view text) { return Utf16ToBytes(text, true); }

}  // namespace

std::filesystem::path RegistryFilePath() { return MachineRoot() / "registry.reg"; }

LONG RegOpenKeyEx(HKEY key, std::u16string_view sub_key, DWORD, REGSAM sam, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey parent;
  if (LONG r = Resolve(s, key, &parent, nullptr)) return r;
  std::shared_ptr<Node> node = s.hives[parent.hive];
  for (const auto& part : Components(parent, sub_key, sam)) {
    node = FindChild(*node, part);
    if (!node) return ERROR_FILE_NOT_FOUND;
  }
  if (NeedsElevation(parent.hive, sam)) return ERROR_ACCESS_DENIED;
  *result = NewHandle(s, {node, parent.hive, sam});
  return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY key, std::u16string_view sub_key, REGSAM sam, HKEY* result,
                    bool* created) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (created) *created = false;
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey parent;
  bool is_root = false;
  if (LONG r = Resolve(s, key, &parent, &is_root)) return r;
  auto parts = Components(parent, sub_key, sam);
  std::shared_ptr<Node> node = s.hives[parent.hive];
  size_t i = 0;
  for (; i < parts.size(); ++i) {
    auto child = FindChild(*node, parts[i]);
    if (!child) break;
    node = child;
  }
  if (i < parts.size()) {
    if (!is_root && !(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    if (NeedsElevation(parent.hive, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    uint64_t now = GetSystemTimeAsFileTime();
    for (; i < parts.size(); ++i) {
      node->last_write = now;
      node = AddChild(*node, parts[i], now);
    }
    if (created) *created = true;
    SaveLocked(s);
  }
  if (NeedsElevation(parent.hive, sam)) return ERROR_ACCESS_DENIED;
  *result = NewHandle(s, {node, parent.hive, sam});
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (PredefinedHive(key) >= 0) return ERROR_SUCCESS;
  State& s = S();
  std::lock_guard lock(s.mutex);
  return s.handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace {

LONG CopyData(const Value& v, DWORD* type, uint8_t* data, DWORD* size) {
  if (type) *type = v.type;
  DWORD needed = static_cast<DWORD>(v.data.size());
  if (data) {
    if (!size) return ERROR_INVALID_PARAMETER;
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    std::copy(v.data.begin(), v.data.end(), data);
  }
  if (size) *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegQueryValueEx(HKEY key, std::u16string_view value_name, DWORD* type, uint8_t* data,
                     DWORD* size) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  if (LONG r = Resolve(s, key, &k, nullptr)) return r;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Value* v = FindValue(*k.node, value_name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  return CopyData(*v, type, data, size);
}

LONG RegSetValueEx(HKEY key, std::u16string_view value_name, DWORD type, const uint8_t* data,
                   DWORD size) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  bool is_root = false;
  if (LONG r = Resolve(s, key, &k, &is_root)) return r;
  if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (is_root && NeedsElevation(k.hive, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (size && !data) return ERROR_INVALID_PARAMETER;
  SetValue(*k.node, value_name, type, std::vector<uint8_t>(data, data + size));
  k.node->last_write = GetSystemTimeAsFileTime();
  SaveLocked(s);
  return ERROR_SUCCESS;
}

LONG RegDeleteValue(HKEY key, std::u16string_view value_name) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  bool is_root = false;
  if (LONG r = Resolve(s, key, &k, &is_root)) return r;
  if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (is_root && NeedsElevation(k.hive, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  auto& vals = k.node->values;
  auto it = std::find_if(vals.begin(), vals.end(),
                         [&](const Value& v) { return EqualsNoCase(v.name, value_name); });
  if (it == vals.end()) return ERROR_FILE_NOT_FOUND;
  vals.erase(it);
  k.node->last_write = GetSystemTimeAsFileTime();
  SaveLocked(s);
  return ERROR_SUCCESS;
}

namespace {

LONG DeleteKey(HKEY key, std::u16string_view sub_key, REGSAM view, bool tree) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  if (LONG r = Resolve(s, key, &k, nullptr)) return r;
  auto parts = Components(k, sub_key, view);
  if (parts.empty()) return ERROR_ACCESS_DENIED;  // a hive cannot go
  std::shared_ptr<Node> node = s.hives[k.hive];
  for (const auto& part : parts) {
    node = FindChild(*node, part);
    if (!node) return ERROR_FILE_NOT_FOUND;
  }
  if (!tree && !node->children.empty()) return ERROR_ACCESS_DENIED;
  if (NeedsElevation(k.hive, KEY_DELETE)) return ERROR_ACCESS_DENIED;
  Node* parent = node->parent;
  auto& siblings = parent->children;
  siblings.erase(std::find(siblings.begin(), siblings.end(), node));
  MarkDeleted(*node);
  parent->last_write = GetSystemTimeAsFileTime();
  SaveLocked(s);
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegDeleteKeyEx(HKEY key, std::u16string_view sub_key, REGSAM view) {
  return DeleteKey(key, sub_key, view, false);
}

LONG RegDeleteTree(HKEY key, std::u16string_view sub_key) {
  return DeleteKey(key, sub_key, 0, true);
}

namespace {

LONG CopyName(const std::u16string& name, char16_t* out, DWORD* units) {
  if (!out || !units) return ERROR_INVALID_PARAMETER;
  if (*units < name.size() + 1) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = 0;
  *units = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegEnumKeyEx(HKEY key, DWORD index, char16_t* name, DWORD* name_units,
                  uint64_t* last_write) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  if (LONG r = Resolve(s, key, &k, nullptr)) return r;
  if (!(k.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  if (index >= k.node->children.size()) return ERROR_NO_MORE_ITEMS;
  const Node& child = *k.node->children[index];
  if (LONG r = CopyName(child.name, name, name_units)) return r;
  if (last_write) *last_write = child.last_write;
  return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY key, DWORD index, char16_t* name, DWORD* name_units, DWORD* type,
                  uint8_t* data, DWORD* size) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  if (LONG r = Resolve(s, key, &k, nullptr)) return r;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (index >= k.node->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = k.node->values[index];
  if (LONG r = CopyName(v.name, name, name_units)) return r;
  return CopyData(v, type, data, size);
}

LONG RegQueryInfoKey(HKEY key, DWORD* sub_keys, DWORD* max_sub_key_len, DWORD* values,
                     DWORD* max_value_name_len, DWORD* max_value_len, uint64_t* last_write) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenKey k;
  if (LONG r = Resolve(s, key, &k, nullptr)) return r;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  const Node& n = *k.node;
  DWORD msk = 0, mvn = 0, mvl = 0;
  for (const auto& c : n.children) msk = std::max<DWORD>(msk, static_cast<DWORD>(c->name.size()));
  for (const auto& v : n.values) {
    mvn = std::max<DWORD>(mvn, static_cast<DWORD>(v.name.size()));
    mvl = std::max<DWORD>(mvl, static_cast<DWORD>(v.data.size()));
  }
  if (sub_keys) *sub_keys = static_cast<DWORD>(n.children.size());
  if (max_sub_key_len) *max_sub_key_len = msk;
  if (values) *values = static_cast<DWORD>(n.values.size());
  if (max_value_name_len) *max_value_name_len = mvn;
  if (max_value_len) *max_value_len = mvl;
  if (last_write) *last_write = n.last_write;
  return ERROR_SUCCESS;
}

bool LoadRegistryText(std::string_view text, std::string* error) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  EnsureLoaded(s);
  // Parse into a copy first so that a bad line changes nothing.
  Hives copy = NewHives();
  {
    std::string current = TextOf(s.hives);
    ParseText(current, copy, nullptr);
  }
  if (!ParseText(text, copy, error)) return false;
  for (auto& [h, k] : s.handles) MarkDeleted(*k.node);
  s.handles.clear();
  s.hives = copy;
  SaveLocked(s);
  return true;
}

std::string SaveRegistryText() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  EnsureLoaded(s);
  return TextOf(s.hives);
}

// ---- RegKey ----

RegKey::RegKey(HKEY root, std::string_view sub_key, REGSAM access) { Open(root, sub_key, access); }

RegKey::RegKey(RegKey&& other) noexcept : key_(other.Take()) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    Close();
    key_ = other.Take();
  }
  return *this;
}

RegKey::~RegKey() { Close(); }

LONG RegKey::Open(HKEY root, std::string_view sub_key, REGSAM access) {
  Close();
  return RegOpenKeyEx(root, Utf8ToUtf16(sub_key), 0, access, &key_);
}

LONG RegKey::Create(HKEY root, std::string_view sub_key, REGSAM access) {
  Close();
  return RegCreateKeyEx(root, Utf8ToUtf16(sub_key), access, &key_, nullptr);
}

void RegKey::Close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

HKEY RegKey::Take() {
  HKEY k = key_;
  key_ = nullptr;
  return k;
}

bool RegKey::HasValue(std::string_view name) const {
  return RegQueryValueEx(key_, Utf8ToUtf16(name), nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

LONG RegKey::ReadValue(std::string_view name, std::string* out) const {
  uint8_t buf[2048];
  DWORD size = sizeof(buf);
  DWORD type = REG_NONE;
  LONG r = RegQueryValueEx(key_, Utf8ToUtf16(name), &type, buf, &size);
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_CANTREAD;
  std::u16string text = BytesToUtf16(buf, size);
  if (size_t nul = text.find(char16_t{0}); nul != std::u16string::npos) text.resize(nul);
  if (type == REG_EXPAND_SZ) {
    char16_t expanded[1024];
    DWORD needed = ExpandEnvironmentStrings(text, expanded, 1024);
    if (needed > 1024) return ERROR_MORE_DATA;
    text.assign(expanded, needed - 1);
  }
  *out = Utf16ToUtf8(text);
  return ERROR_SUCCESS;
}

LONG RegKey::ReadValueDW(std::string_view name, uint32_t* out) const {
  uint8_t buf[4];
  DWORD size = sizeof(buf);
  DWORD type = REG_NONE;
  LONG r = RegQueryValueEx(key_, Utf8ToUtf16(name), &type, buf, &size);
  if (r != ERROR_SUCCESS) return r;
  if ((type != REG_DWORD && type != REG_BINARY) || size != 4) return ERROR_CANTREAD;
  std::memcpy(out, buf, 4);
  return ERROR_SUCCESS;
}

LONG RegKey::ReadInt64(std::string_view name, int64_t* out) const {
  uint8_t buf[8];
  DWORD size = sizeof(buf);
  DWORD type = REG_NONE;
  LONG r = RegQueryValueEx(key_, Utf8ToUtf16(name), &type, buf, &size);
  if (r != ERROR_SUCCESS) return r;
  if ((type != REG_QWORD && type != REG_BINARY) || size != 8) return ERROR_CANTREAD;
  std::memcpy(out, buf, 8);
  return ERROR_SUCCESS;
}

LONG RegKey::ReadRaw(std::string_view name, DWORD* type, std::vector<uint8_t>* out) const {
  std::u16string n = Utf8ToUtf16(name);
  DWORD size = 0;
  LONG r = RegQueryValueEx(key_, n, type, nullptr, &size);
  if (r != ERROR_SUCCESS) return r;
  out->resize(size);
  r = RegQueryValueEx(key_, n, type, out->data(), &size);
  if (r == ERROR_SUCCESS) out->resize(size);
  return r;
}

LONG RegKey::ReadValues(std::string_view name, std::vector<std::string>* out) const {
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
  LONG r = ReadRaw(name, &type, &data);
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_MULTI_SZ) return ERROR_CANTREAD;
  out->clear();
  std::u16string all = BytesToUtf16(data.data(), data.size());
  size_t i = 0;
  while (i < all.size()) {
    size_t j = all.find(char16_t{0}, i);
    if (j == std::u16string::npos) j = all.size();
    if (j == i) break;  // the list ends at an empty item
    out->push_back(Utf16ToUtf8(std::u16string_view(all).substr(i, j - i)));
    i = j + 1;
  }
  return ERROR_SUCCESS;
}

LONG RegKey::WriteValue(std::string_view name, std::string_view text, DWORD type) {
  auto bytes = TextBytes(Utf8ToUtf16(text));
  return RegSetValueEx(key_, Utf8ToUtf16(name), type, bytes.data(),
                       static_cast<DWORD>(bytes.size()));
}

LONG RegKey::WriteValue(std::string_view name, uint32_t value) {
  auto bytes = Le(value, 4);
  return RegSetValueEx(key_, Utf8ToUtf16(name), REG_DWORD, bytes.data(), 4);
}

LONG RegKey::WriteValueQword(std::string_view name, uint64_t value) {
  auto bytes = Le(value, 8);
  return RegSetValueEx(key_, Utf8ToUtf16(name), REG_QWORD, bytes.data(), 8);
}

LONG RegKey::WriteRaw(std::string_view name, DWORD type, const std::vector<uint8_t>& data) {
  return RegSetValueEx(key_, Utf8ToUtf16(name), type, data.data(),
                       static_cast<DWORD>(data.size()));
}

LONG RegKey::DeleteValue(std::string_view name) {
  return RegDeleteValue(key_, Utf8ToUtf16(name));
}

LONG RegKey::DeleteKey(std::string_view sub_key) {
  return RegDeleteTree(key_, Utf8ToUtf16(sub_key));
}

RegistryKeyIterator::RegistryKeyIterator(HKEY root, std::string_view path, REGSAM view)
    : key_(root, path, KEY_READ | view) {
  if (key_.Valid() && RegQueryInfoKey(key_.Handle(), &count_, nullptr, nullptr, nullptr, nullptr,
                                      nullptr) == ERROR_SUCCESS) {
    index_ = static_cast<int64_t>(count_) - 1;
    Read();
  }
}

void RegistryKeyIterator::operator++() {
  --index_;
  Read();
}

void RegistryKeyIterator::Read() {
  while (index_ >= 0) {
    std::vector<char16_t> buf(256);
    while (true) {
      DWORD units = static_cast<DWORD>(buf.size());
      LONG r = RegEnumKeyEx(key_.Handle(), static_cast<DWORD>(index_), buf.data(), &units, nullptr);
      if (r == ERROR_SUCCESS) {
        name_ = Utf16ToUtf8(std::u16string_view(buf.data(), units));
        return;
      }
      if (r != ERROR_MORE_DATA) break;
      buf.resize(buf.size() * 2);
    }
    --index_;  // gone meanwhile: take the next one down
  }
}

RegistryValueIterator::RegistryValueIterator(HKEY root, std::string_view path, REGSAM view)
    : key_(root, path, KEY_READ | view) {
  if (key_.Valid() && RegQueryInfoKey(key_.Handle(), nullptr, nullptr, &count_, nullptr, nullptr,
                                      nullptr) == ERROR_SUCCESS) {
    index_ = static_cast<int64_t>(count_) - 1;
    Read();
  }
}

void RegistryValueIterator::operator++() {
  --index_;
  Read();
}

void RegistryValueIterator::Read() {
  while (index_ >= 0) {
    DWORD name_len = 0, data_len = 0;
    RegQueryInfoKey(key_.Handle(), nullptr, nullptr, nullptr, &name_len, &data_len, nullptr);
    std::vector<char16_t> name(name_len + 1);
    data_.assign(data_len, 0);
    DWORD units = static_cast<DWORD>(name.size());
    DWORD size = data_len;
    if (RegEnumValue(key_.Handle(), static_cast<DWORD>(index_), name.data(), &units, &type_,
                     data_.data(), &size) == ERROR_SUCCESS) {
      name_ = Utf16ToUtf8(std::u16string_view(name.data(), units));
      data_.resize(size);
      return;
    }
    --index_;
  }
}

}  // namespace win
