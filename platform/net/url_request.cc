#include "net/url_request.h"

#include <curl/curl.h>
#include <net/if.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/logging.h"
#include "base/utf_string_conversions.h"
#include "base/string_util.h"
#include "net/curl_core.h"
#include "net/net_errors.h"
#include "net/trust_store.h"
#include "net/url_request_context_core.h"

namespace net {
namespace {

// libcurl's receive buffer: large reads mean few system calls and wake-ups.
constexpr long kReceiveBufferSize = 512 * 1024;
// Body bytes held ahead of the reader before the transfer is paused; room
// for two receive buffers, so a prompt reader never pauses the transfer.
constexpr size_t kMinBufferedBody = 2 * kReceiveBufferSize;

std::atomic<uint64_t> g_next_serial{1};

// Requests by serial, so that the certificate check of a new TLS connection
// finds the request that opened it.
std::mutex g_registry_mutex;
std::unordered_map<uint64_t, URLRequest*>& Registry() {
  static std::unordered_map<uint64_t, URLRequest*> registry;
  return registry;
}

int SslCtxSerialIndex() {
  static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

const std::string* FindHeader(const HttpHeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (base::EqualsCaseInsensitiveASCII(n, name)) return &v;
  return nullptr;
}

bool IsCertificateError(int error) { return error <= -200 && error > -300; }

std::shared_ptr<const X509Certificate> FromX509(X509* x) {
  if (!x) return nullptr;
  unsigned char* der = nullptr;
  int len = i2d_X509(x, &der);
  if (len <= 0) return nullptr;
  auto cert = X509Certificate::CreateFromDER(
      std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(len)));
  OPENSSL_free(der);
  return cert;
}

X509* ParseCertificate(const std::string& blob) {
  BIO* bio = BIO_new_mem_buf(blob.data(), static_cast<int>(blob.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (x) return x;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(blob.data());
  return d2i_X509(nullptr, &p, static_cast<long>(blob.size()));
}

int CertStatusFromVerifyError(int err) {
  CurlOutcome o;
  o.curl_code = CURLE_PEER_FAILED_VERIFICATION;
  o.ssl_verify_result = err;
  return MapCurlOutcome(o);
}

const char* ProtocolName(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0:
      return "http/1.0";
    case CURL_HTTP_VERSION_1_1:
      return "http/1.1";
    case CURL_HTTP_VERSION_2_0:
      return "h2";
    case CURL_HTTP_VERSION_3:
      return "h3";
    default:
      return "";
  }
}

bool IsRedirectStatus(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

class SimpleAuthHandle : public AuthHandle {
 public:
  void SetAuth(const std::u16string& user, const std::u16string& password) override {
    set = true;
    this->user = base::UTF16ToUTF8(user);
    this->password = base::UTF16ToUTF8(password);
  }
  bool set = false;
  std::string user;
  std::string password;
};

}  // namespace

URLRequest::URLRequest(URLRequestContext* context, const GURL& url, URLRequestDelegate* delegate,
                       int64_t network)
    : context_(context),
      core_(context->core_),
      delegate_(delegate),
      network_(network),
      serial_(g_next_serial.fetch_add(1)),
      url_(url) {
  core_->live.insert(this);
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  Registry()[serial_] = this;
}

URLRequest::~URLRequest() {
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    Registry().erase(serial_);
  }
  Detach();
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
  curl_slist_free_all(resolve_list_);
  core_->live.erase(this);
}

bool URLRequest::AddHeader(std::string name, std::string value) {
  if (!IsValidHeaderName(name) || !IsValidHeaderValue(value)) return false;
  headers_.emplace_back(std::move(name), std::string(TrimSpace(value)));
  return true;
}

void URLRequest::Start() {
  if (state_ != State::kIdle) return;
  start_time_ = base::Time::Now();
  start_ticks_ = base::TimeTicks::Now();
  if (method_.empty()) method_ = upload_.empty() ? "GET" : "POST";
  if (!url_.is_valid()) return FailBeforeStart(ERR_INVALID_URL);
  // Only HTTP(S) goes out, whatever libcurl could speak.
  if (!url_.SchemeIsHTTPOrHTTPS()) return FailBeforeStart(ERR_DISALLOWED_URL_SCHEME);
  easy_ = curl_easy_init();
  if (!easy_) return FailBeforeStart(ERR_INSUFFICIENT_RESOURCES);
  ConfigureEasy();
  StartHop();
}

void URLRequest::FailBeforeStart(int net_error) {
  early_error_ = net_error;
  transfer_done_ = true;
  state_ = State::kWaitingHead;
  ScheduleDispatch();
}

void URLRequest::ConfigureEasy() {
  const URLRequestContextConfig& config = context_->config();
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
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
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &URLRequestContext::Core::OpenSocket);
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, core_.get());
  curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, &URLRequestContext::Core::CloseSocket);
  curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, core_.get());
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &URLRequest::SslCtxCallback);
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<int64_t>(1, config.connect_timeout.InMilliseconds())));
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION,
                   config.enable_http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING,
                   config.enable_brotli ? "gzip, deflate, br" : "gzip, deflate");
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy_, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(easy_, CURLOPT_PIPEWAIT, 1L);
  if (!config.user_agent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, config.user_agent.c_str());
  if (network_ > 0) {
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(static_cast<unsigned>(network_), name)) {
      bound_interface_ = std::string("if!") + name;
      curl_easy_setopt(easy_, CURLOPT_INTERFACE, bound_interface_.c_str());
    }
  }
}

void URLRequest::StartHop() {
  head_ = URLResponseInfo();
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
  upload_offset_ = 0;
  send_end_ = base::TimeTicks();
  remote_ip_.clear();
  remote_port_ = 0;
  ssl_info_ = SSLInfo();
  hop_start_ = base::TimeTicks::Now();
  state_ = State::kWaitingHead;

  curl_easy_setopt(easy_, CURLOPT_URL, url_.text().c_str());

  ProxyInfo proxy = context_->ResolveProxy(url_);
  std::optional<ProxyServer> server = proxy.proxy_server();
  if (server) {
    curl_proxy_ = server->ToCurlProxy();
    proxy_text_ = server->host() + ":" + std::to_string(server->port());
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
  curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  const bool sends_body = !upload_.empty() || method_ == "POST" || method_ == "PUT" ||
                          method_ == "PATCH";
  if (method_ == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &URLRequest::ReadCallback);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &URLRequest::SeekCallback);
    curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload_.size()));
    if (method_ != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());
  } else if (method_ != "GET") {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());
  }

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
  header_list_ = curl_slist_append(header_list_, "Expect:");
  if (!context_->config().accept_language.empty() && !FindHeader(headers_, "Accept-Language")) {
    std::string line = "Accept-Language: " + context_->config().accept_language;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

  curl_slist_free_all(resolve_list_);
  resolve_list_ = nullptr;
  if (std::shared_ptr<HostResolverOverride> resolver = GetHostResolverOverride();
      resolver && !url_.HostIsIPAddress()) {
    HostResolverOverride::Result r = resolver->Resolve(url_.host());
    if (r.handled) {
      if (r.gai_error != 0 || r.addresses.empty()) {
        curl_easy_setopt(easy_, CURLOPT_RESOLVE, nullptr);
        return FailBeforeStart(r.gai_error ? MapNameLookupError(r.gai_error)
                                           : ERR_NAME_NOT_RESOLVED);
      }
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
  in_multi_ = true;
}

void URLRequest::FollowDeferredRedirect() {
  if (state_ != State::kRedirectPending) return;
  const int status = head_.http_status_code;
  bool to_get = (status == 303 && method_ != "HEAD") ||
                ((status == 301 || status == 302) && method_ == "POST");
  if (to_get) {
    method_ = "GET";
    upload_.clear();
    std::erase_if(headers_, [](const auto& h) {
      return base::EqualsCaseInsensitiveASCII(h.first, "Content-Type") || base::EqualsCaseInsensitiveASCII(h.first, "Content-Length") ||
             base::EqualsCaseInsensitiveASCII(h.first, "Content-Encoding") ||
             base::EqualsCaseInsensitiveASCII(h.first, "Content-Language") ||
             base::EqualsCaseInsensitiveASCII(h.first, "Content-Location") || base::EqualsCaseInsensitiveASCII(h.first, "Origin");
    });
  }
  AccumulateHopCounts();
  url_ = redirect_target_;
  StartHop();
}

void URLRequest::AccumulateHopCounts() {
  prior_received_ += hop_header_bytes_ + consumed_body_;
  hop_header_bytes_ = 0;
  consumed_body_ = 0;
  if (easy_) {
    long request_size = 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &request_size);
    curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    prior_sent_ += request_size + uploaded;
  }
}

void URLRequest::Read(char* buffer, int size) {
  if (state_ != State::kReading || read_pending_ || size <= 0 || (!buffer && !sink_)) return;
  read_buffer_ = buffer;
  read_size_ = size;
  read_pending_ = true;
  ScheduleDispatch();
}

void URLRequest::Cancel() {
  if (state_ == State::kDone || state_ == State::kIdle) {
    if (state_ == State::kIdle) state_ = State::kDone;
    return;
  }
  state_ = State::kDone;
  Detach();
  base::WeakPtr<URLRequest> weak = weak_factory_.GetWeakPtr();
  core_->Post([weak] {
    URLRequest* self = weak.get();
    if (!self) return;
    RequestMetrics metrics = self->CollectMetrics();
    self->delegate_->OnMetricsCollected(metrics);
    if (!weak) return;
    self->delegate_->OnCanceled();
  });
}

void URLRequest::Abandon() {
  Detach();
  state_ = State::kDone;
  weak_factory_.InvalidateWeakPtrs();
}

void URLRequest::Detach() {
  if (in_multi_) {
    curl_multi_remove_handle(core_->multi, easy_);
    in_multi_ = false;
  }
}

void URLRequest::ScheduleDispatch() {
  if (dispatch_posted_) return;
  dispatch_posted_ = true;
  base::WeakPtr<URLRequest> weak = weak_factory_.GetWeakPtr();
  core_->Post([weak] {
    if (URLRequest* self = weak.get()) self->Dispatch();
  });
}

size_t URLRequest::Buffered() const {
  if (sink_) return sink_->size() - std::min(sink_offset_, sink_->size());
  return pending_.size() - pending_offset_;
}

void URLRequest::MaybeUnpause() {
  if (!paused_ || !in_multi_) return;
  if (Buffered() >= std::max<size_t>(read_size_, kMinBufferedBody)) return;
  paused_ = false;
  curl_easy_pause(easy_, CURLPAUSE_CONT);
}

void URLRequest::ReportConnected() {
  if (connected_reported_ || remote_ip_.empty()) return;
  connected_reported_ = true;
  delegate_->OnConnected(remote_ip_, remote_port_);
}

void URLRequest::Dispatch() {
  dispatch_posted_ = false;
  base::WeakPtr<URLRequest> weak = weak_factory_.GetWeakPtr();
  if (state_ == State::kWaitingHead) {
    if (head_ready_ && !head_is_redirect_) {
      ReportConnected();
      if (!weak) return;
      state_ = State::kReading;
      head_.received_byte_count = ReceivedBytes();
      delegate_->OnResponseStarted(head_);
      return;
    }
    if (!transfer_done_) return;
    if (retry_with_auth_) {
      AccumulateHopCounts();
      StartHop();
      return;
    }
    if (head_is_redirect_) {
      ReportConnected();
      if (!weak) return;
      const std::string* location = FindHeader(head_.headers, "Location");
      GURL target = location ? url_.Resolve(*location) : GURL();
      if (!target.is_valid()) return Finish(ERR_INVALID_REDIRECT);
      if (!target.SchemeIsHTTPOrHTTPS()) return Finish(ERR_UNSAFE_REDIRECT);
      redirect_target_ = target;
      state_ = State::kRedirectPending;
      head_.received_byte_count = ReceivedBytes();
      delegate_->OnReceivedRedirect(target, head_);
      return;
    }
    ReportConnected();
    if (!weak) return;
    return Finish(early_error_ ? early_error_ : MapOutcome());
  }
  if (state_ == State::kReading && read_pending_) {
    if (sink_ && Buffered() > 0) {
      size_t n = std::min(Buffered(), static_cast<size_t>(read_size_));
      const size_t offset = sink_offset_;
      sink_offset_ += n;
      consumed_body_ += static_cast<int64_t>(n);
      read_pending_ = false;
      // Resuming may hand over held data at once, growing (and moving) the
      // sink, so the range is located afterwards.
      MaybeUnpause();
      delegate_->OnReadCompleted(sink_->data() + offset, static_cast<int>(n), ReceivedBytes());
      return;
    }
    if (direct_bytes_ > 0) {
      size_t n = direct_bytes_;
      direct_bytes_ = 0;
      consumed_body_ += static_cast<int64_t>(n);
      read_pending_ = false;
      MaybeUnpause();
      delegate_->OnReadCompleted(read_buffer_, static_cast<int>(n), ReceivedBytes());
      return;
    }
    size_t available = pending_.size() - pending_offset_;
    if (available > 0) {
      size_t n = std::min(available, static_cast<size_t>(read_size_));
      std::memcpy(read_buffer_, pending_.data() + pending_offset_, n);
      pending_offset_ += n;
      if (pending_offset_ == pending_.size()) {
        pending_.clear();
        pending_offset_ = 0;
      } else if (pending_offset_ > (1u << 20) && pending_offset_ * 2 > pending_.size()) {
        pending_.erase(0, pending_offset_);
        pending_offset_ = 0;
      }
      consumed_body_ += static_cast<int64_t>(n);
      read_pending_ = false;
      MaybeUnpause();
      delegate_->OnReadCompleted(read_buffer_, static_cast<int>(n), ReceivedBytes());
      return;
    }
    if (transfer_done_) {
      read_pending_ = false;
      return Finish(curl_code_ == CURLE_OK ? OK : MapOutcome());
    }
    MaybeUnpause();
  }
}

int URLRequest::MapOutcome() {
  CurlOutcome o = ReadCurlOutcome(easy_, curl_code_);
  if (connect_code_) o.proxy_connect_code = connect_code_;
  o.via_proxy = !proxy_text_.empty();
  return MapCurlOutcome(o);
}

void URLRequest::Finish(int net_error) {
  state_ = State::kDone;
  Detach();
  base::WeakPtr<URLRequest> weak = weak_factory_.GetWeakPtr();
  if (net_error != OK && IsCertificateError(net_error) && ssl_info_.cert_status == 0)
    ssl_info_.cert_status = net_error;
  RequestMetrics metrics = CollectMetrics();
  delegate_->OnMetricsCollected(metrics);
  if (!weak) return;
  if (net_error == OK) {
    delegate_->OnSucceeded(ReceivedBytes());
    return;
  }
  delegate_->OnError(net_error, 0, ErrorToString(net_error), ReceivedBytes());
  if (!weak) return;
  if (IsCertificateError(net_error)) delegate_->OnSSLCertificateError(net_error, ssl_info_, false);
}

int64_t URLRequest::ReceivedBytes() const {
  return prior_received_ + hop_header_bytes_ + consumed_body_;
}

RequestMetrics URLRequest::CollectMetrics() {
  RequestMetrics m;
  m.request_start_time = start_time_;
  m.request_start = start_ticks_;
  m.request_end = base::TimeTicks::Now();
  m.ssl_info = ssl_info_;
  m.received_bytes = ReceivedBytes();
  m.sent_bytes = prior_sent_;
  if (!easy_ || early_error_) return m;
  curl_off_t lookup = 0, connect = 0, app = 0, pre = 0, first = 0, uploaded = 0;
  long connects = 0, request_size = 0;
  curl_easy_getinfo(easy_, CURLINFO_NAMELOOKUP_TIME_T, &lookup);
  curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connect);
  curl_easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &app);
  curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pre);
  curl_easy_getinfo(easy_, CURLINFO_STARTTRANSFER_TIME_T, &first);
  curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &request_size);
  curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  auto at = [this](curl_off_t us) { return hop_start_ + base::Microseconds(us); };
  m.sent_bytes += request_size + uploaded;
  m.socket_reused = connects == 0 && pre > 0;
  if (!m.socket_reused) {
    if (lookup > 0) {
      m.dns_start = hop_start_;
      m.dns_end = at(lookup);
    }
    if (connect > 0) {
      m.connect_start = at(lookup);
      m.connect_end = at(app > 0 ? app : connect);
      if (core_->observer) {
        core_->observer->OnRTTObservation(
            static_cast<int32_t>((connect - lookup) / 1000),
            base::Time::Now().InMillisecondsSinceUnixEpoch(), NetworkQualityObserver::kTcp);
      }
    }
    if (app > 0) {
      m.ssl_start = at(connect);
      m.ssl_end = at(app);
    }
  }
  if (pre > 0) {
    m.sending_start = at(pre);
    m.sending_end = send_end_.is_null() ? at(pre) : send_end_;
  }
  if (first > 0) m.response_start = at(first);
  if (core_->observer && consumed_body_ > 64 * 1024 && first > 0) {
    int64_t us = (m.request_end - m.response_start).InMicroseconds();
    if (us > 0) {
      core_->observer->OnThroughputObservation(
          static_cast<int32_t>(consumed_body_ * 8 * 1000 / us),
          base::Time::Now().InMillisecondsSinceUnixEpoch(), NetworkQualityObserver::kHttp);
    }
  }
  return m;
}

// --- libcurl callbacks -----------------------------------------------------

size_t URLRequest::HeaderCallback(char* data, size_t size, size_t n, void* userp) {
  URLRequest* self = static_cast<URLRequest*>(userp);
  const size_t total = size * n;
  self->hop_header_bytes_ += static_cast<int64_t>(total);
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    self->block_first_line_ = std::string(line);
    self->block_headers_.clear();
    return total;
  }
  if (!line.empty()) {
    if (line.front() == ' ' || line.front() == '\t') {
      // Folded continuation of the previous value.
      if (!self->block_headers_.empty()) {
        self->block_headers_.back().second += " ";
        self->block_headers_.back().second += TrimSpace(line);
      }
      return total;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return total;
    self->block_headers_.emplace_back(std::string(TrimSpace(line.substr(0, colon))),
                                      std::string(TrimSpace(line.substr(colon + 1))));
    return total;
  }
  return self->OnHeadComplete() ? total : 0;
}

bool URLRequest::HandleChallenge(bool is_proxy) {
  bool& tried = is_proxy ? proxy_auth_tried_ : server_auth_tried_;
  // Credentials that were sent and refused are forgotten.
  if (is_proxy && has_proxy_auth_) core_->proxy_auth_cache.erase(proxy_origin_);
  if (tried) return false;
  tried = true;
  const std::string* header =
      FindHeader(block_headers_, is_proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
  AuthChallengeInfo info;
  info.is_proxy = is_proxy;
  info.challenger = is_proxy ? proxy_origin_
                             : url_.scheme() + "://" + url_.host() + ":" +
                                   std::to_string(url_.EffectiveIntPort());
  info.path = is_proxy ? "" : url_.PathForRequest();
  if (header) {
    info.challenge = *header;
    std::string_view h = *header;
    size_t space = h.find(' ');
    std::string scheme(h.substr(0, space));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    info.scheme = scheme;
    size_t realm = h.find("realm=\"");
    if (realm != std::string_view::npos) {
      size_t end = h.find('"', realm + 7);
      info.realm = std::string(h.substr(realm + 7, end - realm - 7));
    }
  }
  SimpleAuthHandle handle;
  delegate_->OnAuthRequired(info, &handle);
  if (!handle.set) return false;
  long mask = info.scheme == "basic"    ? CURLAUTH_BASIC
              : info.scheme == "digest" ? CURLAUTH_DIGEST
                                        : CURLAUTH_ANY;
  if (is_proxy) {
    has_proxy_auth_ = true;
    proxy_user_ = std::move(handle.user);
    proxy_password_ = std::move(handle.password);
    proxy_auth_mask_ = mask;
    core_->proxy_auth_cache[proxy_origin_] = {proxy_user_, proxy_password_, mask};
  } else {
    has_server_auth_ = true;
    server_user_ = std::move(handle.user);
    server_password_ = std::move(handle.password);
    server_auth_mask_ = mask;
  }
  return true;
}

bool URLRequest::OnHeadComplete() {
  int status = 0;
  std::string status_text;
  {
    std::string_view first = block_first_line_;
    size_t sp = first.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = first.substr(sp + 1);
      status = std::atoi(std::string(rest.substr(0, 3)).c_str());
      if (rest.size() > 4) status_text = std::string(TrimSpace(rest.substr(4)));
    }
  }
  if (status < 200) return true;  // interim answer
  if (tunnel_expected_ && !tunnel_up_) {
    long new_connections = 0;
    curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &new_connections);
    // A reused connection is a tunnel already: this head is the server's.
    if (new_connections == 0) tunnel_up_ = true;
  }
  if (tunnel_expected_ && !tunnel_up_) {
    // The proxy's answer to CONNECT.
    connect_code_ = status;
    if (status >= 200 && status < 300) {
      tunnel_up_ = true;
      hop_header_bytes_ = 0;
      return true;
    }
    if (status == 407 && HandleChallenge(true)) {
      retry_with_auth_ = true;
      return false;
    }
    return true;  // libcurl fails the transfer
  }
  if (status == 407 && proxy_is_http_ && HandleChallenge(true)) {
    retry_with_auth_ = true;
    return false;
  }
  if (status == 401 && HandleChallenge(false)) {
    retry_with_auth_ = true;
    return false;
  }
  head_.url = url_;
  head_.http_status_code = status;
  head_.http_status_text = status_text;
  head_.headers = block_headers_;
  long version = 0;
  curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version);
  head_.negotiated_protocol = ProtocolName(version);
  head_.proxy_server = proxy_text_;
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &port);
  if (ip && *ip) {
    remote_ip_ = ip;
    remote_port_ = static_cast<int>(port);
  }
  CaptureTlsInfo();
  head_ready_ = true;
  if (IsRedirectStatus(status) && FindHeader(block_headers_, "Location")) {
    // Stop here: the redirect's body is never needed.
    head_is_redirect_ = true;
    return false;
  }
  ScheduleDispatch();
  return true;
}

void URLRequest::CaptureTlsInfo() {
  if (!url_.SchemeIs("https")) return;
  struct curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
    return;
  SSL* ssl = static_cast<SSL*>(info->internals);
  SSLInfo out;
  out.cert = FromX509(SSL_get0_peer_certificate(ssl));
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
    for (int i = 0; i < sk_X509_num(chain); ++i)
      if (auto c = FromX509(sk_X509_value(chain, i))) out.chain.push_back(std::move(c));
  }
  if (out.chain.empty() && out.cert) out.chain.push_back(out.cert);
  out.tls_version = SSL_get_version(ssl);
  if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl))
    out.cipher_suite = SSL_CIPHER_get_name(cipher);
  if (out.cert) ssl_info_ = std::move(out);
}

size_t URLRequest::WriteCallback(char* data, size_t size, size_t n, void* userp) {
  URLRequest* self = static_cast<URLRequest*>(userp);
  const size_t total = size * n;
  if (!self->head_ready_ || self->head_is_redirect_ || self->retry_with_auth_) return total;
  size_t buffered = self->Buffered();
  if (buffered >= std::max<size_t>(self->read_size_, kMinBufferedBody)) {
    // Nobody is reading: hold the transfer until the next read.
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (self->sink_) {
    self->sink_->append(data, total);
    if (self->read_pending_) self->ScheduleDispatch();
    return total;
  }
  size_t taken = 0;
  if (self->read_pending_ && buffered == 0 && self->direct_bytes_ == 0) {
    // Straight into the reader's buffer; reported from the dispatch task.
    taken = std::min(total, static_cast<size_t>(self->read_size_));
    std::memcpy(self->read_buffer_, data, taken);
    self->direct_bytes_ = taken;
  }
  if (taken < total) self->pending_.append(data + taken, total - taken);
  if (self->read_pending_) self->ScheduleDispatch();
  return total;
}

size_t URLRequest::ReadCallback(char* data, size_t size, size_t n, void* userp) {
  URLRequest* self = static_cast<URLRequest*>(userp);
  size_t left = self->upload_.size() - std::min(self->upload_offset_, self->upload_.size());
  size_t count = std::min(left, size * n);
  std::memcpy(data, self->upload_.data() + self->upload_offset_, count);
  self->upload_offset_ += count;
  if (self->upload_offset_ >= self->upload_.size() && self->send_end_.is_null())
    self->send_end_ = base::TimeTicks::Now();
  return count;
}

int URLRequest::SeekCallback(void* userp, long long offset, int origin) {
  URLRequest* self = static_cast<URLRequest*>(userp);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > self->upload_.size())
    return CURL_SEEKFUNC_FAIL;
  self->upload_offset_ = static_cast<size_t>(offset);
  self->send_end_ = base::TimeTicks();
  return CURL_SEEKFUNC_OK;
}

namespace {

int VerifyCallback(int preverify_ok, X509_STORE_CTX* store) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (!ssl) return preverify_ok;
  uint64_t serial = reinterpret_cast<uintptr_t>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), SslCtxSerialIndex()));
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto it = Registry().find(serial);
  if (it == Registry().end()) return preverify_ok;
  URLRequest::NoteVerification(it->second, store, preverify_ok);
  return preverify_ok;
}

}  // namespace

void URLRequest::NoteVerification(URLRequest* request, X509_STORE_CTX* store, int ok) {
  SSLInfo& info = request->ssl_info_;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf && (!info.cert || request->verify_hop_start_ != request->hop_start_)) {
    request->verify_hop_start_ = request->hop_start_;
    info = SSLInfo();
    info.cert = FromX509(leaf);
    info.chain.push_back(info.cert);
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store)) {
      for (int i = 0; i < sk_X509_num(sent); ++i) {
        X509* x = sk_X509_value(sent, i);
        if (X509_cmp(x, leaf) == 0) continue;
        if (auto c = FromX509(x)) info.chain.push_back(std::move(c));
      }
    }
  }
  if (!ok && info.cert_status == 0)
    info.cert_status = CertStatusFromVerifyError(X509_STORE_CTX_get_error(store));
}

int URLRequest::SslCtxCallback(CURL*, void* ssl_ctx, void* userp) {
  URLRequest* self = static_cast<URLRequest*>(userp);
  SSL_CTX* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_ex_data(ctx, SslCtxSerialIndex(), reinterpret_cast<void*>(uintptr_t{self->serial_}));
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &VerifyCallback);

  std::shared_ptr<TrustStoreSource> source = GetTrustStoreSource();
  if (!source) return CURLE_OK;
  std::vector<std::string> extra = source->GetExtraRootCertificates();
  if (extra.empty()) return CURLE_OK;
  // The loaded store may be shared with other connections, so the extra
  // roots go into a copy of it.
  X509_STORE* old_store = SSL_CTX_get_cert_store(ctx);
  X509_STORE* store = X509_STORE_new();
  if (!store) return CURLE_OK;
  if (old_store) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(old_store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      X509_OBJECT* o = sk_X509_OBJECT_value(objects, i);
      if (X509_OBJECT_get_type(o) == X509_LU_X509) X509_STORE_add_cert(store, X509_OBJECT_get0_X509(o));
      else if (X509_OBJECT_get_type(o) == X509_LU_CRL) X509_STORE_add_crl(store, X509_OBJECT_get0_X509_CRL(o));
    }
    X509_VERIFY_PARAM_set1(X509_STORE_get0_param(store), X509_STORE_get0_param(old_store));
  }
  char* capath = nullptr;
  if (curl_easy_getinfo(self->easy_, CURLINFO_CAPATH, &capath) == CURLE_OK && capath && *capath)
    X509_STORE_load_path(store, capath);
  for (const std::string& blob : extra) {
    if (X509* x = ParseCertificate(blob)) {
      X509_STORE_add_cert(store, x);
      X509_free(x);
    }
  }
  SSL_CTX_set_cert_store(ctx, store);
  return CURLE_OK;
}

void URLRequest::OnTransferDone(int curl_code) {
  Detach();
  transfer_done_ = true;
  curl_code_ = curl_code;
  if (remote_ip_.empty()) {
    char* ip = nullptr;
    long port = 0;
    curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &port);
    if (ip && *ip) {
      remote_ip_ = ip;
      remote_port_ = static_cast<int>(port);
    }
  }
  ScheduleDispatch();
}

}  // namespace net
