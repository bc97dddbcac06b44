// The network thread's side of a request: the transfer, its callbacks, its
// end and the time-outs.
#include "request.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/json_text.h"
#include "request_util.h"

namespace rivlet {
namespace {

using Clock = std::chrono::steady_clock;

// Other 3xx codes, such as 304, are not redirects and reach the client as ordinary responses.
bool IsRedirectStatus(int32_t s) {
  return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}


}  // namespace

// The thunks turn curl's C callbacks into method calls on the object registered as their data
// pointer. Their return value goes back to curl, which treats a header or body count other than
// size * n as an error, apart from the pause code.
size_t RequestCore::HeaderThunk(char* p, size_t size, size_t n, void* self) {
  return static_cast<RequestCore*>(self)->OnHeader(p, size * n);
}
size_t RequestCore::BodyThunk(char* p, size_t size, size_t n, void* self) {
  return static_cast<RequestCore*>(self)->OnBody(p, size * n);
}
size_t RequestCore::UploadThunk(char* p, size_t size, size_t n, void* self) {
  return static_cast<RequestCore*>(self)->OnUploadRead(p, size * n);
}

// Builds the curl handle for the current URL and returns it to the caller, who must clean it up;
// null means curl could not create one. Runs under the request's lock, taken by NetStart.
CURL* RequestCore::BuildTransfer() {
  const Cronet_EngineParams& ep = engine_->params();
  CURL* e = curl_easy_init();
  if (!e) return nullptr;
  curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  // Keeps curl from using signals for its time-outs, which is needed in a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Redirects are not followed by curl: HeadComplete reports them and the client decides.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  net::ApplySafeCurlDefaults(e);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &RequestCore::HeaderThunk);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &RequestCore::BodyThunk);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
  // Without this the proxy's answer to CONNECT would reach OnHeader and be taken for the response
  // head.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // HTTP/2 is offered over TLS only; plain http stays at 1.1.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   ep.enable_http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  engine_->ConfigureTransfer(e);
  if (!ep.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, ep.user_agent.c_str());
  const char* encodings = ep.enable_brotli ? "gzip, deflate, br" : "gzip, deflate";
  bool has_accept_encoding = FindHeader(headers_, "accept-encoding") != nullptr;
  // Setting CURLOPT_ACCEPT_ENCODING would also make curl decode the body. A client that wants the
  // raw bytes therefore gets the header by hand further down, unless it set its own.
  if (bypass_decompression_) {
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  } else {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, encodings);
  }

  // curl does not copy the header list, so it lives in a member for the whole transfer. The old
  // list can go here because NetStart has already stopped the transfer that used it.
  if (slist_) curl_slist_free_all(slist_);
  slist_ = nullptr;
  bool upload = has_upload_ && !upload_dropped_;
  for (const auto& h : headers_) {
    std::string n = Lower(h.name);
    if (n == "content-length" || n == "transfer-encoding") continue;  // framing is ours
    // curl reads "Name:" as a request to remove the header; "Name;" sends it with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    slist_ = curl_slist_append(slist_, line.c_str());
  }
  if (bypass_decompression_ && !has_accept_encoding)
    slist_ = curl_slist_append(slist_, (std::string("Accept-Encoding: ") + encodings).c_str());
  // An empty entry stops curl from adding its own "Expect: 100-continue", which can delay an
  // upload.
  if (!FindHeader(headers_, "expect")) slist_ = curl_slist_append(slist_, "Expect:");
  if (method_ == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (upload) {
    // Every upload is set up as a POST fed by UploadThunk. For a method such as PUT,
    // CURLOPT_CUSTOMREQUEST then changes only the word in the request line.
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &RequestCore::UploadThunk);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    // A negative length means unknown, and the body is sent in chunks.
    if (upload_length_ >= 0) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload_length_));
    } else {
      slist_ = curl_slist_append(slist_, "Transfer-Encoding: chunked");
    }
    if (method_ != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
    // Keeps curl from adding its default form content type, which the client did not ask for.
    if (!FindHeader(headers_, "content-type")) slist_ = curl_slist_append(slist_, "Content-Type:");
  } else if (method_ == "POST") {
    // A POST without an upload sends an explicit empty body; otherwise curl would look for data
    // from its read callback.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    if (!FindHeader(headers_, "content-type")) slist_ = curl_slist_append(slist_, "Content-Type:");
  } else if (method_ != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, slist_);

  // The proxy is always set, so no proxy from the environment applies.
  proxy_used_.clear();
  if (!(load_flags_ & RIVLET_LOAD_BYPASS_PROXY)) {
    ProxyRule rule = engine_->proxy_rule();
    proxy_used_ = HttpScheme(url_) == "https" ? rule.https : rule.http;
  }
  through_proxy_ = !proxy_used_.empty();
  net::SetCurlProxy(e, proxy_used_.c_str());
  if (through_proxy_ && auth_) {
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, auth_->username.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, auth_->password.c_str());
    // Sent with the first request: with a probing scheme curl would hand us
    // the proxy's 407 answer as if it were the response.
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  if (connect_timeout_ms_ > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_ms_));
  if (request_timeout_ms_ > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request_timeout_ms_));

  nlohmann::json sent = nlohmann::json::array();
  for (curl_slist* s = slist_; s; s = s->next) {
    std::string line = s->data;
    // Splits at either separator, so "X-A;" is traced as name X-A with an empty value.
    size_t colon = line.find_first_of(":;");
    std::string name = line.substr(0, colon);
    sent.push_back(colon == std::string::npos ? line : name + ": " + RedactHeaderValue(name, Trim(line.substr(colon + 1))));
  }
  RIVLET_TRACE(this, {{"call", "transfer"},
               {"url", RedactUrl(url_)},
               {"method", method_},
               {"headers", sent},
               {"proxy", proxy_used_},
               {"upload_length", upload ? upload_length_ : 0}});
  return e;
}

// Starts a transfer, also after a rewind. State that belongs to one transfer is reset here, so
// nothing of a previous head, pause or staged chunk carries over.
void RequestCore::NetStart() {
  NetStop();
  CURL* e;
  {
    CoreLock lock(this);
    // The request may have ended while this task was waiting on the network thread.
    if (terminal_) return;
    state_ = State::kWaitingHead;
    in_head_ = false;
    transfer_was_redirect_ = false;
    recv_paused_ = send_paused_ = false;
    head_check_ = net::ResponseHeadCheck();
    staged_off_ = staged_len_ = 0;
    last_activity_ = Clock::now();
    e = BuildTransfer();
    if (!e) {
      FailLocked(NetErrorRecord(net::ERR_FAILED));
      return;
    }
  }
  easy_ = e;
  engine_->AddTransfer(e, shared_from_this());
}

// May be called repeatedly, as a null easy_ means there is nothing to stop. The handle must leave
// the engine before cleanup frees it.
void RequestCore::NetStop() {
  if (!easy_) return;
  engine_->RemoveTransfer(easy_);
  curl_easy_cleanup(easy_);
  easy_ = nullptr;
}

void RequestCore::NetApplyPause() {
  if (!easy_) return;
  int bits;
  {
    CoreLock lock(this);
    if (terminal_) return;
    // curl sets both directions in one call, so both flags are passed each time; sending one alone
    // would release the other.
    bits = (recv_paused_ ? CURLPAUSE_RECV : 0) | (send_paused_ ? CURLPAUSE_SEND : 0);
  }
  // Called after the lock is released, because unpausing can run OnBody before curl_easy_pause
  // returns, and OnBody takes the lock.
  curl_easy_pause(easy_, bits);
}

// Collects one response head line by line. It returns the full n, not the trimmed length, since
// any other count makes curl end the transfer.
size_t RequestCore::OnHeader(const char* p, size_t n) {
  std::string_view line(p, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Ends the transfer; the error goes into the outcome.
  if (head_check_.OnHeaderLine(line) != net::OK) return 0;
  // Each status line starts a new head, which drops the fields of an earlier interim one.
  // "HTTP/1.1 200 OK" gives status 200 and protocol http/1.1, and "HTTP/2 200" gives h2. Without a
  // space the status stays 0.
  if (line.substr(0, 5) == "HTTP/") {
    in_head_ = true;
    cur_headers_.clear();
    cur_status_ = 0;
    size_t sp = line.find(' ');
    std::string version(line.substr(5, sp == std::string_view::npos ? line.size() : sp - 5));
    if (sp != std::string_view::npos) {
      std::string code(line.substr(sp + 1, 3));
      cur_status_ = std::atoi(code.c_str());
    }
    cur_protocol_ = version == "2" ? "h2" : version == "3" ? "h3" : "http/" + version;
    return n;
  }
  if (!in_head_) return n;  // trailers
  if (line.empty()) {
    in_head_ = false;
    // Interim heads are skipped: after a 103 the client sees only the 200 that follows. 101 counts
    // as a final answer.
    if (cur_status_ >= 100 && cur_status_ < 200 && cur_status_ != 101) return n;
    HeadComplete();
    return n;
  }
  // A line that starts with a blank continues the previous value, joined by one space.
  if ((line[0] == ' ' || line[0] == '\t') && !cur_headers_.empty()) {
    cur_headers_.back().value += " " + Trim(line);
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    cur_headers_.push_back({std::string(line), ""});
  } else {
    cur_headers_.push_back({std::string(line.substr(0, colon)), Trim(line.substr(colon + 1))});
  }
  return n;
}

// Publishes a finished head to the client, as a redirect or as the start of the response. Heads
// that arrive in any state but kWaitingHead are ignored.
void RequestCore::HeadComplete() {
  CoreLock lock(this);
  last_activity_ = Clock::now();
  if (terminal_ || state_ != State::kWaitingHead) return;
  auto info = std::make_unique<Cronet_UrlResponseInfo>();
  info->status = cur_status_;
  info->headers = cur_headers_;
  info->protocol = cur_protocol_;
  info->url = url_;
  info_ = info.get();
  // infos_ keeps the object alive with the request, so the raw pointers in queued callbacks stay
  // valid after info_ moves on.
  infos_.push_back(std::move(info));
  Cronet_UrlResponseInfo* ri = info_;
  const char* location = FindHeader(ri->headers, "location");
  // A redirect status without a usable Location is delivered as a normal response.
  if (IsRedirectStatus(ri->status) && location && *location) {
    state_ = State::kRedirect;
    transfer_was_redirect_ = true;
    redirect_target_ = ResolveUrl(url_, location);
    // The closures take their own copy, as redirect_target_ is a member that a later redirect
    // overwrites.
    std::string target = redirect_target_;
    PostCallback(
        true,
        [ri, target] {
          return nlohmann::json{
              {"call", "onRedirectReceived"}, {"status", ri->status}, {"location", RedactUrl(target)}};
        },
        [ri, target](Cronet_UrlRequestCallback* cb, Cronet_UrlRequest* h) { cb->on_redirect(cb, h, ri, target.c_str()); });
    return;
  }
  state_ = State::kResponse;
  PostCallback(
      true,
      [ri] {
        return nlohmann::json{{"call", "onResponseStarted"},
                              {"status", ri->status},
                              {"protocol", ri->protocol},
                              {"headers", HeadersJson(ri->headers)}};
      },
      [ri](Cronet_UrlRequestCallback* cb, Cronet_UrlRequest* h) { cb->on_response_started(cb, h, ri); });
}

size_t RequestCore::OnBody(const char* p, size_t n) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(p);
  CoreLock lock(this);
  last_activity_ = Clock::now();
  if (terminal_ || state_ != State::kResponse) return n;  // redirect bodies are dropped
  // The shortcut is allowed only with an empty queue; otherwise these bytes would overtake older
  // ones.
  if (pending_read_ && received_.empty() && pending_read_->size > 0) {
    // The client waits: straight into its buffer, handed out once full or
    // at the end of this pass over the sockets.
    size_t k = std::min<uint64_t>(n, pending_read_->size - pending_fill_);
    // Nothing has been changed before this test, so falling through to the pause is harmless. With
    // a 10000-byte buffer filled to 4000 and n of 16384, k is 6000 and the other 10384 must fit in
    // the queue.
    if (n - k <= received_.space()) {
      CopyPastCache(pending_read_->data.get() + pending_fill_, data, k);
      pending_fill_ += k;
      received_.Write(data + k, n - k);
      bytes_received_ += n;
      if (pending_fill_ == pending_read_->size) {
        DeliverPendingReadLocked();
      }
      return n;
    }
  }
  // All or nothing: after a pause curl hands over the same bytes again, so taking a part would
  // duplicate it.
  if (received_.space() < n) {
    recv_paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // The reader never touches the free part of the queue, so the copies need
  // no lock.
  for (size_t done = 0; done < n;) {
    // A span can be shorter than what remains, hence the loop. The bytes become readable only with
    // CommitWrite, under the lock.
    ByteQueue::WriteSpan span = received_.BeginWrite();
    size_t k = std::min(span.n, n - done);
    lock.unlock();
    CopyPastCache(span.p, data + done, k);
    lock.lock();
    received_.CommitWrite(k);
    done += k;
  }
  bytes_received_ += n;
  // The lock was open during the copies, so the request may have ended or the client may have
  // started a read in the meantime.
  if (!terminal_ && pending_read_ && pending_read_->size > 0) {
    pending_fill_ += received_.Read(pending_read_->data.get() + pending_fill_,
                                pending_read_->size - pending_fill_);
    if (pending_fill_ == pending_read_->size) {
      DeliverPendingReadLocked();
    }
  }
  return n;
}

// Delivers a partly filled buffer, so the client does not wait for a full one when the peer sends
// slowly. With nothing filled, the read stays pending.
void RequestCore::NetFlush() {
  CoreLock lock(this);
  if (terminal_ || !pending_read_ || pending_fill_ == 0) return;
  DeliverPendingReadLocked();
}

// Gives curl the staged bytes. If 65536 are staged and n is 16384, four calls empty the stage. The
// last one asks the provider for the next chunk unless the body has ended.
size_t RequestCore::OnUploadRead(char* p, size_t n) {
  CoreLock lock(this);
  if (terminal_) return CURL_READFUNC_ABORT;
  last_activity_ = Clock::now();
  if (staged_len_ > 0) {
    size_t k = std::min(n, staged_len_);
    std::memcpy(p, upload_buf_->data.get() + staged_off_, k);
    staged_off_ += k;
    staged_len_ -= k;
    bytes_sent_ += k;
    if (staged_len_ == 0 && !upload_eof_ && !upload_outstanding_) RequestProviderReadLocked();
    return k;
  }
  // Zero tells curl that the body is complete, so a mere lack of data must pause instead.
  if (upload_eof_) return 0;
  if (!upload_outstanding_) RequestProviderReadLocked();
  // Tells OnUploadReadSucceeded that it has to wake the transfer.
  send_paused_ = true;
  return CURL_READFUNC_PAUSE;
}

void RequestCore::NetTransferDone(CURLcode result) {
  net::CurlOutcome failure;
  failure.curl_code = result;
  // Must come before NetStop, which frees the handle this reads from.
  if (easy_) failure = net::ReadCurlOutcome(easy_, result);
  failure.via_proxy = through_proxy_;
  failure.head_error = head_check_.error();
  NetStop();
  CoreLock lock(this);
  // The end of a redirect's transfer says nothing about the request, which
  // may already be on its way to the next location.
  if (terminal_ || transfer_was_redirect_) return;
  switch (state_) {
    case State::kRedirect:
      return;  // waiting for the client's decision
    case State::kStarting:
    case State::kWaitingHead:
      // A transfer that ends cleanly without a head still gives the client no response, so it
      // counts as a failure.
      if (result == CURLE_OK)
        FailLocked(NetErrorRecord(net::ERR_EMPTY_RESPONSE));
      else
        FailLocked(MapTransferFailure(failure));
      return;
    case State::kResponse:
      body_done_ = true;
      // The error is only stored, so bytes that arrived before it can still be read; FinishLocked
      // reports it later.
      if (result != CURLE_OK) body_error_ = MapTransferFailure(failure);
      // Bytes already in the client's buffer are delivered first, and the request stays open. It
      // ends here only when a read is waiting and nothing is left for it.
      if (pending_read_ && pending_fill_ > 0) {
        DeliverPendingReadLocked();
      } else if (pending_read_ && received_.empty()) {
        Cronet_Buffer* buffer = pending_read_;
        pending_read_ = nullptr;
        FinishLocked(buffer);
      } else if (pending_read_ && pending_read_->size == 0) {
        FailLocked(NetErrorRecord(net::ERR_FAILED));
      }
      return;
    default:
      return;
  }
}

bool RequestCore::NeedsTicks() {
  CoreLock lock(this);
  return read_timeout_ms_ > 0 || write_timeout_ms_ > 0;
}

// Fails the request when the peer has been silent for too long. last_activity_ is renewed by
// heads, body data and upload reads.
void RequestCore::NetTick(Clock::time_point now) {
  CoreLock lock(this);
  if (terminal_ || (read_timeout_ms_ <= 0 && write_timeout_ms_ <= 0)) return;
  // Time spent waiting for the client (a full queue, an unanswered upload
  // read) does not count against the peer.
  if (recv_paused_ || (upload_outstanding_ && send_paused_)) {
    last_activity_ = now;
    return;
  }
  if (state_ != State::kWaitingHead && state_ != State::kResponse) return;
  // No read is pending, so the delay is the client's and the clock starts afresh.
  if (state_ == State::kResponse && pending_read_ == nullptr) {
    last_activity_ = now;
    return;
  }
  // The write limit applies while the body is still being supplied, the read limit afterwards.
  // With limits of 5000 and 30000 ms, a stalled upload fails after 5 seconds and a late answer
  // after 30. A limit of zero or less is off.
  bool uploading = has_upload_ && !upload_dropped_ && !upload_eof_ && state_ == State::kWaitingHead;
  int32_t limit = uploading ? write_timeout_ms_ : read_timeout_ms_;
  if (limit <= 0) return;
  if (now - last_activity_ >= std::chrono::milliseconds(limit))
    FailLocked(NetErrorRecord(net::ERR_TIMED_OUT));
}

// Stops the transfer directly, being on the network thread already. The NetStop that FailLocked
// posts then finds easy_ null, and a finished request keeps its outcome.
void RequestCore::NetEngineShutdown() {
  NetStop();
  CoreLock lock(this);
  FailLocked(NetErrorRecord(net::ERR_ABORTED));
}

}  // namespace rivlet
