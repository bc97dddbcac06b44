/*
 * Small text, URL and header helpers used to build requests, read responses and write traces. URL
 * work goes through curl's own parser, so these functions split a URL by the same rules as the
 * transfer does. Each call creates and frees its own handle and strings and shares no state. Bad
 * input is not reported as an error: the result is an empty string, the unresolved location or
 * null, which callers have to check.
 */
#include "request_util.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace rivlet {

std::string Lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 can be.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

std::string HttpScheme(const std::string& url) {
  CURLU* u = curl_url();
  std::string scheme;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* s = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string v = Lower(s);
      // Any other scheme gives the empty result, just like a URL that does not parse.
      if (v == "http" || v == "https") scheme = v;
    }
    curl_free(s);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return scheme;
}

std::string Origin(const std::string& url) {
  CURLU* u = curl_url();
  std::string origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *s = nullptr, *h = nullptr, *p = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &s, 0);
    curl_url_get(u, CURLUPART_HOST, &h, 0);
    // The flag fills in the scheme's port when the URL has none, so an https URL with and without
    // ":443" gives the same origin.
    curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT);
    origin = std::string(s ? s : "") + "://" + (h ? h : "") + ":" + (p ? p : "");
    curl_free(s);
    curl_free(h);
    curl_free(p);
  }
  curl_url_cleanup(u);
  return origin;
}

std::string ResolveUrl(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::string out;
  // Setting a second URL on the same handle resolves it against the first, so a relative location
  // works. If either step fails, the location is returned as it came.
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK) out = s;
    curl_free(s);
  }
  curl_url_cleanup(u);
  return out.empty() ? location : out;
}

// Returns the first match, ignoring case. The pointer belongs to the vector and lasts only while
// that entry is unchanged; null means absent, while an empty value gives "".
const char* FindHeader(const std::vector<Cronet_HttpHeader>& headers, const char* name) {
  for (const auto& h : headers)
    if (strcasecmp(h.name.c_str(), name) == 0) return h.value.c_str();
  return nullptr;
}

nlohmann::json HeadersJson(const std::vector<Cronet_HttpHeader>& headers) {
  nlohmann::json out = nlohmann::json::array();
  // Each header becomes a two-element array, which keeps order and repeated names.
  for (const auto& h : headers) out.push_back({h.name, RedactHeaderValue(h.name, h.value)});
  return out;
}

}  // namespace rivlet
