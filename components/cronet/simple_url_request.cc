/*
 * Drives one network request from start to completion and gathers heads, body, timings and errors
 * into a single result. Events come in through the Forwarder, and every handler but the one for
 * proxy challenges posts itself to the manager thread when called elsewhere. After the response
 * head the reads form a chain: a chunk is handled, then the next one is asked for. A kept body is
 * normally written by the stack straight into the result, while other reads go through a shared
 * buffer. Success, error and cancellation all end in Complete. A callback may destroy the request,
 * so a weak pointer is tested before members are used again.
 */
#include "components/cronet/simple_url_request.h"

#include <strings.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>

#include "base/logging.h"
#include "base/utf_string_conversions.h"
#include "components/cronet/simple_url_request_manager.h"

namespace zel {
namespace {

constexpr int kReadSize = 65536;
constexpr int kMaxFollowedRedirects = 3;

// A phase with no start or no end counts as 0 ms, which looks the same as one that took less than
// a millisecond.
int64_t Span(base::TimeTicks start, base::TimeTicks end) {
  if (start.is_null() || end.is_null()) return 0;
  return (end - start).InMilliseconds();
}

// The body is kept whole, so its announced size is room worth making; never
// more than this on the word of the server.
constexpr uint64_t kMaxBodyReserve = 256u << 20;

// A large body is written once, front to back, into fresh memory: huge pages
// take one fault per 2 MiB instead of one per 4 KiB page.
constexpr uintptr_t kHugePage = 2u << 20;
// Advises only the whole 2 MiB pages inside the buffer. With data at 5 MiB and a capacity of 6
// MiB, first is 6 MiB and last is 10 MiB, so 4 MiB are advised. From a capacity of 4 MiB on, at
// least one whole page fits wherever the buffer begins. It has to run before the memory is
// written, as the faults happen then.
void AdviseHugePages(const std::string& body) {
  if (body.capacity() < 2 * kHugePage) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(body.data());
  // The start is rounded up and the end down, so that neighbouring allocations are left alone and
  // madvise gets an aligned address.
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + body.capacity()) & ~(kHugePage - 1);
  // A refusal is ignored: the advice changes the speed, not the contents.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Copies the fields out, so that a handler can carry the record into a posted task without
// referring to the stack's info.
SimpleUrlResponseRecord MakeRecord(const net::URLResponseInfo& info, std::string url) {
  SimpleUrlResponseRecord record;
  record.url = std::move(url);
  record.status_code = info.http_status_code;
  record.status_text = info.http_status_text;
  record.was_cached = info.was_cached;
  record.negotiated_protocol = info.negotiated_protocol;
  record.proxy_server = info.proxy_server;
  record.received_bytes = info.received_byte_count;
  return record;
}

}  // namespace

// Owned by the network stack's request; passes events on while the request
// exists. Each call hands over as its last step, since the request may end
// the network request (and with it this object) from inside.
class SimpleUrlRequest::Forwarder : public net::URLRequestDelegate {
 public:
  // buffer points at the request's own pointer member, not at a buffer: the buffer is made only
  // after the response head, later than this object. It may be followed only after request_ has
  // been found alive.
  Forwarder(base::WeakPtr<SimpleUrlRequest> request, std::shared_ptr<std::vector<char>>* buffer)
      : request_(std::move(request)), buffer_(buffer) {}

  void OnReceivedRedirect(const net::GURL& location, const net::URLResponseInfo& info) override {
    if (SimpleUrlRequest* r = request_.get())
      r->OnReceivedRedirect(MakeRecord(info, location.text()), info.headers);
  }
  void OnResponseStarted(const net::URLResponseInfo& info) override {
    if (SimpleUrlRequest* r = request_.get())
      r->OnResponseStarted(MakeRecord(info, std::string()), info.headers);
  }
  void OnReadCompleted(char* data, int bytes_read, int64_t received) override {
    SimpleUrlRequest* r = request_.get();
    if (!r) return;
    // In place, data is where the stack put the bytes. Otherwise they are in the shared buffer,
    // and passing its pointer by value keeps that memory alive across a post to the manager
    // thread.
    if (r->ReadsInPlace())
      r->OnReadInPlace(data, bytes_read, received);
    else
      r->OnReadCompleted(*buffer_, bytes_read, received);
  }
  void OnSucceeded(int64_t received) override {
    if (SimpleUrlRequest* r = request_.get()) r->OnSucceeded(received);
  }
  void OnError(int net_error, int quic_error, const std::string& text, int64_t received) override {
    if (SimpleUrlRequest* r = request_.get()) r->OnError(net_error, quic_error, text, received);
  }
  void OnSSLCertificateError(int net_error, const net::SSLInfo& info, bool fatal) override {
    if (SimpleUrlRequest* r = request_.get()) r->OnSSLCertificateError(net_error, info, fatal);
  }
  void OnAuthRequired(const net::AuthChallengeInfo& info, net::AuthHandle* handle) override {
    if (SimpleUrlRequest* r = request_.get()) r->OnAuthChallenge(handle, info);
  }
  void OnCanceled() override {
    if (SimpleUrlRequest* r = request_.get()) r->OnCanceled();
  }
  void OnMetricsCollected(const net::RequestMetrics& metrics) override {
    if (SimpleUrlRequest* r = request_.get()) r->OnMetricsCollected(metrics);
  }
  void OnConnected(const std::string& ip, int port) override {
    if (SimpleUrlRequest* r = request_.get()) r->OnConnected(ip, port);
  }

 private:
  base::WeakPtr<SimpleUrlRequest> request_;
  std::shared_ptr<std::vector<char>>* buffer_;
};

SimpleUrlRequest::SimpleUrlRequest(SimpleUrlRequestManager* manager,
                                   scoped_refptr<base::SingleThreadTaskRunner> runner)
    : manager_(manager), runner_(std::move(runner)) {}

// The order matters. Weak pointers go first, so that events raised during the teardown find no
// request. The network request goes before the forwarder, to which it holds a plain pointer. A
// dedicated context is given back last, when nothing here uses the network any more.
SimpleUrlRequest::~SimpleUrlRequest() {
  weak_factory_.InvalidateWeakPtrs();
  url_request_.reset();
  forwarder_.reset();
  if (params_.dedicated_context && manager_) manager_->RemoveContext(id_);
}

void SimpleUrlRequest::Init(const SimpleUrlRequestParams& params) { params_ = params; }

// Init, SetId and SetContext come first, since parameters, id and context are all read here.
// Everything set on the network request must be in place before its own Start at the end.
void SimpleUrlRequest::Start() {
  if (!context_ || !context_->GetCronetContext()) return;
  forwarder_ = std::make_unique<Forwarder>(weak_factory_.GetWeakPtr(), &read_buffer_);
  int64_t network = -1;
  if (params_.test_request) {
    network = params_.test_network;
    LOG(INFO) << "request for test " << params_.test_network;
  }
  url_request_ = context_->GetCronetContext()->CreateRequest(params_.url, forwarder_.get(), network);
  if (!params_.method.empty()) url_request_->SetMethod(params_.method);
  for (const auto& [name, value] : params_.headers) {
    // Pairs that are no valid header are left out, so that caller data
    // cannot add headers or requests of its own.
    if (!url_request_->AddHeader(name, value))
      LOG(WARNING) << "drop invalid header, id " << id_;
  }
  if (!params_.referer.empty() && !url_request_->AddHeader("Referer", params_.referer))
    LOG(WARNING) << "drop invalid referer, id " << id_;
  if (!params_.body.empty()) url_request_->SetUploadBody(params_.body);
  // The stack keeps this address for the body. It stays valid because the result is a member and
  // the request cannot be copied; the destructor drops the network request before the result goes.
  if (ReadsInPlace()) url_request_->SetBodySink(&result_.body);
  if (manager_) {
    const SimpleUrlRequestLimits limits = manager_->GetLimits();
    url_request_->SetIdleTimeout(limits.idle_timeout);
    // With own_timeout set no total deadline is applied here, but the idle timeout still holds.
    if (!params_.own_timeout) url_request_->SetTotalTimeout(limits.request_deadline);
    // A download that is only counted does not grow in memory, so the size limit is for kept
    // bodies.
    if (params_.keep_body) url_request_->SetMaxBodySize(limits.max_body_size);
  }
  url_request_->Start();
  result_.request_id = id_;
}

// Destroys the network request at once, unlike the redirect path, which asks it to cancel and
// waits for the event. Tasks already posted may still run afterwards, which is why the handlers
// test url_request_ before using it.
void SimpleUrlRequest::Cancel() {
  LOG(INFO) << "Cancel" << "request_: " << static_cast<const void*>(url_request_.get());
  url_request_.reset();
}

// The task holds the request weakly and does nothing if it is gone by the time it runs. Callers
// must capture their arguments by value, as references would be dead by then.
void SimpleUrlRequest::PostToSelf(const char* location, std::function<void(SimpleUrlRequest*)> task,
                                  base::TimeDelta delay) {
  base::WeakPtr<SimpleUrlRequest> weak = weak_factory_.GetWeakPtr();
  runner_->PostDelayedTask(base::Location(location), base::BindOnce([weak, task = std::move(task)] {
                             if (SimpleUrlRequest* self = weak.get()) task(self);
                           }),
                           delay);
}

// The new location and status are recorded even when the redirect is not followed, so the client
// can read them from the result.
void SimpleUrlRequest::OnReceivedRedirect(const SimpleUrlResponseRecord& record,
                                          const net::HttpHeaderList& headers) {
  if (!OnManagerThread()) {
    PostToSelf("OnReceivedRedirect", [record, headers](SimpleUrlRequest* self) {
      self->OnReceivedRedirect(record, headers);
    });
    return;
  }
  result_.status_code = record.status_code;
  result_.headers.insert(result_.headers.end(), headers.begin(), headers.end());
  result_.redirect_protocol = record.negotiated_protocol;
  result_.received_bytes = record.received_bytes;
  result_.redirect_count += 1;
  result_.redirect_url = record.url;
  // The request may have been cancelled between the post and this run.
  if (!url_request_) return;
  // The count already includes this redirect: numbers 1 to 3 are followed, the fourth is cancelled
  // and leaves redirect_count at 4. Without allow_redirect the first one is cancelled, with a
  // count of 1.
  if (params_.allow_redirect && result_.redirect_count <= kMaxFollowedRedirects) {
    url_request_->FollowDeferredRedirect();
    return;
  }
  LOG(INFO) << "OnReceivedRedirect" << "request_: " << static_cast<const void*>(url_request_.get());
  // Completes through OnCanceled with error 0.
  url_request_->Cancel();
}

// Room for the body is made before the first read, and the client hears of the head before any
// chunk, because ReadNext comes last.
void SimpleUrlRequest::HandleResponseStarted(const SimpleUrlResponseRecord& record,
                                             const net::HttpHeaderList& headers,
                                             const std::string& info, int read_size) {
  result_.status_code = record.status_code;
  result_.headers.insert(result_.headers.end(), headers.begin(), headers.end());
  ReserveBody(headers);
  base::WeakPtr<SimpleUrlRequest> weak = weak_factory_.GetWeakPtr();
  if (callbacks_.response) {
    // The callback may destroy the request and its result with it, so it gets headers of its own.
    // They include those of earlier redirects.
    HeaderPairs copy = result_.headers;
    callbacks_.response(record.status_code, copy, info, id_);
    // The request was destroyed inside the callback; touching a member now would be a use after
    // free.
    if (!weak) return;
  }
  read_size_ = read_size;
  if (!ReadsInPlace())
    read_buffer_ = std::make_shared<std::vector<char>>(static_cast<size_t>(read_size) + 1);
  ReadNext();
}

// Makes room from the length announced in this head alone; the headers collected from redirects
// are not looked at. Without a usable length the body simply grows as it arrives.
void SimpleUrlRequest::ReserveBody(const net::HttpHeaderList& headers) {
  // A counted download keeps nothing.
  if (!params_.keep_body) return;
  for (const auto& [name, value] : headers) {
    // The size test makes the comparison cover the whole name, in any case of letters.
    if (name.size() != 14 || strncasecmp(name.c_str(), "Content-Length", 14) != 0) continue;
    char* end = nullptr;
    unsigned long long length = std::strtoull(value.c_str(), &end, 10);
    // A value without digits leaves end at its start and is ignored. An overflowing one becomes
    // the largest number and fails the limit. Exactly 268435456 is still reserved, one byte more
    // is not.
    if (end != value.c_str() && length <= kMaxBodyReserve) {
      // The body may hold the first bytes of this response already.
      const size_t size = std::max(result_.body.size(), static_cast<size_t>(length));
      result_.body.reserve(size);
      AdviseHugePages(result_.body);
    }
  }
}

void SimpleUrlRequest::OnResponseStarted(const SimpleUrlResponseRecord& record,
                                         const net::HttpHeaderList& headers) {
  if (!OnManagerThread()) {
    PostToSelf("OnResponseStarted", [record, headers](SimpleUrlRequest* self) {
      self->OnResponseStarted(record, headers);
    });
    return;
  }
  HandleResponseStarted(record, headers, record.negotiated_protocol, kReadSize);
}

// Asks for one more chunk, and does nothing before a head has set read_size_ or after the network
// request is gone. It is called only once the previous chunk has been handled, so a slow client
// callback holds back the reading.
void SimpleUrlRequest::ReadNext() {
  if (!url_request_ || read_size_ <= 0) return;
  if (ReadsInPlace())
    url_request_->Read(nullptr, read_size_);
  else if (read_buffer_)
    url_request_->Read(read_buffer_->data(), read_size_);
}

// The posted task goes on to HandleReadInPlace and not back to this method, because its chunk is a
// string of its own by then.
void SimpleUrlRequest::OnReadInPlace(const char* data, int bytes_read, int64_t received_bytes) {
  if (!OnManagerThread()) {
    // The bytes are in the body already; the client gets a copy.
    PostToSelf("OnReadCompleted", [chunk = std::string(data, static_cast<size_t>(bytes_read)),
                                   received_bytes](SimpleUrlRequest* self) {
      self->HandleReadInPlace(chunk.data(), static_cast<int>(chunk.size()), received_bytes);
    });
    return;
  }
  HandleReadInPlace(data, bytes_read, received_bytes);
}

// Nothing is appended, since the stack has already written the bytes. body_read_ only adds up what
// was reported: chunks of 65536 and 1000 bytes give 66536, with last_chunk_size_ at 1000. An empty
// read is skipped and the next one asked for.
void SimpleUrlRequest::HandleReadInPlace(const char* data, int bytes_read,
                                         int64_t received_bytes) {
  if (bytes_read > 0) {
    last_chunk_size_ = static_cast<size_t>(bytes_read);
    body_read_ += static_cast<size_t>(bytes_read);
    result_.received_bytes = received_bytes;
    base::WeakPtr<SimpleUrlRequest> weak = weak_factory_.GetWeakPtr();
    if (callbacks_.data) {
      callbacks_.data(std::string_view(data, static_cast<size_t>(bytes_read)), received_bytes,
                      id_);
      if (!weak) return;
    }
  }
  ReadNext();
}

// The return value tells the caller whether reading can go on. An empty read stores nothing and
// calls nobody.
bool SimpleUrlRequest::HandleReadCompleted(const std::shared_ptr<std::vector<char>>& buffer,
                                           int bytes_read, int64_t received_bytes) {
  if (!buffer || bytes_read <= 0) return url_request_ != nullptr;
  // The last chunk is the tail of the body; it is cut out at the end.
  last_chunk_size_ = static_cast<size_t>(bytes_read);
  // A kept body that was read through the buffer is appended here. Otherwise each chunk replaces
  // the one before, so memory use does not grow with the download.
  if (params_.keep_body)
    result_.body.append(buffer->data(), static_cast<size_t>(bytes_read));
  else
    result_.last_chunk.assign(buffer->data(), static_cast<size_t>(bytes_read));
  result_.received_bytes = received_bytes;
  base::WeakPtr<SimpleUrlRequest> weak = weak_factory_.GetWeakPtr();
  if (callbacks_.data) {
    callbacks_.data(std::string_view(buffer->data(), static_cast<size_t>(bytes_read)),
                    received_bytes, id_);
    if (!weak) return false;
  }
  // The callback may have cancelled the network request while leaving this object alive.
  return url_request_ != nullptr;
}

// The buffer is held by value, so a posted task keeps it alive. It is not overwritten meanwhile,
// because the next read starts only after this chunk has been handled.
void SimpleUrlRequest::OnReadCompleted(std::shared_ptr<std::vector<char>> buffer, int bytes_read,
                                       int64_t received_bytes) {
  if (!OnManagerThread()) {
    PostToSelf("OnReadCompleted", [buffer, bytes_read, received_bytes](SimpleUrlRequest* self) {
      self->OnReadCompleted(buffer, bytes_read, received_bytes);
    });
    return;
  }
  if (HandleReadCompleted(buffer, bytes_read, received_bytes)) ReadNext();
}

void SimpleUrlRequest::OnSSLCertificateError(int net_error, const net::SSLInfo& ssl_info,
                                             bool fatal) {
  if (!OnManagerThread()) {
    PostToSelf("OnSSLCertificateError", [net_error, ssl_info, fatal](SimpleUrlRequest* self) {
      self->OnSSLCertificateError(net_error, ssl_info, fatal);
    });
    return;
  }
  // Only recorded: this handler neither continues nor cancels the request. OnMetricsCollected
  // writes the same field.
  result_.ssl_info = ssl_info;
}

void SimpleUrlRequest::OnSucceeded(int64_t received_bytes) {
  if (!OnManagerThread()) {
    PostToSelf("OnSucceeded", [received_bytes](SimpleUrlRequest* self) {
      self->OnSucceeded(received_bytes);
    });
    return;
  }
  result_.received_bytes = received_bytes;
  Complete();
}

void SimpleUrlRequest::OnError(int net_error, int quic_error, const std::string& error_text,
                               int64_t received_bytes) {
  if (!OnManagerThread()) {
    PostToSelf("OnError", [=](SimpleUrlRequest* self) {
      self->OnError(net_error, quic_error, error_text, received_bytes);
    });
    return;
  }
  // All error fields are set before Complete, because the completion callback may read the result
  // and then destroy it.
  result_.error_code = net_error;
  result_.quic_error = quic_error;
  result_.error_text = error_text;
  result_.received_bytes = received_bytes;
  Complete();
}

// Trims the body to what was reported, then hands over. If the stack wrote 70000 bytes and the
// reads reported 65536, the body is cut to 65536.
void SimpleUrlRequest::Complete() {
  // Bytes the stack held ahead of the reads were never received by us.
  if (ReadsInPlace() && result_.body.size() > body_read_) result_.body.resize(body_read_);
  // The size test keeps the subtraction from wrapping below zero. With no chunk read the size is 0
  // and last_chunk is empty. For a body that is not kept, HandleReadCompleted has filled
  // last_chunk already.
  if (params_.keep_body && last_chunk_size_ <= result_.body.size())
    result_.last_chunk = result_.body.substr(result_.body.size() - last_chunk_size_);
  // Nothing may follow this call, as it may destroy the request.
  if (callbacks_.completion) callbacks_.completion(id_);
}

void SimpleUrlRequest::OnCanceled() {
  if (!OnManagerThread()) {
    PostToSelf("OnCanceled", [](SimpleUrlRequest* self) { self->OnCanceled(); });
    return;
  }
  // Leaves error_code as it is, so a redirect that was not followed ends with its status and
  // location and no error.
  Complete();
}

// Fills in the timings only and does not complete the request.
void SimpleUrlRequest::OnMetricsCollected(const net::RequestMetrics& m) {
  if (!OnManagerThread()) {
    PostToSelf("OnMetricsCollected", [m](SimpleUrlRequest* self) { self->OnMetricsCollected(m); });
    return;
  }
  result_.total_ms = Span(m.request_start, m.request_end);
  result_.dns_ms = Span(m.dns_start, m.dns_end);
  result_.send_ms = Span(m.sending_start, m.sending_end);
  result_.push_ms = Span(m.push_start, m.push_end);
  result_.connect_ms = Span(m.connect_start, m.connect_end);
  result_.tls_ms = Span(m.ssl_start, m.ssl_end);
  result_.proxy_ms = Span(m.proxy_start, m.proxy_end);
  result_.socket_reused = m.socket_reused;
  result_.sent_bytes = m.sent_bytes;
  result_.metrics_received_bytes = m.received_bytes;
  result_.ssl_info = m.ssl_info;
  LOG(INFO) << "OnMetricsCollected" << ", " << m.request_start_time.InMillisecondsSinceUnixEpoch()
            << ", request time " << result_.total_ms << ", dns " << result_.dns_ms << ", connect "
            << result_.connect_ms << ", ssl " << result_.tls_ms << ", send " << result_.send_ms
            << ", push " << result_.push_ms << " header "
            << Span(m.request_start, m.response_start) << ", request end "
            << Span(m.request_start, m.request_end) << ", request " << result_.total_ms
            << ", socket reused " << m.socket_reused << ", send bytes " << m.sent_bytes
            << ", receive byte " << m.received_bytes << ", url " << net::UrlForLog(params_.url.text()) << ", id "
            << id_;
}

void SimpleUrlRequest::OnConnected(const std::string& remote_ip, int remote_port) {
  if (!OnManagerThread()) {
    PostToSelf("OnConnected", [remote_ip, remote_port](SimpleUrlRequest* self) {
      self->OnConnected(remote_ip, remote_port);
    });
    return;
  }
  // A later connection, such as one made after a redirect, overwrites the address, so the last one
  // reported stays.
  result_.remote_ip = remote_ip;
  result_.remote_port = remote_port;
}

// Does not post to the manager thread, so the handle is used only during the stack's call.
void SimpleUrlRequest::OnAuthChallenge(net::AuthHandle* handle,
                                       const net::AuthChallengeInfo& info) {
  // A challenge from the origin server goes unanswered, so the proxy's credentials are not sent to
  // it.
  if (!handle || !info.is_proxy || !context_) return;
  // Proxies of other schemes get no answer from here either.
  if (!info.challenger.starts_with("http://") && !info.challenger.starts_with("https://")) return;
  handle->SetAuth(base::UTF8ToUTF16(context_->proxy_user()),
                  base::UTF8ToUTF16(context_->proxy_password()));
}

}  // namespace zel
