/*
 * Parses URLs with libcurl's URL API and keeps the parts as plain strings, so that no curl handle
 * outlives a parse. The constructor and Resolve both go through Parse, which prepares the query
 * text, lets libcurl normalise the URL, lowers the host and then copies out the parts. UrlForLog
 * works on the raw text without parsing it, so it also gives a result for texts that are not valid
 * URLs.
 */
#include "net/gurl.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>

namespace net {
namespace {

// Frees the handle on each of Parse's early returns.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Copies one part out and frees libcurl's own string. On failure, such as a part the URL does not
// have, `out` keeps its old value.
bool GetPart(CURLU* u, CURLUPart part, std::string& out, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK) return false;
  out = value;
  curl_free(value);
  return true;
}

// libcurl leaves '"' raw in a query and writes a blank as '+', which a
// server reading the query as percent-encoded text takes for a plus sign.
std::string EscapeQueryQuotesAndBlanks(std::string_view text) {
  std::string out(text);
  size_t hash = out.find('#');
  size_t query = out.find('?');
  // A "?" after the "#" belongs to the fragment and starts no query.
  if (query == std::string::npos || (hash != std::string::npos && query > hash)) return out;
  size_t end = hash == std::string::npos ? out.size() : hash;
  std::string escaped;
  for (size_t i = query + 1; i < end; ++i) {
    if (out[i] == '"')
      escaped += "%22";
    else if (out[i] == ' ')
      escaped += "%20";
    else
      escaped += out[i];
  }
  // For example, /a?q="x y"#f becomes /a?q=%22x%20y%22#f.
  return out.substr(0, query + 1) + escaped + out.substr(end);
}

}  // namespace

std::string UrlForLog(std::string_view url) {
  url = url.substr(0, url.find('#'));
  std::string out;
  size_t authority = url.find("//");
  size_t rest = 0;
  // The "//" starts an authority only if no "/" or "?" comes before it. In /a//b the first slash
  // is at 0 and the "//" at 2, so the text counts as a path.
  if (authority != std::string_view::npos && url.find_first_of("/?") >= authority) {
    authority += 2;
    size_t end = url.find_first_of("/?", authority);
    std::string_view host_part = url.substr(authority, end == std::string_view::npos ? url.npos : end - authority);
    // The last "@" is the one that counts, so a password with a raw "@" in it is dropped whole.
    size_t at = host_part.rfind('@');
    out.append(url.substr(0, authority));
    out.append(at == std::string_view::npos ? host_part : host_part.substr(at + 1));
    rest = end == std::string_view::npos ? url.size() : end;
  }
  size_t query = url.find('?', rest);
  out.append(url.substr(rest, query == std::string_view::npos ? url.npos : query - rest));
  if (query == std::string_view::npos) return out;
  out += '?';
  std::string_view params = url.substr(query + 1);
  bool first = true;
  while (true) {
    size_t amp = params.find('&');
    std::string_view param = params.substr(0, amp);
    if (!first) out += '&';
    first = false;
    size_t eq = param.find('=');
    if (eq != std::string_view::npos) {
      out.append(param.substr(0, eq));
      out += "=[redacted]";
    } else if (!param.empty()) {
      // A bare value ("?token") may be the secret itself.
      out += "[redacted]";
    }
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
  return out;
}

GURL::GURL(std::string_view text) { Parse(text, nullptr); }

// The parts are stored only after the last step that can fail, so a failed parse leaves an invalid
// URL with empty text. Since equality compares the text, all invalid URLs are equal.
void GURL::Parse(std::string_view text, const GURL* base) {
  valid_ = false;
  text_.clear();
  // libcurl takes C strings and would stop at a NUL, parsing a shorter URL than the caller gave.
  if (text.empty() || text.find('\0') != std::string_view::npos) return;
  UrlHandle u(curl_url());
  if (!u) return;
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  // A URL set on a handle that already holds one is resolved against it, so the base goes in
  // first. Without a base, a relative text fails at the second call.
  if (base && curl_url_set(u.get(), CURLUPART_URL, base->text_.c_str(), flags) != CURLUE_OK)
    return;
  std::string t = EscapeQueryQuotesAndBlanks(text);
  if (curl_url_set(u.get(), CURLUPART_URL, t.c_str(), flags) != CURLUE_OK) return;
  std::string whole, scheme, host, port, path, query;
  // Host names compare without case; keep them in lower case.
  if (GetPart(u.get(), CURLUPART_HOST, host)) {
    std::string lower = host;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != host) curl_url_set(u.get(), CURLUPART_HOST, lower.c_str(), 0);
  }
  // Read after the host was lowered, so the whole text carries the lower-case host too.
  if (!GetPart(u.get(), CURLUPART_URL, whole) || !GetPart(u.get(), CURLUPART_SCHEME, scheme))
    return;
  GetPart(u.get(), CURLUPART_HOST, host);
  // libcurl keeps the brackets of an IPv6 literal; [::1] becomes ::1, the form that inet_pton in
  // HostIsIPAddress accepts.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // GetPart fails when the URL names no port, and -1 then stays.
  port_ = -1;
  if (GetPart(u.get(), CURLUPART_PORT, port)) port_ = std::atoi(port.c_str());
  GetPart(u.get(), CURLUPART_PATH, path);
  if (path.empty()) path = "/";
  if (GetPart(u.get(), CURLUPART_QUERY, query)) path += "?" + query;
  text_ = std::move(whole);
  scheme_ = std::move(scheme);
  host_ = std::move(host);
  path_query_ = std::move(path);
  valid_ = true;
}

int GURL::EffectiveIntPort() const {
  if (port_ >= 0) return port_;
  if (scheme_ == "http" || scheme_ == "ws") return 80;
  if (scheme_ == "https" || scheme_ == "wss") return 443;
  if (scheme_ == "ftp") return 21;
  return -1;
}

bool GURL::HostIsIPAddress() const {
  // 16 bytes hold an IPv6 address, the larger of the two forms; only the success of the conversion
  // matters, not the bytes.
  unsigned char buf[16];
  return inet_pton(AF_INET, host_.c_str(), buf) == 1 ||
         inet_pton(AF_INET6, host_.c_str(), buf) == 1;
}

GURL GURL::Resolve(std::string_view relative) const {
  GURL out;
  // An invalid base resolves nothing, not even an absolute text, and `out` stays invalid.
  if (valid_) out.Parse(relative, this);
  return out;
}

}  // namespace net
