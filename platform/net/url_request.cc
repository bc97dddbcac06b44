// The request's life: start, redirects, reads, the end and its metrics.
#include "net/url_request.h"

#include <curl/curl.h>

#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "base/string_util.h"
#include "net/curl_core.h"
#include "net/net_errors.h"
#include "net/url_request_context_core.h"
#include "net/url_request_internal.h"

namespace net {

using internal::FindHeader;
using internal::kBodyHighWater;
using internal::kBodyResumeDrop;
using internal::TrimSpace;

namespace internal {

// The result is a view into the caller's characters, valid as long as they are. Line ends are cut
// only at the back, where a header line carries them: " a\r\n" gives "a".
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// With repeated headers the first one wins. The pointer goes into `headers` and may die with a
// change to that list; null means absent, unlike a header with an empty value.
const std::string* FindHeader(const HttpHeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (base::EqualsCaseInsensitiveASCII(n, name)) return &v;
  return nullptr;
}

}  // namespace internal

namespace {

std::atomic<uint64_t> g_next_serial{1};

// The range is -200 down to -299: both of these match, -300 does not.
bool IsCertificateError(int error) { return error <= -200 && error > -300; }

}  // namespace

struct URLRequest::IdleTimer {
  explicit IdleTimer(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
};

struct URLRequest::DeadlineTimer {
  explicit DeadlineTimer(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
};

URLRequest::URLRequest(URLRequestContext* context, const GURL& url, URLRequestDelegate* delegate,
                       int64_t network)
    : context_(context),
      core_(context->core_),
      delegate_(delegate),
      network_(network),
      serial_(g_next_serial.fetch_add(1)),
      url_(url) {
  core_->live.insert(this);
  internal::RegisterForTls(serial_, this);
}

// The order matters: libcurl wants the handle out of the multi before cleanup, and it only borrows
// the header and resolve lists, so they are freed after the handle. Timer handlers that still run
// find their weak pointer empty.
URLRequest::~URLRequest() {
  if (idle_timer_) idle_timer_->timer.cancel();
  if (deadline_timer_) deadline_timer_->timer.cancel();
  internal::UnregisterForTls(serial_);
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

// Does nothing once the request has left kIdle, which a Cancel before the start also brings about.
// A failed check reaches the delegate through a posted Dispatch, not from inside this call.
void URLRequest::Start() {
  if (state_ != State::kIdle) return;
  start_time_ = base::Time::Now();
  start_ticks_ = base::TimeTicks::Now();
  if (method_.empty()) method_ = upload_.empty() ? "GET" : "POST";
  // Anything else would be written into the request line as it stands.
  if (!IsHttpToken(method_)) return FailBeforeStart(ERR_INVALID_ARGUMENT);
  if (!url_.is_valid()) return FailBeforeStart(ERR_INVALID_URL);
  // Only HTTP(S) goes out, whatever libcurl could speak.
  if (!url_.SchemeIsHTTPOrHTTPS()) return FailBeforeStart(ERR_DISALLOWED_URL_SCHEME);
  easy_ = curl_easy_init();
  if (!easy_) return FailBeforeStart(ERR_INSUFFICIENT_RESOURCES);
  ConfigureEasy();
  // Zero means the context's default; a negative value stays and turns the idle check off.
  if (idle_timeout_.is_zero()) idle_timeout_ = context_->config().idle_timeout;
  ArmDeadline();
  StartHop();
}

// Armed once in Start, so redirects, authentication retries and proxy changes share one time
// budget. Zero or less sets no limit.
void URLRequest::ArmDeadline() {
  if (total_timeout_ <= base::TimeDelta()) return;
  deadline_timer_ = std::make_unique<DeadlineTimer>(core_->io);
  deadline_timer_->timer.expires_after(std::chrono::microseconds(total_timeout_.InMicroseconds()));
  base::WeakPtr<URLRequest> weak = weak_factory_.GetWeakPtr();
  deadline_timer_->timer.async_wait([weak](const asio::error_code& ec) {
    if (ec) return;
    if (URLRequest* self = weak.get()) self->OnDeadline();
  });
}

void URLRequest::OnDeadline() {
  // A redirect waiting for its caller is the caller's time, as a read is.
  if (state_ != State::kWaitingHead && state_ != State::kReading) return;
  // Once the transfer has ended by itself its outcome stands, even if the caller has yet to read
  // the buffered rest.
  if (transfer_done_ && !in_multi_) return;
  Detach();
  // The error travels the normal way: while reading, Dispatch first hands out what is buffered and
  // reports the timeout to the read after that.
  forced_error_ = ERR_TIMED_OUT;
  transfer_done_ = true;
  ScheduleDispatch();
}

void URLRequest::ArmIdleCheck(base::TimeDelta delay) {
  if (idle_timeout_ <= base::TimeDelta()) return;
  if (!idle_timer_) idle_timer_ = std::make_unique<IdleTimer>(core_->io);
  // Moving the expiry cancels the older wait, but a handler already queued still comes without an
  // error; its old number lets OnIdleCheck drop it.
  const uint64_t generation = ++idle_generation_;
  idle_timer_->timer.expires_after(std::chrono::microseconds(delay.InMicroseconds()));
  base::WeakPtr<URLRequest> weak = weak_factory_.GetWeakPtr();
  idle_timer_->timer.async_wait([weak, generation](const asio::error_code& ec) {
    if (ec) return;
    if (URLRequest* self = weak.get()) self->OnIdleCheck(generation);
  });
}

void URLRequest::OnIdleCheck(uint64_t generation) {
  if (generation != idle_generation_ || !in_multi_ || transfer_done_) return;
  if (state_ != State::kWaitingHead && state_ != State::kReading) return;
  const base::TimeTicks now = base::TimeTicks::Now();
  // Held for a reader that does not read: the silence is ours.
  if (paused_) last_activity_ = now;
  const base::TimeDelta quiet = now - last_activity_;
  // With a 30 s limit and 10 s of quiet the check comes back in 20 s, when the limit could be
  // reached at the earliest.
  if (quiet < idle_timeout_) return ArmIdleCheck(idle_timeout_ - quiet);
  Detach();
  forced_error_ = ERR_TIMED_OUT;
  transfer_done_ = true;
  ScheduleDispatch();
}

void URLRequest::FailBeforeStart(int net_error) {
  early_error_ = net_error;
  transfer_done_ = true;
  state_ = State::kWaitingHead;
  ScheduleDispatch();
}

// The origin is scheme, host and effective port: https on port 443 equals https with no port, but
// http to https on the same host is a change. Must run while url_ still holds the old URL.
void URLRequest::ForgetOriginCredentials(const GURL& target) {
  if (target.scheme() == url_.scheme() && target.host() == url_.host() &&
      target.EffectiveIntPort() == url_.EffectiveIntPort())
    return;
  // What the caller or a challenge gave for one origin never goes to another.
  std::erase_if(headers_, [](const auto& h) {
    return base::EqualsCaseInsensitiveASCII(h.first, "Authorization") ||
           base::EqualsCaseInsensitiveASCII(h.first, "Proxy-Authorization") ||
           base::EqualsCaseInsensitiveASCII(h.first, "Cookie");
  });
  has_server_auth_ = false;
  server_auth_tried_ = false;
  server_user_.clear();
  server_password_.clear();
}

void URLRequest::FollowDeferredRedirect() {
  if (state_ != State::kRedirectPending) return;
  ForgetOriginCredentials(redirect_target_);
  const int status = head_.http_status_code;
  // 303 turns every method but HEAD into GET; 301 and 302 do so for POST alone, so a PUT stays a
  // PUT. 307 and 308 keep method and body.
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

// Moves the finished hop's bytes into the totals, and so must run before StartHop. Body and header
// counts are zeroed because ReceivedBytes adds them to the total and would count them twice.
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

// One read at a time: a call while another is pending is dropped without a callback. The buffer
// must live until OnReadCompleted; null is accepted only with a sink, whose data is handed out in
// place.
void URLRequest::Read(char* buffer, int size) {
  if (state_ != State::kReading || read_pending_ || size <= 0 || (!buffer && !sink_)) return;
  read_buffer_ = buffer;
  read_size_ = size;
  read_pending_ = true;
  ScheduleDispatch();
}

// The state turns kDone at once, so a Dispatch already posted does nothing; metrics and OnCanceled
// follow in a posted task. Canceling before Start makes no callback, and canceling a finished
// request changes nothing.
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

// Unlike Cancel it tells the delegate nothing: posted tasks and timer handlers lose their weak
// pointer and return.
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

// Several events may fold into one posted Dispatch, which looks at the state afresh. The flag is
// cleared at its start, so work that comes up during a callback can post another.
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

size_t URLRequest::HighWater() const {
  return std::max<size_t>(static_cast<size_t>(read_size_), kBodyHighWater);
}

// Resumes only once the backlog is kBodyResumeDrop below the mark, so that a stream near the limit
// does not switch between paused and running on each small read.
void URLRequest::MaybeUnpause() {
  if (!paused_ || !in_multi_) return;
  if (Buffered() > HighWater() - kBodyResumeDrop) return;
  paused_ = false;
  // Resuming hands the held data over at once; when that write is refused
  // (the body limit) the transfer is over, and libcurl reports it nowhere
  // else.
  const CURLcode resumed = curl_easy_pause(easy_, CURLPAUSE_CONT);
  if (resumed != CURLE_OK && in_multi_) OnTransferDone(resumed);
}

void URLRequest::ReportConnected() {
  if (connected_reported_ || remote_ip_.empty()) return;
  connected_reported_ = true;
  delegate_->OnConnected(remote_ip_, remote_port_);
}

// Takes the request one step on from what has been recorded. The delegate may delete the request
// in a callback, so `weak` is checked before members are used again, and state changes come before
// the call that reports them.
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
    // A redirect, a challenge or an error waits for the transfer's end, so the handle is free for
    // the next hop.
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
      // Location may be relative: "z" at path /x/y leads to /x/z. A missing header leaves an empty
      // URL, which ends in the same error as a malformed one.
      GURL target = location ? url_.Resolve(*location) : GURL();
      if (!target.is_valid()) return Finish(ERR_INVALID_REDIRECT);
      if (!target.SchemeIsHTTPOrHTTPS()) return Finish(ERR_UNSAFE_REDIRECT);
      redirect_target_ = target;
      state_ = State::kRedirectPending;
      head_.received_byte_count = ReceivedBytes();
      delegate_->OnReceivedRedirect(target, head_);
      return;
    }
    const int error = early_error_ ? early_error_ : MapOutcome();
    // Tried before the failure is reported: on true a new hop has begun and the delegate does not
    // hear of the error.
    if (FallBackToNextProxy(error)) return;
    ReportConnected();
    if (!weak) return;
    return Finish(error);
  }
  if (state_ == State::kReading && read_pending_) {
    // Data goes before the end: sink, direct bytes and pending_ are tried ahead of transfer_done_,
    // so a transfer that failed late still delivers what arrived.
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
      // Read bytes stay in front until they exceed 1 MiB and half of the string. Erasing then
      // moves fewer bytes than were read: at offset 3 MiB of 5 MiB only 2 MiB move.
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
      return Finish(curl_code_ == CURLE_OK && !forced_error_ ? OK : MapOutcome());
    }
    MaybeUnpause();
  }
}

bool URLRequest::FallBackToNextProxy(int net_error) {
  // Only a proxy that could not be reached is left for the next one; an
  // answer from it (a refused tunnel, a challenge) is the request's result.
  if (net_error != ERR_PROXY_CONNECTION_FAILED || proxy_index_ + 1 >= proxy_list_.size())
    return false;
  context_->MarkProxyBad(proxy_list_[proxy_index_], net_error);
  ++proxy_index_;
  AccumulateHopCounts();
  StartHop(/*next_proxy=*/true);
  return true;
}

int URLRequest::MapOutcome() {
  // A timeout took the handle out of the multi itself, so libcurl's code says nothing about it and
  // the forced error wins.
  if (forced_error_) return forced_error_;
  CurlOutcome o = ReadCurlOutcome(easy_, curl_code_);
  o.head_error = head_check_.error();
  if (connect_code_) o.proxy_connect_code = connect_code_;
  o.via_proxy = !proxy_text_.empty();
  return MapCurlOutcome(o);
}

// The state is final before the first callback. Metrics come first, then success or error; a
// certificate report follows OnError and does not replace it.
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

// Also feeds the network quality observer, so it should run once per request: Finish and Cancel
// both enter kDone first, which bars the other.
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
  // libcurl's times are microseconds from the start of the hop, each including the ones before.
  // With lookup 20000, connect 50000 and app 90000, DNS takes 0 to 20 ms, connect 20 to 90 ms with
  // TLS at 50 to 90 ms inside it, and the observed round trip is 30 ms.
  auto at = [this](curl_off_t us) { return hop_start_ + base::Microseconds(us); };
  m.sent_bytes += request_size + uploaded;
  // Zero new connections could also mean that the request never got one; pre > 0 shows it came as
  // far as sending.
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
  // Bytes * 8 * 1000 / microseconds is kilobits per second: 1,000,000 bytes in 2 s give 4000.
  // Bodies up to 64 KiB are left out, and without first > 0 there is no response_start to measure
  // from.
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

void URLRequest::OnTransferDone(int curl_code) {
  Detach();
  transfer_done_ = true;
  curl_code_ = curl_code;
  if (remote_ip_.empty()) NotePrimaryAddress();
  ScheduleDispatch();
}

void URLRequest::NotePrimaryAddress() {
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &port);
  if (ip && *ip) {
    remote_ip_ = ip;
    remote_port_ = static_cast<int>(port);
  }
}

}  // namespace net
