// One URL request: its state machine, its transfer on the network thread and
// the serial queue through which its callbacks reach the client's executor.
#pragma once

#include "internal.h"

// Builds the trace line only when a trace is being written.
#define RIVLET_TRACE(core, ...)                              \
  do {                                                       \
    if ((core)->Tracing()) (core)->TraceLocked(__VA_ARGS__); \
  } while (0)

namespace rivlet {

class RequestCore : public std::enable_shared_from_this<RequestCore> {
 public:
  explicit RequestCore(Cronet_UrlRequest* handle) : handle_(handle) {}
  ~RequestCore();

  // Client side, any thread.
  Cronet_RESULT Init(Cronet_Engine* engine, const char* url, const Cronet_UrlRequestParams* params,
                     Cronet_UrlRequestCallback* callback, Cronet_Executor* executor);
  Cronet_RESULT Start();
  Cronet_RESULT FollowRedirect();
  Cronet_RESULT Read(Cronet_Buffer* buffer);
  void Cancel();
  void HandleDestroyed();
  const char* RequestLog();

  // Upload sink answers, any thread.
  void OnUploadReadSucceeded(uint64_t bytes, bool final_chunk);
  void OnUploadReadError(const char* message);
  void OnUploadRewindSucceeded();
  void OnUploadRewindError(const char* message);

  // Network thread.
  void NetStart();
  void NetStop();
  void NetApplyPause();
  void NetTransferDone(CURLcode result);
  void NetTick(std::chrono::steady_clock::time_point now);
  // After each pass over the sockets: hands out a partly filled read.
  void NetFlush();
  void NetEngineShutdown();
  bool NeedsTicks();

  Cronet_UploadDataSink* sink() { return &sink_; }

 private:
  // The request's lock; callbacks queued while it was held go to the
  // executor after it is released, so the client's execute function never
  // runs under it.
  class CoreLock {
   public:
    explicit CoreLock(RequestCore* core) : core_(core), lock_(core->mu_) {}
    ~CoreLock() {
      if (lock_.owns_lock()) lock_.unlock();
      core_->DispatchIfDue();
    }
    void unlock() { lock_.unlock(); }
    void lock() { lock_.lock(); }

   private:
    RequestCore* core_;
    std::unique_lock<std::mutex> lock_;
  };
  void DispatchIfDue();

  enum class State { kCreated, kInitialized, kStarting, kWaitingHead, kRedirect, kResponse, kDone };

  static size_t HeaderThunk(char* p, size_t size, size_t n, void* self);
  static size_t BodyThunk(char* p, size_t size, size_t n, void* self);
  static size_t UploadThunk(char* p, size_t size, size_t n, void* self);
  size_t OnHeader(const char* p, size_t n);
  size_t OnBody(const char* p, size_t n);
  size_t OnUploadRead(char* p, size_t n);
  void HeadComplete();
  CURL* BuildTransfer();

  // All *Locked functions run with mu_ held.
  void Enqueue(std::function<void()> fn);
  // Queues a call on the request's callback object. On the executor, under
  // the lock, it is dropped when the handle is gone (or, with `unless_ended`,
  // the request has ended; `dropped` then runs) and else writes the trace
  // line `trace` gives; `call(cb, handle)` itself runs unlocked.
  template <class Trace, class Call, class Dropped>
  void PostCallback(bool unless_ended, Trace trace, Call call, Dropped dropped);
  template <class Trace, class Call>
  void PostCallback(bool unless_ended, Trace trace, Call call) {
    PostCallback(unless_ended, std::move(trace), std::move(call), [] {});
  }
  void RunQueued();
  void DeliverReadLocked(Cronet_Buffer* buffer, uint64_t bytes);
  // Hands the waiting read out with the bytes already in it.
  void DeliverPendingReadLocked();
  // Releases the waiting read, if any, unanswered.
  void DropPendingReadLocked();
  void FinishLocked(Cronet_Buffer* buffer);
  void FailLocked(const ErrorRecord& error);
  void EndProviderLocked();
  void RequestProviderReadLocked();
  void MaybeResumeLocked();
  void TraceLocked(nlohmann::json line);
  bool Tracing() const { return engine_ && engine_->tracer().enabled(); }

  std::mutex mu_;
  Cronet_UrlRequest* handle_;
  bool handle_alive_ = true;
  std::shared_ptr<EngineCore> engine_;
  Cronet_UrlRequestCallback* callback_ = nullptr;
  Cronet_Executor* executor_ = nullptr;
  uint64_t serial_ = 0;

  // Copied parameters.
  std::string original_url_;
  std::string url_;
  std::string method_;
  std::vector<Cronet_HttpHeader> headers_;
  int32_t priority_ = 0;
  int32_t request_timeout_ms_ = 0;
  int32_t connect_timeout_ms_ = 0;
  int32_t read_timeout_ms_ = 0;
  int32_t write_timeout_ms_ = 0;
  int32_t load_flags_ = 0;
  std::optional<Cronet_AuthCredentials> auth_;
  Cronet_UploadDataProvider* provider_ = nullptr;
  std::string request_id_;
  bool bypass_decompression_ = false;
  std::optional<FailRule> fail_rule_;

  State state_ = State::kCreated;
  bool terminal_ = false;
  std::string outcome_;
  std::vector<std::unique_ptr<Cronet_UrlResponseInfo>> infos_;
  Cronet_UrlResponseInfo* info_ = nullptr;
  std::vector<std::string> url_chain_;
  std::string redirect_target_;
  int redirect_count_ = 0;
  std::unique_ptr<Cronet_Error> error_;
  std::string proxy_used_;

  // Response body.
  ByteQueue received_{256 * 1024, 8 * 1024 * 1024};
  bool recv_paused_ = false;
  Cronet_Buffer* pending_read_ = nullptr;
  uint64_t pending_fill_ = 0;  // bytes already in pending_read_
  bool reading_ = false;  // a read copies out of the queue without the lock
  bool body_done_ = false;
  std::optional<ErrorRecord> body_error_;
  uint64_t reads_delivered_ = 0;
  uint64_t bytes_received_ = 0;

  // Upload.
  Cronet_UploadDataSink sink_;
  bool has_upload_ = false;
  bool upload_dropped_ = false;
  int64_t upload_length_ = -1;
  std::unique_ptr<Cronet_Buffer> upload_buf_;
  size_t staged_off_ = 0;
  size_t staged_len_ = 0;
  bool upload_eof_ = false;
  uint64_t provided_total_ = 0;
  uint64_t bytes_sent_ = 0;
  bool upload_outstanding_ = false;  // a read or rewind waits for its answer
  bool upload_delivered_ = false;    // ... and the provider has been called
  bool upload_rewinding_ = false;
  bool provider_used_ = false;
  bool provider_closed_ = false;
  bool provider_abandoned_ = false;
  bool send_paused_ = false;

  // Time-outs.
  std::chrono::steady_clock::time_point last_activity_{};

  // Network thread only.
  CURL* easy_ = nullptr;
  curl_slist* slist_ = nullptr;
  bool in_head_ = false;
  net::ResponseHeadCheck head_check_;
  int32_t cur_status_ = 0;
  std::string cur_protocol_;
  std::vector<Cronet_HttpHeader> cur_headers_;
  bool through_proxy_ = false;
  bool transfer_was_redirect_ = false;  // the running transfer delivered a redirect

  // Callback queue.
  std::mutex qmu_;
  std::deque<std::function<void()>> queue_;
  bool dispatching_ = false;
  std::atomic<bool> dispatch_due_{false};

  std::string log_;
};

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

}  // namespace rivlet
