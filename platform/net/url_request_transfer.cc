// The transfer's set-up and the start of each hop (the first request, a
// followed redirect, a retry with credentials).
#include "net/url_request.h"

#include <curl/curl.h>
#include <net/if.h>

#include <algorithm>

#include "base/string_util.h"
#include "net/curl_core.h"
#include "net/net_errors.h"
#include "net/trust_store.h"
#include "net/url_request_context_core.h"
#include "net/url_request_internal.h"

namespace net {

using internal::FindHeader;
using internal::kReceiveBufferSize;

// Sets the options that stay the same for the whole request, while StartHop sets the ones that
// change between hops on the same handle. Options persist on a curl handle, so nothing here has to
// be repeated for a redirect or a retry.
void URLRequest::ConfigureEasy() {
  const URLRequestContextConfig& config = context_->config();
  // Lets code that is handed only the curl handle get back to its request through
  // CURLINFO_PRIVATE.
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  // Keeps libcurl from using signals for its time-outs, which would affect the whole process and
  // not just this thread.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_SHARE, core_->share);
  // Redirects are ours to report and follow.
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  // http(s) only, certificates always checked (servers and HTTPS proxies
  // alike), and no environment variable decides about proxies.
  ApplySafeCurlDefaults(easy_);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &URLRequest::HeaderCallback);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &URLRequest::WriteCallback);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  // A pooled connection can outlive the request that opened it, so the socket callbacks get the
  // core as their data and not this request.
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &URLRequestContext::Core::OpenSocket);
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, core_.get());
  curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, &URLRequestContext::Core::CloseSocket);
  curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, core_.get());
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &URLRequest::SslCtxCallback);
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
  // With extra roots the connection gets the shared store of the system's
  // roots and those, so libcurl need not load the system's bundle itself.
  trust_source_ = GetTrustStoreSource();
  if (trust_source_) {
    curl_easy_setopt(easy_, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
    // libcurl's own store cache would replace the connection's store.
    curl_easy_setopt(easy_, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }
  // libcurl reads 0 as "use the default of 300 seconds", so the value is raised to at least 1: a
  // configured 0 becomes 1 ms, and 5 seconds becomes 5000.
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<int64_t>(1, config.connect_timeout.InMilliseconds())));
  // The 2TLS value offers HTTP/2 during the TLS handshake only; plain http stays on HTTP/1.1.
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION,
                   config.enable_http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  // Besides sending the header, this makes libcurl decode the body, so WriteCallback receives
  // decompressed bytes.
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING,
                   config.enable_brotli ? "gzip, deflate, br" : "gzip, deflate");
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy_, CURLOPT_TCP_NODELAY, 1L);
  // Waits for a connection being set up to the same host to show whether it can multiplex, before
  // opening another one.
  curl_easy_setopt(easy_, CURLOPT_PIPEWAIT, 1L);
  if (!config.user_agent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, config.user_agent.c_str());
  if (network_ > 0) {
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(static_cast<unsigned>(network_), name)) {
      // The "if!" prefix makes libcurl treat the text as an interface name only and never as a
      // host name: "wlan0" becomes "if!wlan0".
      bound_interface_ = std::string("if!") + name;
      curl_easy_setopt(easy_, CURLOPT_INTERFACE, bound_interface_.c_str());
    }
  }
}

// Clears what the last hop left behind, chooses the proxy, builds the request and hands the handle
// to the multi. With next_proxy set, proxy_list_ and proxy_index_ are used as they stand, so the
// index must already point at the entry to try. The handle must be out of the multi by now, since
// adding it twice is an error.
void URLRequest::StartHop(bool next_proxy) {
  head_ = URLResponseInfo();
  forced_error_ = 0;
  head_check_ = ResponseHeadCheck();
  hop_body_bytes_ = 0;
  block_first_line_.clear();
  block_headers_.clear();
  tunnel_up_ = false;
  head_ready_ = false;
  head_is_redirect_ = false;
  retry_with_auth_ = false;
  connect_code_ = 0;
  transfer_done_ = false;
  curl_code_ = 0;
  connected_reported_ = false;
  hop_header_bytes_ = 0;
  consumed_body_ = 0;
  pending_.clear();
  pending_offset_ = 0;
  direct_bytes_ = 0;
  paused_ = false;
  // A redirect or retry that sends the body again has to send it from its first byte.
  upload_offset_ = 0;
  send_end_ = base::TimeTicks();
  remote_ip_.clear();
  remote_port_ = 0;
  ssl_info_ = SSLInfo();
  hop_start_ = base::TimeTicks::Now();
  last_activity_ = hop_start_;
  state_ = State::kWaitingHead;

  curl_easy_setopt(easy_, CURLOPT_URL, url_.text().c_str());

  if (!next_proxy) {
    // The list in order of preference; a proxy that cannot be reached
    // hands the hop to the next one.
    proxy_list_ = context_->ResolveProxy(url_).proxies();
    proxy_index_ = 0;
  }
  // An empty list and a direct entry both leave this unset, which means a connection without a
  // proxy.
  std::optional<ProxyServer> server;
  if (proxy_index_ < proxy_list_.size() && !proxy_list_[proxy_index_].is_direct())
    server = proxy_list_[proxy_index_];
  if (server) {
    curl_proxy_ = server->ToCurlProxy();
    proxy_text_ = server->host() + ":" + std::to_string(server->port());
    // Only https through an HTTP or HTTPS proxy needs a CONNECT tunnel. Plain http is sent to such
    // a proxy as an ordinary request, and SOCKS proxies do not speak HTTP.
    tunnel_expected_ = url_.SchemeIs("https") &&
                       (server->scheme() == ProxyServer::Scheme::kHttp ||
                        server->scheme() == ProxyServer::Scheme::kHttps);
    proxy_is_http_ = server->scheme() == ProxyServer::Scheme::kHttp ||
                     server->scheme() == ProxyServer::Scheme::kHttps;
    proxy_origin_ = (server->scheme() == ProxyServer::Scheme::kHttps ? "https://" : "http://") +
                    proxy_text_;
  } else {
    curl_proxy_.clear();
    proxy_text_.clear();
    proxy_origin_.clear();
    tunnel_expected_ = false;
    proxy_is_http_ = false;
  }
  // Always set, so that no proxy from the environment applies.
  SetCurlProxy(easy_, curl_proxy_.c_str());
  // Credentials the request already holds take precedence. Otherwise those cached for this proxy
  // go out with the first attempt, which can save a round trip ending in 407.
  if (!has_proxy_auth_ && !proxy_origin_.empty()) {
    auto cached = core_->proxy_auth_cache.find(proxy_origin_);
    if (cached != core_->proxy_auth_cache.end()) {
      has_proxy_auth_ = true;
      proxy_user_ = cached->second.user;
      proxy_password_ = cached->second.password;
      proxy_auth_mask_ = cached->second.mask;
    }
  }
  if (has_proxy_auth_) {
    curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, proxy_user_.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, proxy_password_.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, proxy_auth_mask_);
  } else {
    // The handle keeps its options between hops, so credentials set earlier must be cleared
    // explicitly.
    curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, nullptr);
  }
  if (server_auth_tried_ && has_server_auth_) {
    curl_easy_setopt(easy_, CURLOPT_USERNAME, server_user_.c_str());
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, server_password_.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, server_auth_mask_);
  } else {
    curl_easy_setopt(easy_, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, nullptr);
  }

  // Method and body.
  curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
  // Going back to GET also undoes the NOBODY or POST of an earlier hop, so this must come before
  // the branches below.
  curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  // POST, PUT and PATCH count as having a body even when it is empty, so they send a length of 0.
  // Another method, such as DELETE, sends a body only when there are upload bytes.
  const bool sends_body = !upload_.empty() || method_ == "POST" || method_ == "PUT" ||
                          method_ == "PATCH";
  if (method_ == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    // Without POSTFIELDS libcurl pulls the body through ReadCallback. SeekCallback lets it rewind
    // when it must send the body again, for example after a reused connection turns out to be
    // dead.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &URLRequest::ReadCallback);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &URLRequest::SeekCallback);
    curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload_.size()));
    // CUSTOMREQUEST replaces only the verb, so PUT and PATCH run through libcurl's POST handling
    // under their own name.
    if (method_ != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());
  } else if (method_ != "GET") {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());
  }

  // libcurl keeps a pointer to this list and does not copy it, so it lives in a member and is
  // replaced only between transfers.
  curl_slist_free_all(header_list_);
  header_list_ = nullptr;
  bool has_content_type = false;
  for (const auto& [name, value] : headers_) {
    if (base::EqualsCaseInsensitiveASCII(name, "Content-Type")) has_content_type = true;
    // "Name;" is libcurl's form for a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  // libcurl's own additions that the caller did not ask for.
  if (sends_body && !has_content_type) header_list_ = curl_slist_append(header_list_, "Content-Type:");
  // A name with nothing after the colon removes the header. libcurl could otherwise add "Expect:
  // 100-continue" to a larger body and hold it back while waiting for the answer.
  header_list_ = curl_slist_append(header_list_, "Expect:");
  if (!context_->config().accept_language.empty() && !FindHeader(headers_, "Accept-Language")) {
    std::string line = "Accept-Language: " + context_->config().accept_language;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

  curl_slist_free_all(resolve_list_);
  resolve_list_ = nullptr;
  // A literal IP address needs no lookup. When the override does not handle the name, the list
  // stays null and libcurl resolves the host itself.
  if (std::shared_ptr<HostResolverOverride> resolver = GetHostResolverOverride();
      resolver && !url_.HostIsIPAddress()) {
    HostResolverOverride::Result r = resolver->Resolve(url_.host());
    if (r.handled) {
      if (r.gai_error != 0 || r.addresses.empty()) {
        // The handle still points at the list freed above, so it is reset before leaving early.
        curl_easy_setopt(easy_, CURLOPT_RESOLVE, nullptr);
        return FailBeforeStart(r.gai_error ? MapNameLookupError(r.gai_error)
                                           : ERR_NAME_NOT_RESOLVED);
      }
      // Builds libcurl's "host:port:address,address" form. Host h on port 443 with an IPv4 address
      // A and an IPv6 address B gives "h:443:A,[B]"; the brackets keep the colons of B apart from
      // the separators.
      std::string entry = url_.host() + ":" + std::to_string(url_.EffectiveIntPort()) + ":";
      for (size_t i = 0; i < r.addresses.size(); ++i) {
        if (i) entry += ",";
        bool v6 = r.addresses[i].find(':') != std::string::npos;
        entry += v6 ? "[" + r.addresses[i] + "]" : r.addresses[i];
      }
      resolve_list_ = curl_slist_append(nullptr, entry.c_str());
    }
  }
  curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve_list_);

  if (curl_multi_add_handle(core_->multi, easy_) != CURLM_OK)
    return FailBeforeStart(ERR_FAILED);
  // Set only once the multi has accepted the handle, so after a failed start it does not claim
  // there is something to remove.
  in_multi_ = true;
  ArmIdleCheck(idle_timeout_);
}

}  // namespace net
