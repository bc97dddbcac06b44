#ifndef NET_URL_REQUEST_CONTEXT_H_
#define NET_URL_REQUEST_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "net/gurl.h"
#include "net/proxy.h"

namespace asio {
class io_context;
}

namespace net {

class URLRequest;
class URLRequestDelegate;

struct URLRequestContextConfig {
  bool enable_quic = true;   // kept for callers; this stack speaks no QUIC
  bool enable_http2 = true;  // h2 over TLS through ALPN
  bool enable_brotli = true; // offer every content coding libcurl decodes
  bool disable_cache = true; // this stack keeps no HTTP cache
  int64_t http_cache_max_size = 0;
  std::string user_agent;
  std::string accept_language;
  std::string experimental_options = "{}";
  bool enable_network_quality_estimator = false;
  bool bypass_public_key_pinning_for_local_trust_anchors = true;
  // The proxy delegate given to the context decides every request's proxy.
  bool use_custom_proxy_selector = false;
  // Limit for making a connection (name lookup, TCP and proxy hand-shake).
  base::TimeDelta connect_timeout = DefaultConnectTimeout();
  // A request that receives no byte (and sends none) for this long ends with
  // ERR_TIMED_OUT; time the reader takes does not count. Zero: no limit.
  base::TimeDelta idle_timeout = base::Seconds(300);

  static base::TimeDelta DefaultConnectTimeout();
  // For tests that need a short limit; zero restores the built-in one.
  static void SetDefaultConnectTimeoutForTesting(base::TimeDelta timeout);
};

// Receives the network-quality figures the context measures.
class NetworkQualityObserver {
 public:
  enum ObservationSource { kHttp = 0, kTcp = 1 };
  virtual ~NetworkQualityObserver() = default;
  virtual void OnNetworkThreadInitialized() {}
  virtual void OnNetworkThreadDestroyed() {}
  virtual void OnEffectiveConnectionTypeChanged(int /*type*/) {}
  virtual void OnRTTOrThroughputEstimatesComputed(int32_t /*http_rtt_ms*/,
                                                  int32_t /*transport_rtt_ms*/,
                                                  int32_t /*downstream_kbps*/) {}
  virtual void OnRTTObservation(int32_t /*rtt_ms*/, int64_t /*timestamp_ms*/, int /*source*/) {}
  virtual void OnThroughputObservation(int32_t /*kbps*/, int64_t /*timestamp_ms*/,
                                       int /*source*/) {}
};

// Seam in front of name resolution, for tests: a name it handles never goes
// to the system resolver.
class HostResolverOverride {
 public:
  struct Result {
    bool handled = false;
    int gai_error = 0;                   // getaddrinfo code when the lookup fails
    std::vector<std::string> addresses;  // address texts when it succeeds
  };
  virtual ~HostResolverOverride() = default;
  virtual Result Resolve(const std::string& host) = 0;
};
void SetHostResolverOverride(std::shared_ptr<HostResolverOverride> resolver);

// Connections, name cache and TLS sessions shared by the requests made in
// it. Lives on one thread whose loop is `io`; every request of the context
// is used on that thread and reports there.
class URLRequestContext {
 public:
  URLRequestContext(const URLRequestContextConfig& config, asio::io_context& io,
                    NetworkQualityObserver* observer,
                    std::unique_ptr<ProxyDelegate> proxy_delegate,
                    ProxyConfigObserver* proxy_config_observer);
  ~URLRequestContext();
  URLRequestContext(const URLRequestContext&) = delete;
  URLRequestContext& operator=(const URLRequestContext&) = delete;

  // `network` is an interface index to bind to, or -1 for the default route.
  std::unique_ptr<URLRequest> CreateRequest(const GURL& url, URLRequestDelegate* delegate,
                                            int64_t network = -1);

  const URLRequestContextConfig& config() const { return config_; }
  size_t live_request_count() const;
  // Forgets every live request: they stop and report nothing more.
  void AbandonLiveRequests();

  // The proxy for a request (the context's own choice is direct).
  ProxyInfo ResolveProxy(const GURL& url);
  // A proxy that could not be reached goes behind the others of a list for
  // this long, as a browser's proxy retry list does.
  static constexpr base::TimeDelta kBadProxyRetryDelay = base::Minutes(5);
  void MarkProxyBad(const ProxyServer& proxy, int net_error);

  struct Core;

 private:
  friend class URLRequest;

  URLRequestContextConfig config_;
  std::shared_ptr<Core> core_;
  std::unique_ptr<ProxyDelegate> proxy_delegate_;
  ProxyConfigObserver* proxy_config_observer_ = nullptr;
  NetworkQualityObserver* observer_ = nullptr;
  std::optional<ProxyConfig> last_system_config_;
  ProxyRetryInfoMap proxy_retry_info_;
};

}  // namespace net

#endif  // NET_URL_REQUEST_CONTEXT_H_
