// HTTP request and response heads as the fetch pipeline sees them: header
// maps with sensitive values, URIs, methods, and the name/value rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel_net {

struct HeaderValue {
  std::string value;
  bool sensitive = false;
};

// Names kept in lower case; several values per name in insertion order.
class HeaderMap {
 public:
  using Entry = std::pair<std::string, HeaderValue>;
  const HeaderValue* first(std::string_view name) const;
  std::vector<const HeaderValue*> all(std::string_view name) const;
  bool contains(std::string_view name) const { return first(name) != nullptr; }
  // Removes every value of `name`; returns them in order.
  std::vector<HeaderValue> remove(std::string_view name);
  // Replaces every value of `name` by this one (kept at the first value's place).
  void set(std::string_view name, HeaderValue value);
  void append(std::string_view name, HeaderValue value);
  void mark_sensitive(std::string_view name);
  const std::vector<Entry>& entries() const { return entries_; }
  // Entries grouped by name in the order each name first occurs.
  std::vector<Entry> grouped() const;
  std::size_t size() const { return entries_.size(); }
  // Debug form: {"name": "value", ...}; sensitive values show as Sensitive.
  std::string debug() const;

 private:
  std::vector<Entry> entries_;
};

std::string to_lower(std::string_view s);
bool is_token(std::string_view s);
// A header name: a non-empty token.
inline bool valid_header_name(std::string_view s) { return is_token(s); }
// Request header values: no control bytes but tab.
bool valid_header_value(std::string_view s);
// Visible text: tab or 0x20..0x7E.
bool is_visible_text(std::string_view s);

struct Uri {
  std::string scheme;  // empty when none
  bool has_authority = false;
  std::string authority;  // as written
  std::string host;       // as written, IPv6 with brackets
  std::optional<std::string> port;
  std::string path;
  std::optional<std::string> query;
  bool asterisk = false;

  // Scheme://authority, path ("/" when a scheme has an empty path), ?query.
  std::string text() const;
  std::optional<std::uint16_t> port_number() const;
};

// The request-target rules: absolute URI, origin form, authority form or "*".
std::optional<Uri> parse_uri(std::string_view text);

// RFC 3986 reference resolution of `ref` against `base`, read back as a URI.
std::optional<Uri> resolve_reference(const Uri& base, std::string_view ref);
// Both http or both https, same host bytes, same port (defaults counted).
bool same_origin(const Uri& a, const Uri& b);

enum class HttpVersion { kHttp09, kHttp10, kHttp11, kHttp2, kHttp3 };

const char* reason_phrase(std::uint16_t status);

}  // namespace zel_net
