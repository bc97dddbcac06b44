/*
 * Builds the network stack's context from a config and chooses the proxy for each URL. SetProxy
 * turns the proxy string into one of three modes, and OnResolveProxy applies the rules of that
 * mode. In system mode these come from the configuration last delivered to OnProxyConfigChanged.
 * Network quality estimates are only logged.
 */
#include "components/cronet/simple_url_request_context.h"

#include "base/logging.h"

namespace zel {

// Two exact words select direct and system mode; any other string is parsed as fixed proxy rules.
void SimpleUrlRequestProxyDelegate::SetProxy(const std::string& proxy) {
  proxy_ = proxy;
  if (proxy == "no-proxy-server") {
    mode_ = kDirect;
  } else if (proxy == "proxy-system") {
    mode_ = kSystem;
  } else {
    mode_ = kFixed;
    rules_.ParseFromString(proxy);
  }
}

void SimpleUrlRequestProxyDelegate::OnResolveProxy(const net::GURL& url,
                                                   const net::ProxyRetryInfoMap& retry_info,
                                                   net::ProxyInfo* result) {
  if (mode_ == kDirect) {
    result->UseDirect();
    return;
  }
  const net::ProxyRules* rules = nullptr;
  if (mode_ == kSystem) {
    // There may be no system configuration yet; rules then stays null.
    if (system_config_) rules = &system_config_->proxy_rules;
  } else {
    rules = &rules_;
  }
  // Without rules the result is left as the caller passed it in.
  if (!rules || rules->empty()) return;
  rules->Apply(url, result);
  // Must follow Apply, as it reorders the proxies that Apply has put in the result.
  result->DeprioritizeBadProxies(retry_info);
}

void SimpleUrlRequestProxyDelegate::OnProxyConfigChanged(const net::ProxyConfig& config) {
  // Stored in every mode, so a later switch to system mode finds the latest one.
  system_config_ = config;
}

class SimpleUrlRequestContext::QualityLogger : public net::NetworkQualityObserver {
 public:
  void OnEffectiveConnectionTypeChanged(int type) override {
    LOG(INFO) << "OnEffectiveConnectionTypeChanged " << type;
  }
  void OnRTTOrThroughputEstimatesComputed(int32_t http_rtt_ms, int32_t transport_rtt_ms,
                                          int32_t downstream_kbps) override {
    LOG(INFO) << "OnRTTOrThroughputEstimatesComputed, http rtt " << http_rtt_ms << ", transport "
              << transport_rtt_ms << ", downstream_throughput " << downstream_kbps;
  }
  void OnRTTObservation(int32_t rtt_ms, int64_t, int source) override {
    LOG(INFO) << "OnRTTObservation rtt " << rtt_ms << ", source  " << source;
  }
  void OnThroughputObservation(int32_t kbps, int64_t, int source) override {
    LOG(INFO) << "OnThroughputObservation throughput " << kbps << ", source  " << source;
  }
};

// The logger is created before the context, which receives a plain pointer to it.
SimpleUrlRequestContext::SimpleUrlRequestContext(const SimpleUrlRequestContextConfig& config,
                                                 asio::io_context& io)
    : config_(config), quality_logger_(std::make_unique<QualityLogger>()) {
  net::URLRequestContextConfig net_config;
  net_config.enable_quic = config.enable_quic;
  net_config.enable_http2 = config.enable_http2;
  net_config.enable_brotli = config.enable_brotli;
  net_config.disable_cache = config.disable_cache;
  // 0x500000 is 5242880 bytes, or 5 MiB.
  net_config.http_cache_max_size = 0x500000;
  net_config.enable_network_quality_estimator = true;
  std::unique_ptr<SimpleUrlRequestProxyDelegate> delegate;
  SimpleUrlRequestProxyDelegate* observer = nullptr;
  if (config.use_proxy_selector) {
    net_config.use_custom_proxy_selector = true;
    delegate = std::make_unique<SimpleUrlRequestProxyDelegate>();
    if (!config.proxy.empty()) delegate->SetProxy(config.proxy);
    // Taken before the delegate is moved away. Both pointers refer to one object, and both stay
    // null without the proxy selector.
    observer = delegate.get();
  }
  context_ = std::make_unique<net::URLRequestContext>(net_config, io, quality_logger_.get(),
                                                      std::move(delegate), observer);
}

// The context goes first, while the logger it points to still exists.
SimpleUrlRequestContext::~SimpleUrlRequestContext() { context_.reset(); }

// Gives up the live requests but keeps the context object itself.
void SimpleUrlRequestContext::Release() {
  if (context_) context_->AbandonLiveRequests();
}

}  // namespace zel
