#ifndef NET_GURL_H_
#define NET_GURL_H_

#include <string>
#include <string_view>

namespace net {

// A parsed absolute URL. An empty or unparsable text gives an invalid URL
// whose text() is empty.
class GURL {
 public:
  GURL() = default;
  explicit GURL(std::string_view text);

  bool is_valid() const { return valid_; }
  bool is_empty() const { return text_.empty(); }
  // The normalised text.
  const std::string& text() const { return text_; }

  const std::string& scheme() const { return scheme_; }
  // Without brackets for IPv6 literals.
  const std::string& host() const { return host_; }
  // Port as written, -1 when none.
  int IntPort() const { return port_; }
  // The port, or the scheme's default; -1 when unknown.
  int EffectiveIntPort() const;
  // Path, "?" and query when present.
  std::string PathForRequest() const { return path_query_; }

  bool SchemeIs(std::string_view scheme) const { return scheme_ == scheme; }
  bool SchemeIsHTTPOrHTTPS() const { return scheme_ == "http" || scheme_ == "https"; }
  bool SchemeIsCryptographic() const { return scheme_ == "https" || scheme_ == "wss"; }
  bool HostIsIPAddress() const;

  // The location relative to this URL; invalid when it cannot be resolved.
  GURL Resolve(std::string_view relative) const;

  friend bool operator==(const GURL& a, const GURL& b) { return a.text_ == b.text_; }

 private:
  void Parse(std::string_view text, const GURL* base);

  bool valid_ = false;
  std::string text_;
  std::string scheme_;
  std::string host_;
  int port_ = -1;
  std::string path_query_;
};

// A URL text for log lines: without user name and password, every query
// value, and a query part without "=", replaced by "[redacted]" (the keys
// stay), no fragment.
std::string UrlForLog(std::string_view url);

}  // namespace net

#endif  // NET_GURL_H_
