#include "net/proxy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

#include "base/string_util.h"

namespace net {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int DefaultPort(ProxyServer::Scheme scheme) {
  switch (scheme) {
    case ProxyServer::Scheme::kHttp:
      return 80;
    case ProxyServer::Scheme::kHttps:
      return 443;
    case ProxyServer::Scheme::kSocks4:
    case ProxyServer::Scheme::kSocks5:
      return 1080;
    default:
      return 0;
  }
}

const char* SchemeText(ProxyServer::Scheme scheme) {
  switch (scheme) {
    case ProxyServer::Scheme::kHttp:
      return "http";
    case ProxyServer::Scheme::kHttps:
      return "https";
    case ProxyServer::Scheme::kSocks4:
      return "socks4";
    case ProxyServer::Scheme::kSocks5:
      return "socks5";
    default:
      return "";
  }
}

std::vector<ProxyServer> ParseList(std::string_view list, ProxyServer::Scheme default_scheme) {
  std::vector<ProxyServer> out;
  while (!list.empty()) {
    size_t comma = list.find(',');
    ProxyServer p = ProxyServer::FromUri(list.substr(0, comma), default_scheme);
    if (p.is_valid()) out.push_back(std::move(p));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

std::mutex g_source_mutex;
std::shared_ptr<SystemProxySource>& SourceSlot() {
  static std::shared_ptr<SystemProxySource> source;
  return source;
}

}  // namespace

ProxyServer ProxyServer::FromUri(std::string_view uri, Scheme default_scheme) {
  uri = Trim(uri);
  if (uri.empty()) return {};
  Scheme scheme = default_scheme;
  static constexpr std::pair<std::string_view, Scheme> kPrefixes[] = {
      {"http://", Scheme::kHttp},     {"https://", Scheme::kHttps},
      {"socks4://", Scheme::kSocks4}, {"socks5://", Scheme::kSocks5},
      {"socks://", Scheme::kSocks4},  {"direct://", Scheme::kDirect}};
  for (const auto& [prefix, s] : kPrefixes) {
    if (base::StartsWith(uri, prefix, base::CompareCase::INSENSITIVE_ASCII)) {
      scheme = s;
      uri.remove_prefix(prefix.size());
      break;
    }
  }
  if (scheme == Scheme::kDirect) return uri.empty() ? ProxyServer(Scheme::kDirect, "", 0) : ProxyServer();
  while (!uri.empty() && uri.back() == '/') uri.remove_suffix(1);
  std::string_view host = uri;
  std::string_view port_text;
  if (!uri.empty() && uri.front() == '[') {
    size_t close = uri.find(']');
    if (close == std::string_view::npos) return {};
    host = uri.substr(1, close - 1);
    std::string_view rest = uri.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return {};
      port_text = rest.substr(1);
    }
  } else {
    size_t colon = uri.rfind(':');
    if (colon != std::string_view::npos) {
      if (uri.find(':') != colon) return {};  // bare IPv6 needs brackets
      host = uri.substr(0, colon);
      port_text = uri.substr(colon + 1);
    }
  }
  if (host.empty() || host.find_first_of(" \t/@") != std::string_view::npos) return {};
  int port = DefaultPort(scheme);
  if (!port_text.empty()) {
    int value = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || ptr != port_text.data() + port_text.size() || value <= 0 ||
        value > 65535)
      return {};
    port = value;
  }
  return ProxyServer(scheme, std::string(host), port);
}

std::string ProxyServer::ToUri() const {
  if (scheme_ == Scheme::kDirect) return "direct://";
  if (!is_valid()) return "";
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return std::string(SchemeText(scheme_)) + "://" + host + ":" + std::to_string(port_);
}

std::string ProxyServer::ToCurlProxy() const {
  if (!is_valid() || is_direct()) return "";
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  // socks5 leaves name resolution to the proxy, as SOCKS5 clients do.
  const char* scheme = scheme_ == Scheme::kSocks5 ? "socks5h" : SchemeText(scheme_);
  return std::string(scheme) + "://" + host + ":" + std::to_string(port_);
}

void ProxyInfo::UseDirect() { proxies_ = {ProxyServer(ProxyServer::Scheme::kDirect, "", 0)}; }

void ProxyInfo::UseProxyList(std::vector<ProxyServer> proxies) { proxies_ = std::move(proxies); }

bool ProxyInfo::is_direct() const { return proxies_.empty() || proxies_.front().is_direct(); }

std::optional<ProxyServer> ProxyInfo::proxy_server() const {
  if (is_direct()) return std::nullopt;
  return proxies_.front();
}

void ProxyInfo::DeprioritizeBadProxies(const ProxyRetryInfoMap& retry) {
  if (retry.empty()) return;
  std::stable_partition(proxies_.begin(), proxies_.end(), [&](const ProxyServer& p) {
    return p.is_direct() || !retry.contains(p.ToUri());
  });
}

std::string ProxyInfo::ToString() const {
  if (is_direct()) return "DIRECT";
  std::string out;
  for (const ProxyServer& p : proxies_) {
    if (!out.empty()) out += ";";
    out += p.is_direct() ? "DIRECT" : p.ToUri();
  }
  return out;
}

void ProxyRules::ParseFromString(std::string_view rules) {
  *this = ProxyRules();
  while (!rules.empty()) {
    size_t semi = rules.find(';');
    std::string_view entry = Trim(rules.substr(0, semi));
    if (!entry.empty()) {
      size_t eq = entry.find('=');
      if (eq == std::string_view::npos) {
        if (!is_single_) {
          is_single_ = true;
          single_ = ParseList(entry, ProxyServer::Scheme::kHttp);
        }
      } else {
        std::string key(Trim(entry.substr(0, eq)));
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::string_view value = entry.substr(eq + 1);
        if (key == "http") {
          http_ = ParseList(value, ProxyServer::Scheme::kHttp);
        } else if (key == "https") {
          https_ = ParseList(value, ProxyServer::Scheme::kHttp);
        } else if (key == "socks") {
          fallback_ = ParseList(value, ProxyServer::Scheme::kSocks4);
        }
      }
    }
    if (semi == std::string_view::npos) break;
    rules.remove_prefix(semi + 1);
  }
}

bool ProxyRules::empty() const {
  if (is_single_) return single_.empty();
  return http_.empty() && https_.empty() && fallback_.empty();
}

const std::vector<ProxyServer>* ProxyRules::MapUrlScheme(std::string_view scheme) const {
  if (is_single_) return single_.empty() ? nullptr : &single_;
  if (scheme == "http" && !http_.empty()) return &http_;
  if (scheme == "https" && !https_.empty()) return &https_;
  if (!fallback_.empty()) return &fallback_;
  return nullptr;
}

void ProxyRules::Apply(const GURL& url, ProxyInfo* result) const {
  const std::vector<ProxyServer>* list = MapUrlScheme(url.scheme());
  if (!list) {
    result->UseDirect();
    return;
  }
  result->UseProxyList(*list);
}

void SetSystemProxySource(std::shared_ptr<SystemProxySource> source) {
  std::lock_guard<std::mutex> lock(g_source_mutex);
  SourceSlot() = std::move(source);
}

std::shared_ptr<SystemProxySource> GetSystemProxySource() {
  std::lock_guard<std::mutex> lock(g_source_mutex);
  return SourceSlot();
}

ProxyConfig ReadSystemProxyConfig() {
  ProxyConfig config;
  std::shared_ptr<SystemProxySource> source = GetSystemProxySource();
  if (!source) return config;
  std::optional<SystemProxyRecord> record = source->ReadProxyRecord();
  if (!record) return config;
  config.auto_detect = record->auto_detect;
  config.pac_url = record->auto_config_url;
  if (record->proxy_enabled) {
    config.proxy_rules_text = record->proxy_server;
    config.proxy_rules.ParseFromString(record->proxy_server);
    config.bypass_list = record->bypass_list;
  }
  return config;
}

}  // namespace net
