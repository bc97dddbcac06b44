// The client side of a request: set-up, start, redirects, reads, cancel and
// the request log.
#include "request.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/json_text.h"
#include "request_util.h"

namespace rivlet {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// A read still waiting here was never answered, so its buffer belongs to the core and is released
// with it.
RequestCore::~RequestCore() {
  if (pending_read_) Cronet_Buffer_Destroy(pending_read_);
  if (slist_) curl_slist_free_all(slist_);
}

// Adds the serial to every line and the client's request id when there is one, so the lines of one
// request can be joined. Runs with mu_ held, since it reads request_id_.
void RequestCore::TraceLocked(nlohmann::json line) {
  if (!engine_ || !engine_->tracer().enabled()) return;
  line["request"] = serial_;
  if (!request_id_.empty()) line["request_id"] = request_id_;
  engine_->tracer().Write(line);
}

// ---- Client side ----------------------------------------------------------

Cronet_RESULT RequestCore::Init(Cronet_Engine* engine, const char* url,
                                const Cronet_UrlRequestParams* params,
                                Cronet_UrlRequestCallback* callback, Cronet_Executor* executor) {
  // The null checks below return before engine_ is set, so those refusals leave no trace line.
  // Every refusal leaves the state at kCreated, because kInitialized is set as the last step.
  CoreLock lock(this);
  if (state_ != State::kCreated) return Cronet_RESULT_ILLEGAL_STATE_REQUEST_ALREADY_INITIALIZED;
  if (!engine) return Cronet_RESULT_NULL_POINTER_ENGINE;
  if (!url) return Cronet_RESULT_NULL_POINTER_URL;
  if (!params) return Cronet_RESULT_NULL_POINTER_PARAMS;
  if (!callback) return Cronet_RESULT_NULL_POINTER_CALLBACK;
  if (!executor || !executor->execute) return Cronet_RESULT_NULL_POINTER_EXECUTOR;
  if (!engine->core->started()) return Cronet_RESULT_ILLEGAL_STATE;
  engine_ = engine->core;
  serial_ = engine_->NextSerial();

  std::string method = params->method;
  // A request with a body provider and no method becomes a POST.
  if (method.empty()) method = params->provider ? "POST" : "GET";
  // The first non-empty value wins. The header also stays in the list that is sent, unlike the
  // x-rivlet- ones filtered out below.
  for (const auto& h : params->headers) {
    if (strcasecmp(h.name.c_str(), "x-request-id") == 0 && request_id_.empty()) request_id_ = h.value;
  }
  nlohmann::json trace = {{"call", "Cronet_UrlRequest_InitWithParams"},
                          {"url", RedactUrl(url)},
                          {"method", method},
                          {"headers", HeadersJson(params->headers)},
                          {"load_flags", params->load_flags},
                          {"priority", params->priority},
                          {"upload", params->provider != nullptr}};
  if (params->auth) {
    trace["proxy_username"] = params->auth->username;
    trace["proxy_password"] = "[redacted]";
  }
  // Used for success as well: it adds the result to the prepared line, writes it and hands the
  // result back, so each exit after this point is logged in the same form.
  auto refuse = [&](Cronet_RESULT r) {
    trace["result"] = r;
    RIVLET_TRACE(this, trace);
    return r;
  };
  if (HttpScheme(url).empty()) return refuse(Cronet_RESULT_ILLEGAL_ARGUMENT);
  if (!net::IsHttpToken(method)) return refuse(Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_HTTP_METHOD);
  // All headers are checked before any is stored, including the x-rivlet- ones that are not sent.
  for (const auto& h : params->headers) {
    if (!net::IsValidHeaderName(h.name) || !net::IsValidHeaderValue(h.value))
      return refuse(Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_HTTP_HEADER);
  }
  TestSettings settings = engine_->test_settings();
  // Rules are looked up by request id, so a request without one never matches. A rule for the
  // "init" stage acts here; the others stay in fail_rule_ for Start and Read.
  if (auto it = settings.fail_requests.find(request_id_);
      !request_id_.empty() && it != settings.fail_requests.end()) {
    fail_rule_ = it->second;
    if (fail_rule_->stage == "init") return refuse(static_cast<Cronet_RESULT>(fail_rule_->result));
  }

  // original_url_ keeps the first address for the log, while url_ moves on with each redirect.
  original_url_ = url_ = url;
  url_chain_.push_back(url_);
  method_ = method;
  for (const auto& h : params->headers) {
    // Lower case serves the comparison alone; the header is stored with the client's spelling.
    std::string lname = Lower(h.name);
    if (lname == "x-rivlet-bypass-decompression") {
      bypass_decompression_ = h.value == "1";
      continue;
    }
    if (lname.rfind("x-rivlet-", 0) == 0) continue;  // our own, never sent
    headers_.push_back(h);
  }
  priority_ = params->priority;
  request_timeout_ms_ = params->request_timeout_ms;
  connect_timeout_ms_ = params->connect_timeout_ms;
  read_timeout_ms_ = params->read_timeout_ms;
  write_timeout_ms_ = params->write_timeout_ms;
  load_flags_ = params->load_flags;
  auth_ = params->auth;
  callback_ = callback;
  executor_ = executor;
  provider_ = params->provider;
  // The provider answers through sink_, which lives inside this object, so it is given a reference
  // that keeps the core alive.
  if (provider_) {
    has_upload_ = true;
    sink_.core = this;
    provider_->keep_alive = shared_from_this();
  }
  state_ = State::kInitialized;
  return refuse(Cronet_RESULT_SUCCESS);
}

Cronet_RESULT RequestCore::Start() {
  CoreLock lock(this);
  if (state_ == State::kCreated) return Cronet_RESULT_ILLEGAL_STATE_REQUEST_NOT_INITIALIZED;
  if (state_ != State::kInitialized || terminal_)
    return Cronet_RESULT_ILLEGAL_STATE_REQUEST_ALREADY_STARTED;
  // The state stays kInitialized here, so the request does not count as started.
  if (fail_rule_ && fail_rule_->stage == "start") {
    RIVLET_TRACE(this, {{"call", "Cronet_UrlRequest_Start"}, {"result", fail_rule_->result}});
    return static_cast<Cronet_RESULT>(fail_rule_->result);
  }
  RIVLET_TRACE(this, {{"call", "Cronet_UrlRequest_Start"}, {"result", 0}});
  state_ = State::kStarting;
  last_activity_ = Clock::now();
  // Start still reports success: this failure belongs to the running request and goes through
  // FailLocked, not the return value.
  if (fail_rule_ && fail_rule_->stage == "request") {
    FailLocked(ErrorRecord(static_cast<Cronet_Error_ERROR_CODE>(fail_rule_->error_code),
                      fail_rule_->internal_code, fail_rule_->message));
    return Cronet_RESULT_SUCCESS;
  }
  // The queued jobs hold this reference, so the core outlives a handle destroyed before they run.
  auto self = shared_from_this();
  if (has_upload_) {
    // The length is asked through the executor like every provider call.
    Enqueue([self] {
      Cronet_UploadDataProvider* provider;
      {
        // The pointer is taken under the lock and used after it is released, since client code
        // must not run while mu_ is held.
        CoreLock lock(self.get());
        if (self->terminal_ || self->provider_closed_) return;
        provider = self->provider_;
      }
      // A missing get_length and a negative answer both mean an unknown length, stored as -1. A
      // length of 0 marks the upload as ended before any read is asked for.
      int64_t length = provider->get_length ? provider->get_length(provider) : -1;
      CoreLock lock(self.get());
      // The lock was free during get_length, so the request may have been cancelled meanwhile;
      // NetStart must not be posted then.
      if (self->terminal_) return;
      self->upload_length_ = length < 0 ? -1 : length;
      if (length == 0) self->upload_eof_ = true;
      self->engine_->Post([self] { self->NetStart(); });
    });
  } else {
    engine_->Post([self] { self->NetStart(); });
  }
  return Cronet_RESULT_SUCCESS;
}

Cronet_RESULT RequestCore::FollowRedirect() {
  CoreLock lock(this);
  // A request that ended while the client was deciding is no misuse, so the call succeeds and does
  // nothing.
  if (terminal_) return Cronet_RESULT_SUCCESS;
  if (state_ != State::kRedirect) return Cronet_RESULT_ILLEGAL_STATE_UNEXPECTED_REDIRECT;
  RIVLET_TRACE(this, {{"call", "Cronet_UrlRequest_FollowRedirect"}, {"url", RedactUrl(redirect_target_)}});
  // Counts before comparing: the 20th redirect is followed and the 21st fails.
  if (++redirect_count_ > 20) {
    FailLocked(NetErrorRecord(net::ERR_TOO_MANY_REDIRECTS));
    return Cronet_RESULT_SUCCESS;
  }
  if (HttpScheme(redirect_target_).empty()) {
    FailLocked(NetErrorRecord(net::ERR_UNSAFE_REDIRECT));
    return Cronet_RESULT_SUCCESS;
  }
  int32_t status = info_ ? info_->status : 0;
  // A POST answered with 301 or 302 becomes a GET, as does any method but HEAD after 303. A PUT
  // answered with 302 keeps its method and body, and so does anything after 307 or 308.
  if (((status == 301 || status == 302) && method_ == "POST") ||
      (status == 303 && method_ != "HEAD")) {
    method_ = "GET";
    upload_dropped_ = true;
    // These headers describe the body that has just been dropped.
    std::erase_if(headers_, [](const Cronet_HttpHeader& h) {
      std::string n = Lower(h.name);
      return n == "content-type" || n == "content-encoding" || n == "content-language" ||
             n == "content-location";
    });
  }
  // Must run before url_ is overwritten, as it compares the old origin with the new one.
  // Credentials meant for one origin are not carried to another.
  if (Origin(redirect_target_) != Origin(url_)) {
    std::erase_if(headers_, [](const Cronet_HttpHeader& h) {
      std::string n = Lower(h.name);
      return n == "authorization" || n == "proxy-authorization" || n == "cookie";
    });
  }
  url_ = redirect_target_;
  url_chain_.push_back(url_);
  state_ = State::kStarting;
  last_activity_ = Clock::now();
  auto self = shared_from_this();
  // A provider that has not been used yet is still at its start and needs no rewind. On this
  // branch NetStart is not posted here; the request waits for the provider's answer through the
  // sink.
  if (has_upload_ && !upload_dropped_ && provider_used_) {
    // The body has to be sent again from its start.
    upload_outstanding_ = true;
    upload_delivered_ = false;
    upload_rewinding_ = true;
    Enqueue([self] {
      Cronet_UploadDataProvider* provider;
      {
        CoreLock lock(self.get());
        if (self->terminal_ || self->provider_closed_ || self->provider_abandoned_) return;
        // Set before the call, because the provider may answer from inside rewind.
        self->upload_delivered_ = true;
        provider = self->provider_;
      }
      provider->rewind(provider, &self->sink_);
    });
  } else {
    engine_->Post([self] { self->NetStart(); });
  }
  return Cronet_RESULT_SUCCESS;
}

// On success the buffer belongs to the request, which delivers, keeps or destroys it. On an
// illegal-state result it is untouched and stays with the caller.
Cronet_RESULT RequestCore::Read(Cronet_Buffer* buffer) {
  CoreLock lock(this);
  if (terminal_) {
    // The request has ended; the buffer is ours to release.
    Cronet_Buffer_Destroy(buffer);
    return Cronet_RESULT_SUCCESS;
  }
  if (state_ != State::kResponse || pending_read_ || reading_)
    return Cronet_RESULT_ILLEGAL_STATE_UNEXPECTED_READ;
  // Acts from the second read on, after the client has already received part of the body.
  if (fail_rule_ && fail_rule_->stage == "body" && reads_delivered_ >= 1) {
    Cronet_Buffer_Destroy(buffer);
    FailLocked(ErrorRecord(static_cast<Cronet_Error_ERROR_CODE>(fail_rule_->error_code),
                      fail_rule_->internal_code, fail_rule_->message));
    return Cronet_RESULT_SUCCESS;
  }
  if (!received_.empty() && buffer->size > 0) {
    size_t n = std::min<uint64_t>(received_.size(), buffer->size);
    // The writer never touches the filled part of the queue: copy unlocked.
    reading_ = true;
    // Each round covers one block at most. A 300 KiB read starting at a block's first byte copies
    // 256 KiB, then 44 KiB. reading_ makes a second Read fail while the lock is released, so two
    // reads cannot take the same bytes.
    for (size_t done = 0; done < n;) {
      ByteQueue::ReadSpan span = received_.BeginRead();
      size_t k = std::min(span.n, n - done);
      lock.unlock();
      std::memcpy(buffer->data.get() + done, span.p, k);
      lock.lock();
      received_.CommitRead(k);
      done += k;
    }
    reading_ = false;
    // Cancel or a failure may have ended the request during an unlocked copy; the bytes are then
    // discarded with the buffer.
    if (terminal_) {
      Cronet_Buffer_Destroy(buffer);
      return Cronet_RESULT_SUCCESS;
    }
    DeliverReadLocked(buffer, n);
    // The copy freed room in the queue, so a paused transfer may be able to go on.
    MaybeResumeLocked();
    return Cronet_RESULT_SUCCESS;
  }
  if (body_done_ && received_.empty()) {
    // The end of the body is reported in answer to a read, once all queued bytes have been taken.
    FinishLocked(buffer);
    return Cronet_RESULT_SUCCESS;
  }
  if (body_done_) {
    // Bytes left that a zero-size buffer cannot take.
    Cronet_Buffer_Destroy(buffer);
    FailLocked(NetErrorRecord(net::ERR_FAILED));
    return Cronet_RESULT_SUCCESS;
  }
  // Nothing can be delivered yet, so the buffer waits here, and another Read is refused until it
  // is gone.
  pending_read_ = buffer;
  return Cronet_RESULT_SUCCESS;
}

// Does nothing before Start or after the end, so repeated calls produce one onCanceled at most.
void RequestCore::Cancel() {
  CoreLock lock(this);
  if (state_ == State::kCreated || state_ == State::kInitialized || terminal_) return;
  RIVLET_TRACE(this, {{"call", "Cronet_UrlRequest_Cancel"}});
  terminal_ = true;
  state_ = State::kDone;
  outcome_ = "canceled";
  DropPendingReadLocked();
  EndProviderLocked();
  Cronet_UrlResponseInfo* info = info_;
  // unless_ended is false because terminal_ is already set; with true this callback would drop
  // itself. info is null if no response head has arrived.
  PostCallback(false, [] { return nlohmann::json{{"call", "onCanceled"}}; },
               [info](Cronet_UrlRequestCallback* cb, Cronet_UrlRequest* h) { cb->on_canceled(cb, h, info); });
  // The curl state belongs to the network thread, so the transfer is stopped there and not here.
  engine_->Post([self = shared_from_this()] { self->NetStop(); });
}

void RequestCore::HandleDestroyed() {
  CoreLock lock(this);
  // Callbacks already queued check this flag under the lock and are dropped, so none reaches the
  // client with a dead handle. That is also why no onCanceled is posted below.
  handle_alive_ = false;
  // A request that never started leaves its provider to the client.
  if (state_ == State::kCreated || state_ == State::kInitialized) return;
  if (!terminal_) {
    terminal_ = true;
    outcome_ = "canceled";
    state_ = State::kDone;
    DropPendingReadLocked();
    auto self = shared_from_this();
    engine_->Post([self] { self->NetStop(); });
  }
  // Runs for a request that had already ended too, not just for one stopped here.
  EndProviderLocked();
}

// Returns null until the request has started. The text lives in log_, so the pointer holds until
// the next call or the end of the core.
const char* RequestCore::RequestLog() {
  CoreLock lock(this);
  if (state_ == State::kCreated || state_ == State::kInitialized) return nullptr;
  nlohmann::json chain = nlohmann::json::array();
  for (const auto& u : url_chain_) chain.push_back(RedactUrl(u));
  // Shows the method and headers as redirects left them, so a POST turned into a GET is logged as
  // GET. Addresses are redacted throughout the chain.
  nlohmann::json log = {{"url", RedactUrl(original_url_)},
                        {"url_chain", chain},
                        {"method", method_},
                        {"request_headers", HeadersJson(headers_)},
                        {"load_flags", load_flags_},
                        {"proxy", proxy_used_},
                        {"bytes_received", bytes_received_},
                        {"bytes_sent", bytes_sent_},
                        {"outcome", terminal_ ? outcome_ : std::string("in_progress")}};
  // The user name is logged; the password is left out altogether.
  if (auth_) log["proxy_username"] = auth_->username;
  if (info_) {
    log["status"] = info_->status;
    log["protocol"] = info_->protocol;
    log["response_headers"] = HeadersJson(info_->headers);
  }
  if (error_) {
    log["error"] = {{"code", static_cast<int>(error_->code)},
                    {"internal_code", error_->internal_code},
                    {"message", error_->message}};
  }
  log_ = base::WriteJsonText(log);
  return log_.c_str();
}

}  // namespace rivlet
