#ifndef COMPONENTS_CRONET_SIMPLE_URL_REQUEST_CONTEXT_H_
#define COMPONENTS_CRONET_SIMPLE_URL_REQUEST_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/proxy.h"
#include "net/url_request_context.h"

namespace asio {
class io_context;
}

namespace zel {

// The cache key of a request context.
struct SimpleUrlRequestContextConfig {
  bool enable_quic = true;
  bool enable_http2 = true;
  bool enable_brotli = true;
  bool disable_cache = true;
  bool dedicated = false;
  bool use_proxy_selector = false;
  int32_t owner_id = 0;
  std::string proxy;
  std::string proxy_user;
  std::string proxy_password;

  // Used for shared contexts only. Credentials and the selector flag take
  // part, so a changed password or flag never reuses a context made with the
  // old one.
  bool Matches(const SimpleUrlRequestContextConfig& other) const {
    return enable_quic == other.enable_quic && enable_http2 == other.enable_http2 &&
           enable_brotli == other.enable_brotli && dedicated == other.dedicated &&
           proxy == other.proxy && use_proxy_selector == other.use_proxy_selector &&
           proxy_user == other.proxy_user && proxy_password == other.proxy_password;
  }
};

// Applies the shared proxy text to every request of its context.
class SimpleUrlRequestProxyDelegate : public net::ProxyDelegate,
                                      public net::ProxyConfigObserver {
 public:
  enum Mode : int32_t { kDirect = 0, kSystem = 1, kFixed = 2 };

  SimpleUrlRequestProxyDelegate() = default;
  ~SimpleUrlRequestProxyDelegate() override = default;

  // "no-proxy-server", "proxy-system" or proxy rules; before the context is
  // made.
  void SetProxy(const std::string& proxy);
  Mode mode() const { return mode_; }

  void OnResolveProxy(const net::GURL& url, const net::ProxyRetryInfoMap& retry_info,
                      net::ProxyInfo* result) override;
  void OnProxyConfigChanged(const net::ProxyConfig& config) override;

 private:
  Mode mode_ = kDirect;
  std::string proxy_;
  net::ProxyRules rules_;
  std::optional<net::ProxyConfig> system_config_;
};

// One request context and the configuration it was made with; shared by the
// cache and every request that runs in it.
class SimpleUrlRequestContext {
 public:
  SimpleUrlRequestContext(const SimpleUrlRequestContextConfig& config, asio::io_context& io);
  ~SimpleUrlRequestContext();
  SimpleUrlRequestContext(const SimpleUrlRequestContext&) = delete;
  SimpleUrlRequestContext& operator=(const SimpleUrlRequestContext&) = delete;

  const SimpleUrlRequestContextConfig& config() const { return config_; }
  void SetOwnerId(int32_t id) { config_.owner_id = id; }
  int32_t owner_id() const { return config_.owner_id; }
  const std::string& proxy_user() const { return config_.proxy_user; }
  const std::string& proxy_password() const { return config_.proxy_password; }
  net::URLRequestContext* GetCronetContext() { return context_.get(); }
  // Stops every request still running in the context.
  void Release();

 private:
  class QualityLogger;

  SimpleUrlRequestContextConfig config_;
  std::unique_ptr<QualityLogger> quality_logger_;
  std::unique_ptr<net::URLRequestContext> context_;
};

}  // namespace zel

#endif  // COMPONENTS_CRONET_SIMPLE_URL_REQUEST_CONTEXT_H_
