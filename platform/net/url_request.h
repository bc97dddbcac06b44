#ifndef NET_URL_REQUEST_H_
#define NET_URL_REQUEST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "base/weak_ptr.h"
#include "net/curl_core.h"
#include "net/gurl.h"
#include "net/url_request_context.h"
#include "net/x509_certificate.h"

typedef void CURL;
struct curl_slist;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace net {

class URLRequestContext;
class TrustStoreSource;

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

struct URLResponseInfo {
  GURL url;
  int http_status_code = 0;
  std::string http_status_text;
  HttpHeaderList headers;
  bool was_cached = false;
  std::string negotiated_protocol;  // "h2", "http/1.1", "http/1.0"
  std::string proxy_server;         // "host:port" of the proxy used, else empty
  int64_t received_byte_count = 0;  // running total for the request
};

struct RequestMetrics {
  base::Time request_start_time;
  base::TimeTicks request_start;
  base::TimeTicks dns_start, dns_end;
  base::TimeTicks connect_start, connect_end;  // TLS included
  base::TimeTicks ssl_start, ssl_end;
  base::TimeTicks sending_start, sending_end;
  base::TimeTicks push_start, push_end;
  base::TimeTicks response_start;
  base::TimeTicks request_end;
  base::TimeTicks proxy_start, proxy_end;  // not measured: stays null
  SSLInfo ssl_info;
  bool socket_reused = false;
  int64_t sent_bytes = 0;
  int64_t received_bytes = 0;
  bool quic_migrated = false;
  bool quic_migration_failed = false;
};

struct AuthChallengeInfo {
  bool is_proxy = false;
  std::string challenger;  // "http://host:port" of who asked
  std::string scheme;      // "basic", "digest", ...
  std::string realm;
  std::string challenge;   // the header value
  std::string path;
};

// Lets an authentication handler answer a challenge.
class AuthHandle {
 public:
  virtual ~AuthHandle() = default;
  virtual void SetAuth(const std::u16string& user, const std::u16string& password) = 0;
};

// Events of one request, all on the context's thread and never while libcurl
// is working, so a handler may destroy the request (then nothing follows).
// OnAuthRequired is the exception: it runs while the answer is read and may
// only answer through the handle.
class URLRequestDelegate {
 public:
  virtual ~URLRequestDelegate() = default;
  virtual void OnReceivedRedirect(const GURL& new_location, const URLResponseInfo& info) = 0;
  virtual void OnResponseStarted(const URLResponseInfo& info) = 0;
  virtual void OnReadCompleted(char* buffer, int bytes_read, int64_t received_byte_count) = 0;
  virtual void OnSucceeded(int64_t received_byte_count) = 0;
  virtual void OnError(int net_error, int quic_error, const std::string& error_text,
                       int64_t received_byte_count) = 0;
  virtual void OnSSLCertificateError(int /*net_error*/, const SSLInfo& /*ssl_info*/,
                                     bool /*fatal*/) {}
  virtual void OnAuthRequired(const AuthChallengeInfo& /*info*/, AuthHandle* /*handle*/) {}
  virtual void OnCanceled() = 0;
  virtual void OnMetricsCollected(const RequestMetrics& metrics) = 0;
  virtual void OnConnected(const std::string& remote_ip, int remote_port) = 0;
};

// One HTTP(S) request over libcurl. Redirects are never followed by libcurl:
// each one is reported and followed only on FollowDeferredRedirect. Reads
// pull the body: while no read is outstanding the transfer is paused.
class URLRequest {
 public:
  ~URLRequest();  // no notification
  URLRequest(const URLRequest&) = delete;
  URLRequest& operator=(const URLRequest&) = delete;

  // Start fails with ERR_INVALID_ARGUMENT unless the method is an HTTP token.
  void SetMethod(std::string method) { method_ = std::move(method); }
  // False (and nothing added) for an invalid name or value.
  bool AddHeader(std::string name, std::string value);
  void SetUploadBody(std::string body) { upload_ = std::move(body); }
  void Start();
  void FollowDeferredRedirect();
  // Reads up to `size` bytes into `buffer`, reported by OnReadCompleted, or
  // by OnSucceeded / OnError at the end. One read at a time.
  void Read(char* buffer, int size);
  // Before Start: body bytes are appended to `sink` as they arrive, and each
  // read reports the next range of it in place (the buffer given to Read is
  // not used), so a reader that keeps the body copies nothing. The sink may
  // hold bytes not yet reported; it must outlive the request.
  void SetBodySink(std::string* sink) { sink_ = sink; }
  // Before Start: a response body longer than this ends the request with
  // ERR_FILE_TOO_BIG (what arrived before stays readable). 0: no limit.
  void SetMaxBodySize(int64_t bytes) { max_body_size_ = bytes; }
  // Before Start: replaces the context's idle time-out for this request.
  void SetIdleTimeout(base::TimeDelta timeout) { idle_timeout_ = timeout; }
  // Before Start: the whole request (every hop, the body) ends with
  // ERR_TIMED_OUT this long after Start, however steadily bytes come. Zero:
  // no limit. A redirect held for the caller is not cut.
  void SetTotalTimeout(base::TimeDelta timeout) { total_timeout_ = timeout; }
  // Stops; OnMetricsCollected and OnCanceled follow.
  void Cancel();

  const GURL& url() const { return url_; }

  struct Hop;

 private:
  friend class URLRequestContext;
  friend struct URLRequestContext::Core;
  URLRequest(URLRequestContext* context, const GURL& url, URLRequestDelegate* delegate,
             int64_t network);

  enum class State { kIdle, kWaitingHead, kRedirectPending, kReading, kDone };

  // libcurl side; these never call the delegate except OnAuthRequired.
  static size_t HeaderCallback(char* data, size_t size, size_t n, void* self);
  static size_t WriteCallback(char* data, size_t size, size_t n, void* self);
  static size_t ReadCallback(char* data, size_t size, size_t n, void* self);
  static int SeekCallback(void* self, long long offset, int origin);
  static int SslCtxCallback(CURL* easy, void* ssl_ctx, void* self);
 public:
  // Called from the TLS certificate check of a connection this request opened.
  static void NoteVerification(URLRequest* request, X509_STORE_CTX* store, int ok);

 private:
  void OnTransferDone(int curl_code);
  bool OnHeadComplete();
  bool HandleChallenge(bool is_proxy);
  void CaptureTlsInfo();
  // The address of the connection in use (CURLINFO_PRIMARY_IP/PORT).
  void NotePrimaryAddress();

  void ConfigureEasy();
  // `next_proxy`: the same hop again through the next proxy of the list.
  void StartHop(bool next_proxy = false);
  // Whether a failed hop goes on through the next proxy of its list.
  bool FallBackToNextProxy(int net_error);
  // Drops credentials that belong to the old origin when a redirect leaves it.
  void ForgetOriginCredentials(const GURL& target);
  void NoteActivity() { last_activity_ = base::TimeTicks::Now(); }
  void ArmIdleCheck(base::TimeDelta delay);
  void OnIdleCheck(uint64_t generation);
  void ArmDeadline();
  void OnDeadline();
  void AccumulateHopCounts();
  void FailBeforeStart(int net_error);
  void ScheduleDispatch();
  void Dispatch();
  // Held body bytes at which the transfer pauses; it resumes once reads
  // have taken it below this by internal::kBodyResumeDrop.
  size_t HighWater() const;
  void MaybeUnpause();
  void ReportConnected();
  int MapOutcome();
  void Finish(int net_error);
  void Detach();
  void Abandon();
  RequestMetrics CollectMetrics();
  int64_t ReceivedBytes() const;

  URLRequestContext* context_;
  std::shared_ptr<URLRequestContext::Core> core_;
  URLRequestDelegate* delegate_;
  const int64_t network_;
  const uint64_t serial_;
  GURL url_;
  std::string method_;
  HttpHeaderList headers_;
  std::string upload_;
  size_t upload_offset_ = 0;
  std::string bound_interface_;
  // Set when the connection trusts a source's roots besides the system's.
  std::shared_ptr<TrustStoreSource> trust_source_;

  CURL* easy_ = nullptr;
  ::curl_slist* header_list_ = nullptr;
  ::curl_slist* resolve_list_ = nullptr;
  bool in_multi_ = false;
  bool paused_ = false;
  State state_ = State::kIdle;
  bool dispatch_posted_ = false;

  // The current hop (one libcurl transfer).
  std::string block_first_line_;
  HttpHeaderList block_headers_;
  std::string curl_proxy_;
  std::string proxy_text_;    // "host:port"
  std::string proxy_origin_;  // "http://host:port"
  bool proxy_is_http_ = false;
  bool tunnel_expected_ = false;
  bool tunnel_up_ = false;
  long connect_code_ = 0;
  bool head_ready_ = false;
  bool head_is_redirect_ = false;
  bool retry_with_auth_ = false;
  bool transfer_done_ = false;
  int curl_code_ = 0;
  int early_error_ = 0;
  // An end the request chose itself (idle, body limit, a bad head).
  int forced_error_ = 0;
  ResponseHeadCheck head_check_;
  int64_t hop_body_bytes_ = 0;
  int64_t max_body_size_ = 0;
  base::TimeDelta idle_timeout_;
  base::TimeTicks last_activity_;
  uint64_t idle_generation_ = 0;
  struct IdleTimer;
  std::unique_ptr<IdleTimer> idle_timer_;
  base::TimeDelta total_timeout_;
  struct DeadlineTimer;
  std::unique_ptr<DeadlineTimer> deadline_timer_;
  std::vector<ProxyServer> proxy_list_;
  size_t proxy_index_ = 0;
  bool connected_reported_ = false;
  URLResponseInfo head_;
  GURL redirect_target_;
  base::TimeTicks hop_start_;
  base::TimeTicks send_end_;
  int64_t hop_header_bytes_ = 0;
  int64_t consumed_body_ = 0;
  int64_t prior_received_ = 0;
  int64_t prior_sent_ = 0;

  // Credentials answering a challenge: asked once per side.
  bool proxy_auth_tried_ = false;
  bool server_auth_tried_ = false;
  bool has_proxy_auth_ = false;
  bool has_server_auth_ = false;
  std::string proxy_user_, proxy_password_;
  std::string server_user_, server_password_;
  long proxy_auth_mask_ = 0;
  long server_auth_mask_ = 0;

  size_t Buffered() const;

  // Body bytes not yet read.
  std::string* sink_ = nullptr;
  size_t sink_offset_ = 0;  // bytes of the sink already reported
  std::string pending_;
  size_t pending_offset_ = 0;
  char* read_buffer_ = nullptr;
  int read_size_ = 0;
  bool read_pending_ = false;
  size_t direct_bytes_ = 0;  // already copied into read_buffer_

  base::Time start_time_;
  base::TimeTicks start_ticks_;
  SSLInfo ssl_info_;
  base::TimeTicks verify_hop_start_;
  std::string remote_ip_;
  int remote_port_ = 0;

  base::WeakPtrFactory<URLRequest> weak_factory_{this};
};

}  // namespace net

#endif  // NET_URL_REQUEST_H_
