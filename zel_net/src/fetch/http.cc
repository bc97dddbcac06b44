/*
 * Implements the header map, the character checks, and the parsing and resolving of URIs. Header
 * names are lowered on the way in and on lookup, so the stored entries can be compared byte for
 * byte. A URI text is checked for allowed characters first and then split into its fields;
 * resolving a reference builds a new text and sends it through the same parser, so both routes end
 * in the same checks.
 */
#include "zel_net/src/fetch/http.h"

#include <algorithm>

namespace zel_net {

// Changes ASCII letters only and ignores the locale; other bytes pass through untouched.
std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The pointer leads into the entry list, so a later append, set or remove can leave it dangling.
// The same holds for the pointers from all().
const HeaderValue* HeaderMap::first(std::string_view name) const {
  std::string n = to_lower(name);
  for (auto& e : entries_)
    if (e.first == n) return &e.second;
  return nullptr;
}

std::vector<const HeaderValue*> HeaderMap::all(std::string_view name) const {
  std::string n = to_lower(name);
  std::vector<const HeaderValue*> out;
  for (auto& e : entries_)
    if (e.first == n) out.push_back(&e.second);
  return out;
}

std::vector<HeaderValue> HeaderMap::remove(std::string_view name) {
  std::string n = to_lower(name);
  std::vector<HeaderValue> out;
  std::erase_if(entries_, [&](Entry& e) {
    if (e.first != n) return false;
    out.push_back(std::move(e.second));
    return true;
  });
  return out;
}

void HeaderMap::set(std::string_view name, HeaderValue value) {
  std::string n = to_lower(name);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == n; });
  // A new name goes to the end; a known one keeps the place of its first value.
  if (it == entries_.end()) {
    entries_.emplace_back(std::move(n), std::move(value));
    return;
  }
  it->second = std::move(value);
  auto pos = it - entries_.begin();
  // Walks from the back down to the entry after pos, so an erase shifts only entries already
  // visited. With a, b, a and a new value for a, index 2 is erased, b stays, and index 0 holds the
  // new value.
  for (std::size_t i = entries_.size(); i-- > static_cast<std::size_t>(pos) + 1;)
    if (entries_[i].first == n) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
}

void HeaderMap::append(std::string_view name, HeaderValue value) {
  entries_.emplace_back(to_lower(name), std::move(value));
}

void HeaderMap::mark_sensitive(std::string_view name) {
  std::string n = to_lower(name);
  for (auto& e : entries_)
    if (e.first == n) e.second.sensitive = true;
}

// Collects the distinct names first, then gathers the values of each. Entries a=1, b=2, a=3 come
// out as a=1, a=3, b=2.
std::vector<HeaderMap::Entry> HeaderMap::grouped() const {
  std::vector<Entry> out;
  std::vector<std::string> names;
  for (auto& e : entries_)
    if (std::find(names.begin(), names.end(), e.first) == names.end()) names.push_back(e.first);
  for (auto& n : names)
    for (auto& e : entries_)
      if (e.first == n) out.push_back(e);
  return out;
}

std::string HeaderMap::debug() const {
  std::string out = "{";
  bool first_entry = true;
  for (auto& [n, v] : grouped()) {
    if (!first_entry) out += ", ";
    first_entry = false;
    out += "\"" + n + "\": ";
    out += v.sensitive ? std::string("Sensitive") : "\"" + v.value + "\"";
  }
  return out + "}";
}

// Letters, digits and the listed punctuation pass; a space, a colon, a non-ASCII byte or an empty
// text fails.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (std::string_view("!#$%&'*+-.^_|~`").find(static_cast<char>(c)) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

// Bytes from 0x80 up and the empty text pass, unlike control bytes. The loop variable must be
// unsigned: as a signed char those high bytes would be negative and fall under the 0x20 test.
bool valid_header_value(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool is_visible_text(std::string_view s) {
  for (unsigned char c : s)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

std::string Uri::text() const {
  if (asterisk) return "*";
  std::string out;
  if (!scheme.empty()) out += scheme + "://";
  if (has_authority) out += authority;
  if (!scheme.empty() && path.empty())
    out += "/";
  else
    out += path;
  if (query) out += "?" + *query;
  return out;
}

// Gives nothing for a missing, empty, non-numeric or too large port, so a caller can't tell these
// apart by the result.
std::optional<std::uint16_t> Uri::port_number() const {
  if (!port || port->empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : *port) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps v at 655359 or less, so a long run of digits can't overflow
    // it.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

namespace {

// Spaces, quotes, angle brackets, control bytes and non-ASCII bytes are refused. A percent sign
// passes without a look at the two characters after it.
bool uri_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return false;
  return true;
}

// Splits an authority into host and port; false when malformed.
bool split_authority(std::string_view auth, Uri& u) {
  // The authority keeps any user part, while the host below is taken from what follows the last @.
  // For "u@h:8080" the authority is the whole text, the host "h" and the port "8080".
  u.authority = std::string(auth);
  std::string_view hp = auth;
  if (auto at = hp.rfind('@'); at != std::string_view::npos) hp = hp.substr(at + 1);
  // A bracketed address holds colons of its own, so the port is looked for only after the closing
  // bracket: "[::1]:443" gives host "[::1]" and port "443".
  if (!hp.empty() && hp[0] == '[') {
    auto close = hp.find(']');
    if (close == std::string_view::npos) return false;
    u.host = std::string(hp.substr(0, close + 1));
    auto rest = hp.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      u.port = std::string(rest.substr(1));
    }
  } else {
    auto colon = hp.rfind(':');
    if (colon != std::string_view::npos) {
      u.host = std::string(hp.substr(0, colon));
      u.port = std::string(hp.substr(colon + 1));
    } else {
      u.host = std::string(hp);
    }
    // Brackets belong only around a whole literal, which the branch above handles.
    if (u.host.find_first_of("[]") != std::string::npos) return false;
  }
  if (u.port) {
    for (char c : *u.port)
      if (c < '0' || c > '9') return false;
    // An empty port as in "h:" is accepted and kept as an empty string; port_number() then reports
    // none. A port such as 70000 fails here.
    if (!u.port->empty() && !u.port_number()) return false;
  }
  return true;
}

// The fragment is cut off first, so a question mark after the # doesn't start a query. A bare
// trailing "?" gives a query that is present but empty, which text() writes back.
void split_path_query(std::string_view rest, Uri& u) {
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto q = rest.find('?');
  if (q == std::string_view::npos) {
    u.path = std::string(rest);
  } else {
    u.path = std::string(rest.substr(0, q));
    u.query = std::string(rest.substr(q + 1));
  }
}

}  // namespace

std::optional<Uri> parse_uri(std::string_view text) {
  if (text.empty() || text.size() > 65534) return std::nullopt;
  for (unsigned char c : text)
    if (!uri_char(c)) return std::nullopt;
  Uri u;
  if (text == "*") {
    u.asterisk = true;
    return u;
  }
  // Anything that begins with a slash is a path, even "//h/x", which does not yield an authority
  // here.
  if (text[0] == '/') {
    split_path_query(text, u);
    return u;
  }
  auto sep = text.find("://");
  // Without a valid scheme before the separator the text falls through to the authority form,
  // which refuses it because of its slashes.
  if (sep != std::string_view::npos && valid_scheme(text.substr(0, sep))) {
    u.scheme = std::string(text.substr(0, sep));
    auto rest = text.substr(sep + 3);
    auto end = rest.find_first_of("/?#");
    auto auth = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
    if (auth.empty()) return std::nullopt;
    u.has_authority = true;
    if (!split_authority(auth, u)) return std::nullopt;
    // Catches an authority that is not empty but names no host, such as ":80".
    if (u.host.empty()) return std::nullopt;
    if (end != std::string_view::npos) split_path_query(rest.substr(end), u);
    return u;
  }
  // Authority form: host and optional port, nothing else.
  if (text.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
  // "h:443" lands here with an empty scheme and path, so text() gives it back unchanged.
  // "mailto:x" fails because its port part is not made of digits.
  u.has_authority = true;
  if (!split_authority(text, u) || u.host.empty()) return std::nullopt;
  return u;
}

namespace {

// Moves segments from the front of the input to the output and drops "." and ".." on the way. Each
// branch shortens the input, so the loop ends. For "/a/b/../c" the output grows to "/a/b", the
// ".." cuts it to "/a", and the last step gives "/a/c".
std::string remove_dot_segments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? "/" : in.substr(3);
      // Takes the last segment off the output along with its slash. With nothing left to remove
      // the output stays empty, so "/../x" becomes "/x".
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // The search skips a leading slash, so the slash moves together with the segment it opens.
      auto next = in.find('/', in[0] == '/' ? 1 : 0);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

// The optional fields tell an absent part from an empty one: "?" has an empty query, while "" has
// none.
struct Ref {
  std::optional<std::string> scheme, authority, query;
  std::string path;
};

std::optional<Ref> parse_ref(std::string_view s) {
  for (unsigned char c : s)
    if (!uri_char(c)) return std::nullopt;
  Ref r;
  if (auto hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  // A colon ends a scheme only if it comes before the first delimiter, so "a/b:c" stays a path.
  auto colon = s.find(':');
  auto first_delim = s.find_first_of("/?#");
  if (colon != std::string_view::npos && (first_delim == std::string_view::npos || colon < first_delim) &&
      valid_scheme(s.substr(0, colon))) {
    r.scheme = std::string(s.substr(0, colon));
    s = s.substr(colon + 1);
  }
  if (s.starts_with("//")) {
    s = s.substr(2);
    auto end = s.find_first_of("/?");
    r.authority = std::string(s.substr(0, end));
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  auto q = s.find('?');
  r.path = std::string(s.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(s.substr(q + 1));
  return r;
}

}  // namespace

std::optional<Uri> resolve_reference(const Uri& base, std::string_view ref_text) {
  auto ref = parse_ref(ref_text);
  if (!ref || base.scheme.empty() || !base.has_authority) return std::nullopt;
  std::string scheme, authority, path;
  std::optional<std::string> query;
  if (ref->scheme) {
    scheme = *ref->scheme;
    if (!ref->authority) return std::nullopt;  // not a request target
    authority = *ref->authority;
    path = remove_dot_segments(ref->path);
    query = ref->query;
  } else {
    scheme = base.scheme;
    if (ref->authority) {
      authority = *ref->authority;
      path = remove_dot_segments(ref->path);
      query = ref->query;
    } else {
      authority = base.authority;
      if (ref->path.empty()) {
        path = base.path;
        query = ref->query ? ref->query : base.query;
      } else {
        if (ref->path[0] == '/') {
          path = remove_dot_segments(ref->path);
        } else {
          std::string merged;
          if (base.path.empty()) {
            merged = "/" + ref->path;
          } else {
            // Keeps the base path up to its last slash and replaces what follows with the
            // reference.
            auto slash = base.path.rfind('/');
            merged = (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + ref->path;
          }
          path = remove_dot_segments(merged);
        }
        // Once the reference has a path of its own, the base's query no longer applies.
        query = ref->query;
      }
    }
  }
  // Parsing the joined text again applies the length, host and port rules to the result, so a
  // reference with an empty authority ends in no value.
  std::string text = scheme + "://" + authority + path;
  if (query) text += "?" + *query;
  return parse_uri(text);
}

bool same_origin(const Uri& a, const Uri& b) {
  auto def = [](const Uri& u) -> std::optional<std::uint16_t> {
    if (auto p = u.port_number()) return p;
    if (u.scheme == "http") return 80;
    if (u.scheme == "https") return 443;
    return std::nullopt;
  };
  // The comparison is by bytes, so a scheme written in capitals is not taken as http or https and
  // gives false.
  if (a.scheme != b.scheme || (a.scheme != "http" && a.scheme != "https")) return false;
  if (!a.has_authority || !b.has_authority || a.host != b.host) return false;
  return def(a) == def(b);
}

// Returns null for a code outside the table, such as 103 or 306, so callers must check before
// using it as a string. The phrases are literals and need no freeing.
const char* reason_phrase(std::uint16_t s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

}  // namespace zel_net
