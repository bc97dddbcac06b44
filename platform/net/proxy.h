#ifndef NET_PROXY_H_
#define NET_PROXY_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "net/gurl.h"

namespace net {

// One proxy: "[scheme://]host[:port]".
class ProxyServer {
 public:
  enum class Scheme { kInvalid, kDirect, kHttp, kHttps, kSocks4, kSocks5 };

  ProxyServer() = default;
  ProxyServer(Scheme scheme, std::string host, int port)
      : scheme_(scheme), host_(std::move(host)), port_(port) {}
  // Parses "host:port", "http://host:port", "socks5://host", "direct://";
  // a missing scheme means `default_scheme`, a missing port the scheme's.
  static ProxyServer FromUri(std::string_view uri, Scheme default_scheme = Scheme::kHttp);

  bool is_valid() const { return scheme_ != Scheme::kInvalid; }
  bool is_direct() const { return scheme_ == Scheme::kDirect; }
  Scheme scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // "scheme://host:port" as libcurl takes it; socks5 resolves at the proxy.
  std::string ToCurlProxy() const;
  // "http://host:port", "socks5://host:port", "direct://".
  std::string ToUri() const;

  friend bool operator==(const ProxyServer&, const ProxyServer&) = default;

 private:
  Scheme scheme_ = Scheme::kInvalid;
  std::string host_;
  int port_ = 0;
};

// Proxies that recently failed, by ToUri() text, with the time until which
// they go behind the others.
using ProxyRetryInfoMap = std::map<std::string, base::TimeTicks>;

// The proxies to try for one request, best first; empty or direct means
// no proxy.
class ProxyInfo {
 public:
  void UseDirect();
  void UseProxyList(std::vector<ProxyServer> proxies);
  bool is_empty() const { return proxies_.empty(); }
  bool is_direct() const;
  // The proxy to use, if any.
  std::optional<ProxyServer> proxy_server() const;
  const std::vector<ProxyServer>& proxies() const { return proxies_; }
  // Moves proxies listed in `retry` behind the others.
  void DeprioritizeBadProxies(const ProxyRetryInfoMap& retry);
  std::string ToString() const;

 private:
  std::vector<ProxyServer> proxies_;
};

// Fixed proxy rules: "host:port" for every scheme, or
// "http=host:port;https=host:port;socks=host:port" entries where each value
// may be a comma-separated list in order of preference.
class ProxyRules {
 public:
  void ParseFromString(std::string_view rules);
  bool empty() const;
  // Writes the proxies for the URL into result (direct when nothing applies).
  void Apply(const GURL& url, ProxyInfo* result) const;

  const std::vector<ProxyServer>& single_proxies() const { return single_; }
  const std::vector<ProxyServer>* MapUrlScheme(std::string_view scheme) const;

 private:
  bool is_single_ = false;
  std::vector<ProxyServer> single_;
  std::vector<ProxyServer> http_;
  std::vector<ProxyServer> https_;
  std::vector<ProxyServer> fallback_;  // "socks=" entry
};

// A proxy configuration as the system keeps it.
struct ProxyConfig {
  bool auto_detect = false;
  std::string pac_url;
  ProxyRules proxy_rules;
  std::string proxy_rules_text;  // as read, for comparison and logs
  std::string bypass_list;

  bool Equals(const ProxyConfig& other) const {
    return auto_detect == other.auto_detect && pac_url == other.pac_url &&
           proxy_rules_text == other.proxy_rules_text && bypass_list == other.bypass_list;
  }
};

// The system's proxy record as the platform layer reads it.
struct SystemProxyRecord {
  bool proxy_enabled = false;  // manual proxy switched on
  std::string proxy_server;    // rules text
  std::string bypass_list;
  bool auto_detect = false;
  std::string auto_config_url;
};

// Seam to the platform layer that holds the system proxy settings.
class SystemProxySource {
 public:
  virtual ~SystemProxySource() = default;
  // Nothing when the system has no proxy settings.
  virtual std::optional<SystemProxyRecord> ReadProxyRecord() = 0;
};

// Null restores the default: no system proxy.
void SetSystemProxySource(std::shared_ptr<SystemProxySource> source);
std::shared_ptr<SystemProxySource> GetSystemProxySource();
// The system configuration, direct when the source has none.
ProxyConfig ReadSystemProxyConfig();

// Hook of a request context that may change the proxy of every request.
class ProxyDelegate {
 public:
  virtual ~ProxyDelegate() = default;
  // After the context's own choice is in `result`.
  virtual void OnResolveProxy(const GURL& url, const ProxyRetryInfoMap& retry_info,
                              ProxyInfo* result) = 0;
  virtual void OnFallback(const ProxyServer&, int /*net_error*/) {}
  virtual void OnBeforeTunnelRequest(const ProxyServer&) {}
  virtual int OnTunnelHeadersReceived(const ProxyServer&) { return 0; }
};

// Told about the system configuration when it is first read and whenever it
// changes.
class ProxyConfigObserver {
 public:
  virtual ~ProxyConfigObserver() = default;
  virtual void OnProxyConfigChanged(const ProxyConfig& config) = 0;
};

}  // namespace net

#endif  // NET_PROXY_H_
