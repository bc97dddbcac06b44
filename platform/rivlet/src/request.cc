#include "request.h"

#include "base/json_text.h"

#include <algorithm>
#include <cstring>

namespace rivlet {
namespace {

using Clock = std::chrono::steady_clock;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Scheme of an absolute http(s) URL, or empty when the URL is not one.
std::string HttpScheme(const std::string& url) {
  CURLU* u = curl_url();
  std::string scheme;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* s = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string v = Lower(s);
      if (v == "http" || v == "https") scheme = v;
    }
    curl_free(s);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return scheme;
}

std::string Origin(const std::string& url) {
  CURLU* u = curl_url();
  std::string origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *s = nullptr, *h = nullptr, *p = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &s, 0);
    curl_url_get(u, CURLUPART_HOST, &h, 0);
    curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT);
    origin = std::string(s ? s : "") + "://" + (h ? h : "") + ":" + (p ? p : "");
    curl_free(s);
    curl_free(h);
    curl_free(p);
  }
  curl_url_cleanup(u);
  return origin;
}

std::string ResolveUrl(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK) out = s;
    curl_free(s);
  }
  curl_url_cleanup(u);
  return out.empty() ? location : out;
}

const char* FindHeader(const std::vector<Cronet_HttpHeader>& headers, const char* name) {
  for (const auto& h : headers)
    if (strcasecmp(h.name.c_str(), name) == 0) return h.value.c_str();
  return nullptr;
}

nlohmann::json HeadersJson(const std::vector<Cronet_HttpHeader>& headers) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& h : headers) out.push_back({h.name, RedactHeaderValue(h.name, h.value)});
  return out;
}

bool IsRedirectStatus(int32_t s) {
  return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

ErrorRecord Record(Cronet_Error_ERROR_CODE code, int32_t internal, std::string message) {
  return ErrorRecord{code, internal, std::move(message)};
}

}  // namespace

RequestCore::~RequestCore() {
  if (pending_read_) Cronet_Buffer_Destroy(pending_read_);
  if (slist_) curl_slist_free_all(slist_);
}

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
  if (method.empty()) method = params->provider ? "POST" : "GET";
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
  auto refuse = [&](Cronet_RESULT r) {
    trace["result"] = r;
    RIVLET_TRACE(this, trace);
    return r;
  };
  if (HttpScheme(url).empty()) return refuse(Cronet_RESULT_ILLEGAL_ARGUMENT);
  if (!net::IsHttpToken(method)) return refuse(Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_HTTP_METHOD);
  for (const auto& h : params->headers) {
    if (!net::IsValidHeaderName(h.name) || !net::IsValidHeaderValue(h.value))
      return refuse(Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_HTTP_HEADER);
  }
  TestSettings settings = engine_->test_settings();
  if (auto it = settings.fail_requests.find(request_id_);
      !request_id_.empty() && it != settings.fail_requests.end()) {
    fail_rule_ = it->second;
    if (fail_rule_->stage == "init") return refuse(static_cast<Cronet_RESULT>(fail_rule_->result));
  }

  original_url_ = url_ = url;
  url_chain_.push_back(url_);
  method_ = method;
  for (const auto& h : params->headers) {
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
  if (fail_rule_ && fail_rule_->stage == "start") {
    RIVLET_TRACE(this, {{"call", "Cronet_UrlRequest_Start"}, {"result", fail_rule_->result}});
    return static_cast<Cronet_RESULT>(fail_rule_->result);
  }
  RIVLET_TRACE(this, {{"call", "Cronet_UrlRequest_Start"}, {"result", 0}});
  state_ = State::kStarting;
  last_activity_ = Clock::now();
  if (fail_rule_ && fail_rule_->stage == "request") {
    FailLocked(Record(static_cast<Cronet_Error_ERROR_CODE>(fail_rule_->error_code),
                      fail_rule_->internal_code, fail_rule_->message));
    return Cronet_RESULT_SUCCESS;
  }
  auto self = shared_from_this();
  if (has_upload_) {
    // The length is asked through the executor like every provider call.
    Enqueue([self] {
      Cronet_UploadDataProvider* provider;
      {
        CoreLock lock(self.get());
        if (self->terminal_ || self->provider_closed_) return;
        provider = self->provider_;
      }
      int64_t length = provider->get_length ? provider->get_length(provider) : -1;
      CoreLock lock(self.get());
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
  if (terminal_) return Cronet_RESULT_SUCCESS;
  if (state_ != State::kRedirect) return Cronet_RESULT_ILLEGAL_STATE_UNEXPECTED_REDIRECT;
  RIVLET_TRACE(this, {{"call", "Cronet_UrlRequest_FollowRedirect"}, {"url", RedactUrl(redirect_target_)}});
  if (++redirect_count_ > 20) {
    FailLocked(NetErrorRecord(net::ERR_TOO_MANY_REDIRECTS));
    return Cronet_RESULT_SUCCESS;
  }
  if (HttpScheme(redirect_target_).empty()) {
    FailLocked(NetErrorRecord(net::ERR_UNSAFE_REDIRECT));
    return Cronet_RESULT_SUCCESS;
  }
  int32_t status = info_ ? info_->status : 0;
  if (((status == 301 || status == 302) && method_ == "POST") ||
      (status == 303 && method_ != "HEAD")) {
    method_ = "GET";
    upload_dropped_ = true;
    std::erase_if(headers_, [](const Cronet_HttpHeader& h) {
      std::string n = Lower(h.name);
      return n == "content-type" || n == "content-encoding" || n == "content-language" ||
             n == "content-location";
    });
  }
  if (Origin(redirect_target_) != Origin(url_)) {
    std::erase_if(headers_, [](const Cronet_HttpHeader& h) {
      std::string n = Lower(h.name);
      return n == "authorization" || n == "cookie";
    });
  }
  url_ = redirect_target_;
  url_chain_.push_back(url_);
  state_ = State::kStarting;
  last_activity_ = Clock::now();
  auto self = shared_from_this();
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

Cronet_RESULT RequestCore::Read(Cronet_Buffer* buffer) {
  CoreLock lock(this);
  if (terminal_) {
    // The request has ended; the buffer is ours to release.
    Cronet_Buffer_Destroy(buffer);
    return Cronet_RESULT_SUCCESS;
  }
  if (state_ != State::kResponse || pending_read_ || reading_)
    return Cronet_RESULT_ILLEGAL_STATE_UNEXPECTED_READ;
  if (fail_rule_ && fail_rule_->stage == "body" && reads_delivered_ >= 1) {
    Cronet_Buffer_Destroy(buffer);
    FailLocked(Record(static_cast<Cronet_Error_ERROR_CODE>(fail_rule_->error_code),
                      fail_rule_->internal_code, fail_rule_->message));
    return Cronet_RESULT_SUCCESS;
  }
  if (!received_.empty() && buffer->size > 0) {
    size_t n = std::min<uint64_t>(received_.size(), buffer->size);
    // The writer never touches the filled part of the queue: copy unlocked.
    reading_ = true;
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
    if (terminal_) {
      Cronet_Buffer_Destroy(buffer);
      return Cronet_RESULT_SUCCESS;
    }
    DeliverReadLocked(buffer, n);
    MaybeResumeLocked();
    return Cronet_RESULT_SUCCESS;
  }
  if (body_done_ && received_.empty()) {
    FinishLocked(buffer);
    return Cronet_RESULT_SUCCESS;
  }
  if (body_done_) {
    // Bytes left that a zero-size buffer cannot take.
    Cronet_Buffer_Destroy(buffer);
    FailLocked(NetErrorRecord(net::ERR_FAILED));
    return Cronet_RESULT_SUCCESS;
  }
  pending_read_ = buffer;
  return Cronet_RESULT_SUCCESS;
}

void RequestCore::Cancel() {
  CoreLock lock(this);
  if (state_ == State::kCreated || state_ == State::kInitialized || terminal_) return;
  RIVLET_TRACE(this, {{"call", "Cronet_UrlRequest_Cancel"}});
  terminal_ = true;
  state_ = State::kDone;
  outcome_ = "canceled";
  if (pending_read_) {
    Cronet_Buffer_Destroy(pending_read_);
    pending_read_ = nullptr;
    pending_fill_ = 0;
  }
  EndProviderLocked();
  Cronet_UrlResponseInfo* info = info_;
  PostCallback(false, [] { return nlohmann::json{{"call", "onCanceled"}}; },
               [info](Cronet_UrlRequestCallback* cb, Cronet_UrlRequest* h) { cb->on_canceled(cb, h, info); });
  engine_->Post([self = shared_from_this()] { self->NetStop(); });
}

void RequestCore::HandleDestroyed() {
  CoreLock lock(this);
  handle_alive_ = false;
  // A request that never started leaves its provider to the client.
  if (state_ == State::kCreated || state_ == State::kInitialized) return;
  if (!terminal_) {
    terminal_ = true;
    outcome_ = "canceled";
    state_ = State::kDone;
    if (pending_read_) {
      Cronet_Buffer_Destroy(pending_read_);
      pending_read_ = nullptr;
      pending_fill_ = 0;
    }
    auto self = shared_from_this();
    engine_->Post([self] { self->NetStop(); });
  }
  EndProviderLocked();
}

const char* RequestCore::RequestLog() {
  CoreLock lock(this);
  if (state_ == State::kCreated || state_ == State::kInitialized) return nullptr;
  nlohmann::json chain = nlohmann::json::array();
  for (const auto& u : url_chain_) chain.push_back(RedactUrl(u));
  nlohmann::json log = {{"url", RedactUrl(original_url_)},
                        {"url_chain", chain},
                        {"method", method_},
                        {"request_headers", HeadersJson(headers_)},
                        {"load_flags", load_flags_},
                        {"proxy", proxy_used_},
                        {"bytes_received", bytes_received_},
                        {"bytes_sent", bytes_sent_},
                        {"outcome", terminal_ ? outcome_ : std::string("in_progress")}};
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

// ---- Upload sink ----------------------------------------------------------

void RequestCore::OnUploadReadSucceeded(uint64_t bytes, bool final_chunk) {
  CoreLock lock(this);
  if (!upload_outstanding_ || upload_rewinding_ || terminal_ || provider_closed_ ||
      provider_abandoned_)
    return;  // late or unasked answer
  upload_outstanding_ = false;
  RIVLET_TRACE(this, {{"call", "Cronet_UploadDataSink_OnReadSucceeded"},
               {"bytes", bytes},
               {"final", final_chunk}});
  if (bytes > upload_buf_->size) {
    FailLocked(Record(Cronet_Error_ERROR_CODE_ERROR_CALLBACK, 0,
                      "Read upload data length " + std::to_string(bytes) +
                          " exceeds buffer size " + std::to_string(upload_buf_->size)));
    return;
  }
  provided_total_ += bytes;
  staged_off_ = 0;
  staged_len_ = bytes;
  if (upload_length_ >= 0) {
    if (provided_total_ > static_cast<uint64_t>(upload_length_)) {
      FailLocked(Record(Cronet_Error_ERROR_CODE_ERROR_CALLBACK, 0,
                        "Read upload data length " + std::to_string(provided_total_) +
                            " exceeds expected length " + std::to_string(upload_length_)));
      return;
    }
    if (provided_total_ == static_cast<uint64_t>(upload_length_)) {
      upload_eof_ = true;
    } else if (final_chunk) {
      FailLocked(Record(Cronet_Error_ERROR_CODE_ERROR_CALLBACK, 0,
                        "Final chunk before the expected length " + std::to_string(upload_length_)));
      return;
    }
  } else if (final_chunk) {
    upload_eof_ = true;
  }
  if (bytes == 0 && !upload_eof_) RequestProviderReadLocked();
  if (send_paused_) {
    send_paused_ = false;
    auto self = shared_from_this();
    engine_->Post([self] { self->NetApplyPause(); });
  }
}

void RequestCore::OnUploadReadError(const char* message) {
  CoreLock lock(this);
  if (!upload_outstanding_ || upload_rewinding_ || terminal_ || provider_closed_ ||
      provider_abandoned_)
    return;
  upload_outstanding_ = false;
  RIVLET_TRACE(this, {{"call", "Cronet_UploadDataSink_OnReadError"}, {"message", message ? message : ""}});
  FailLocked(Record(Cronet_Error_ERROR_CODE_ERROR_CALLBACK, 0, message ? message : ""));
}

void RequestCore::OnUploadRewindSucceeded() {
  CoreLock lock(this);
  if (!upload_rewinding_ || terminal_ || provider_closed_ || provider_abandoned_) return;
  upload_rewinding_ = false;
  upload_outstanding_ = false;
  staged_off_ = staged_len_ = 0;
  provided_total_ = 0;
  upload_eof_ = upload_length_ == 0;
  auto self = shared_from_this();
  engine_->Post([self] { self->NetStart(); });
}

void RequestCore::OnUploadRewindError(const char* message) {
  CoreLock lock(this);
  if (!upload_rewinding_ || terminal_ || provider_closed_ || provider_abandoned_) return;
  upload_rewinding_ = false;
  upload_outstanding_ = false;
  RIVLET_TRACE(this, {{"call", "Cronet_UploadDataSink_OnRewindError"}, {"message", message ? message : ""}});
  FailLocked(Record(Cronet_Error_ERROR_CODE_ERROR_CALLBACK, 0, message ? message : ""));
}

// ---- Callback delivery ----------------------------------------------------

void RequestCore::Enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(qmu_);
  queue_.push_back(std::move(fn));
  // Handed to the executor once the request's lock is released (CoreLock).
  if (!dispatching_) {
    dispatching_ = true;
    dispatch_due_.store(true, std::memory_order_relaxed);
  }
}

void RequestCore::DispatchIfDue() {
  // Runs at every release of the request's lock: most find nothing to do.
  // The thread that set the flag checks it itself after its own release.
  if (!dispatch_due_.load(std::memory_order_relaxed) || !dispatch_due_.exchange(false)) return;
  auto self = shared_from_this();
  auto* runnable = new Cronet_Runnable{[self] { self->RunQueued(); }};
  executor_->execute(executor_, runnable);
}

void RequestCore::RunQueued() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lock(qmu_);
    if (queue_.empty()) {
      dispatching_ = false;
      return;
    }
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  fn();
  {
    std::lock_guard<std::mutex> lock(qmu_);
    if (queue_.empty()) {
      dispatching_ = false;
      return;
    }
  }
  // One at a time: the next callback goes out only after this one returned.
  auto self = shared_from_this();
  auto* runnable = new Cronet_Runnable{[self] { self->RunQueued(); }};
  executor_->execute(executor_, runnable);
}

template <class Trace, class Call, class Dropped>
void RequestCore::PostCallback(bool unless_ended, Trace trace, Call call, Dropped dropped) {
  Enqueue([self = shared_from_this(), unless_ended, trace = std::move(trace), call = std::move(call),
           dropped = std::move(dropped)] {
    Cronet_UrlRequestCallback* cb;
    Cronet_UrlRequest* handle;
    {
      CoreLock lock(self.get());
      if (!self->handle_alive_ || (unless_ended && self->terminal_)) {
        dropped();
        return;
      }
      cb = self->callback_;
      handle = self->handle_;
      RIVLET_TRACE(self, trace());
    }
    call(cb, handle);
  });
}

void RequestCore::DeliverReadLocked(Cronet_Buffer* buffer, uint64_t bytes) {
  ++reads_delivered_;
  Cronet_UrlResponseInfo* info = info_;
  PostCallback(
      false, [bytes] { return nlohmann::json{{"call", "onReadCompleted"}, {"bytes", bytes}}; },
      [info, buffer, bytes](Cronet_UrlRequestCallback* cb, Cronet_UrlRequest* h) {
        cb->on_read_completed(cb, h, info, buffer, bytes);
      },
      [buffer] { Cronet_Buffer_Destroy(buffer); });
}

void RequestCore::FinishLocked(Cronet_Buffer* buffer) {
  if (buffer) Cronet_Buffer_Destroy(buffer);
  if (body_error_) {
    FailLocked(*body_error_);
    return;
  }
  terminal_ = true;
  state_ = State::kDone;
  outcome_ = "succeeded";
  EndProviderLocked();
  Cronet_UrlResponseInfo* info = info_;
  PostCallback(
      false, [info] { return nlohmann::json{{"call", "onSucceeded"}, {"status", info ? info->status : 0}}; },
      [info](Cronet_UrlRequestCallback* cb, Cronet_UrlRequest* h) { cb->on_succeeded(cb, h, info); });
}

void RequestCore::FailLocked(const ErrorRecord& error) {
  if (terminal_) return;
  terminal_ = true;
  state_ = State::kDone;
  outcome_ = "failed";
  if (pending_read_) {
    Cronet_Buffer_Destroy(pending_read_);
    pending_read_ = nullptr;
    pending_fill_ = 0;
  }
  error_ = std::make_unique<Cronet_Error>();
  error_->code = error.code;
  error_->internal_code = error.internal_code;
  error_->message = error.message;
  EndProviderLocked();
  Cronet_UrlResponseInfo* info = info_;
  Cronet_Error* err = error_.get();
  PostCallback(
      false,
      [err] {
        return nlohmann::json{{"call", "onFailed"},
                              {"error_code", static_cast<int>(err->code)},
                              {"internal_code", err->internal_code},
                              {"message", err->message}};
      },
      [info, err](Cronet_UrlRequestCallback* cb, Cronet_UrlRequest* h) { cb->on_failed(cb, h, info, err); });
  if (engine_) engine_->Post([self = shared_from_this()] { self->NetStop(); });
}

void RequestCore::EndProviderLocked() {
  if (!has_upload_ || provider_closed_ || provider_abandoned_) return;
  if (upload_outstanding_ && upload_delivered_) {
    // The provider holds an unanswered call: it closes itself, and we never
    // touch it again.
    provider_abandoned_ = true;
    return;
  }
  provider_closed_ = true;
  upload_outstanding_ = false;
  Cronet_UploadDataProvider* provider = provider_;
  auto self = shared_from_this();
  Enqueue([self, provider] {
    {
      CoreLock lock(self.get());
      RIVLET_TRACE(self, {{"call", "upload_close"}});
    }
    if (provider->close) provider->close(provider);
  });
}

void RequestCore::RequestProviderReadLocked() {
  upload_outstanding_ = true;
  upload_delivered_ = false;
  provider_used_ = true;
  if (!upload_buf_) {
    upload_buf_ = std::make_unique<Cronet_Buffer>();
    upload_buf_->size = 64 * 1024;
    upload_buf_->data.reset(new uint8_t[upload_buf_->size]);
  }
  auto self = shared_from_this();
  Enqueue([self] {
    Cronet_UploadDataProvider* provider;
    {
      CoreLock lock(self.get());
      if (self->terminal_ || self->provider_closed_ || self->provider_abandoned_ ||
          !self->upload_outstanding_)
        return;
      self->upload_delivered_ = true;
      provider = self->provider_;
      RIVLET_TRACE(self, {{"call", "upload_read"}, {"size", self->upload_buf_->size}});
    }
    provider->read(provider, &self->sink_, self->upload_buf_.get());
  });
}

void RequestCore::MaybeResumeLocked() {
  if (recv_paused_ && received_.space() >= received_.capacity() / 4) {
    recv_paused_ = false;
    auto self = shared_from_this();
    engine_->Post([self] { self->NetApplyPause(); });
  }
}

// ---- Network thread -------------------------------------------------------

size_t RequestCore::HeaderThunk(char* p, size_t size, size_t n, void* self) {
  return static_cast<RequestCore*>(self)->OnHeader(p, size * n);
}
size_t RequestCore::BodyThunk(char* p, size_t size, size_t n, void* self) {
  return static_cast<RequestCore*>(self)->OnBody(p, size * n);
}
size_t RequestCore::UploadThunk(char* p, size_t size, size_t n, void* self) {
  return static_cast<RequestCore*>(self)->OnUploadRead(p, size * n);
}

CURL* RequestCore::BuildTransfer() {
  const Cronet_EngineParams& ep = engine_->params();
  CURL* e = curl_easy_init();
  if (!e) return nullptr;
  curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  net::ApplySafeCurlDefaults(e);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &RequestCore::HeaderThunk);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &RequestCore::BodyThunk);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   ep.enable_http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  engine_->ConfigureTransfer(e);
  if (!ep.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, ep.user_agent.c_str());
  const char* encodings = ep.enable_brotli ? "gzip, deflate, br" : "gzip, deflate";
  bool has_accept_encoding = FindHeader(headers_, "accept-encoding") != nullptr;
  if (bypass_decompression_) {
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  } else {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, encodings);
  }

  if (slist_) curl_slist_free_all(slist_);
  slist_ = nullptr;
  bool upload = has_upload_ && !upload_dropped_;
  for (const auto& h : headers_) {
    std::string n = Lower(h.name);
    if (n == "content-length" || n == "transfer-encoding") continue;  // framing is ours
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    slist_ = curl_slist_append(slist_, line.c_str());
  }
  if (bypass_decompression_ && !has_accept_encoding)
    slist_ = curl_slist_append(slist_, (std::string("Accept-Encoding: ") + encodings).c_str());
  if (!FindHeader(headers_, "expect")) slist_ = curl_slist_append(slist_, "Expect:");
  if (method_ == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (upload) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &RequestCore::UploadThunk);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    if (upload_length_ >= 0) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload_length_));
    } else {
      slist_ = curl_slist_append(slist_, "Transfer-Encoding: chunked");
    }
    if (method_ != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
    if (!FindHeader(headers_, "content-type")) slist_ = curl_slist_append(slist_, "Content-Type:");
  } else if (method_ == "POST") {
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

void RequestCore::NetStart() {
  NetStop();
  CURL* e;
  {
    CoreLock lock(this);
    if (terminal_) return;
    state_ = State::kWaitingHead;
    in_head_ = false;
    transfer_was_redirect_ = false;
    recv_paused_ = send_paused_ = false;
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
    bits = (recv_paused_ ? CURLPAUSE_RECV : 0) | (send_paused_ ? CURLPAUSE_SEND : 0);
  }
  curl_easy_pause(easy_, bits);
}

size_t RequestCore::OnHeader(const char* p, size_t n) {
  std::string_view line(p, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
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
    if (cur_status_ >= 100 && cur_status_ < 200 && cur_status_ != 101) return n;
    HeadComplete();
    return n;
  }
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
  infos_.push_back(std::move(info));
  Cronet_UrlResponseInfo* ri = info_;
  const char* location = FindHeader(ri->headers, "location");
  if (IsRedirectStatus(ri->status) && location && *location) {
    state_ = State::kRedirect;
    transfer_was_redirect_ = true;
    redirect_target_ = ResolveUrl(url_, location);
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
  if (pending_read_ && received_.empty() && pending_read_->size > 0) {
    // The client waits: straight into its buffer, handed out once full or
    // at the end of this pass over the sockets.
    size_t k = std::min<uint64_t>(n, pending_read_->size - pending_fill_);
    if (n - k <= received_.space()) {
      CopyPastCache(pending_read_->data.get() + pending_fill_, data, k);
      pending_fill_ += k;
      received_.Write(data + k, n - k);
      bytes_received_ += n;
      if (pending_fill_ == pending_read_->size) {
        Cronet_Buffer* buffer = pending_read_;
        pending_read_ = nullptr;
        DeliverReadLocked(buffer, std::exchange(pending_fill_, 0));
      }
      return n;
    }
  }
  if (received_.space() < n) {
    recv_paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // The reader never touches the free part of the queue, so the copies need
  // no lock.
  for (size_t done = 0; done < n;) {
    ByteQueue::WriteSpan span = received_.BeginWrite();
    size_t k = std::min(span.n, n - done);
    lock.unlock();
    CopyPastCache(span.p, data + done, k);
    lock.lock();
    received_.CommitWrite(k);
    done += k;
  }
  bytes_received_ += n;
  if (!terminal_ && pending_read_ && pending_read_->size > 0) {
    pending_fill_ += received_.Read(pending_read_->data.get() + pending_fill_,
                                pending_read_->size - pending_fill_);
    if (pending_fill_ == pending_read_->size) {
      Cronet_Buffer* buffer = pending_read_;
      pending_read_ = nullptr;
      DeliverReadLocked(buffer, std::exchange(pending_fill_, 0));
    }
  }
  return n;
}

void RequestCore::NetFlush() {
  CoreLock lock(this);
  if (terminal_ || !pending_read_ || pending_fill_ == 0) return;
  Cronet_Buffer* buffer = pending_read_;
  pending_read_ = nullptr;
  DeliverReadLocked(buffer, std::exchange(pending_fill_, 0));
}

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
  if (upload_eof_) return 0;
  if (!upload_outstanding_) RequestProviderReadLocked();
  send_paused_ = true;
  return CURL_READFUNC_PAUSE;
}

void RequestCore::NetTransferDone(CURLcode result) {
  net::CurlOutcome failure;
  failure.curl_code = result;
  if (easy_) failure = net::ReadCurlOutcome(easy_, result);
  failure.via_proxy = through_proxy_;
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
      if (result == CURLE_OK)
        FailLocked(NetErrorRecord(net::ERR_EMPTY_RESPONSE));
      else
        FailLocked(MapTransferFailure(failure));
      return;
    case State::kResponse:
      body_done_ = true;
      if (result != CURLE_OK) body_error_ = MapTransferFailure(failure);
      if (pending_read_ && pending_fill_ > 0) {
        Cronet_Buffer* buffer = pending_read_;
        pending_read_ = nullptr;
        DeliverReadLocked(buffer, std::exchange(pending_fill_, 0));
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
  if (state_ == State::kResponse && pending_read_ == nullptr) {
    last_activity_ = now;
    return;
  }
  bool uploading = has_upload_ && !upload_dropped_ && !upload_eof_ && state_ == State::kWaitingHead;
  int32_t limit = uploading ? write_timeout_ms_ : read_timeout_ms_;
  if (limit <= 0) return;
  if (now - last_activity_ >= std::chrono::milliseconds(limit))
    FailLocked(NetErrorRecord(net::ERR_TIMED_OUT));
}

void RequestCore::NetEngineShutdown() {
  NetStop();
  CoreLock lock(this);
  FailLocked(NetErrorRecord(net::ERR_ABORTED));
}

}  // namespace rivlet
