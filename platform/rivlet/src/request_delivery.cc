// The upload sink's answers and the serial delivery of callbacks to the
// client's executor.
#include "request.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/json_text.h"
#include "request_util.h"

namespace rivlet {

// Takes the provider's answer to a read and stages the bytes for OnUploadRead. The guard drops any
// answer that does not match an outstanding read, so a second answer to the same read changes
// nothing.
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
    FailLocked(ErrorRecord(Cronet_Error_ERROR_CODE_ERROR_CALLBACK, 0,
                      "Read upload data length " + std::to_string(bytes) +
                          " exceeds buffer size " + std::to_string(upload_buf_->size)));
    return;
  }
  provided_total_ += bytes;
  staged_off_ = 0;
  staged_len_ = bytes;
  if (upload_length_ >= 0) {
    // With a known length the running total decides the end, not final_chunk. For a length of 100,
    // chunks of 60 and 40 set upload_eof_, 60 and 50 fail at 110, and 60 marked final fails as too
    // short.
    if (provided_total_ > static_cast<uint64_t>(upload_length_)) {
      FailLocked(ErrorRecord(Cronet_Error_ERROR_CODE_ERROR_CALLBACK, 0,
                        "Read upload data length " + std::to_string(provided_total_) +
                            " exceeds expected length " + std::to_string(upload_length_)));
      return;
    }
    if (provided_total_ == static_cast<uint64_t>(upload_length_)) {
      upload_eof_ = true;
    } else if (final_chunk) {
      FailLocked(ErrorRecord(Cronet_Error_ERROR_CODE_ERROR_CALLBACK, 0,
                        "Final chunk before the expected length " + std::to_string(upload_length_)));
      return;
    }
  } else if (final_chunk) {
    upload_eof_ = true;
  }
  // An empty chunk that does not end the body leaves nothing to send, so the provider is asked
  // again at once.
  if (bytes == 0 && !upload_eof_) RequestProviderReadLocked();
  if (send_paused_) {
    // The flag is cleared here under the lock, but curl is unpaused by a posted task, because
    // easy_ is used on the network thread.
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
  FailLocked(ErrorRecord(Cronet_Error_ERROR_CODE_ERROR_CALLBACK, 0, message ? message : ""));
}

// Restarts the transfer from the first byte of the body. Counters and the staged range go back to
// zero first, as the new transfer sends everything again.
void RequestCore::OnUploadRewindSucceeded() {
  CoreLock lock(this);
  if (!upload_rewinding_ || terminal_ || provider_closed_ || provider_abandoned_) return;
  upload_rewinding_ = false;
  upload_outstanding_ = false;
  staged_off_ = staged_len_ = 0;
  provided_total_ = 0;
  // A body of known length zero is at its end before any read, so the provider is not asked for
  // one.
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
  FailLocked(ErrorRecord(Cronet_Error_ERROR_CODE_ERROR_CALLBACK, 0, message ? message : ""));
}

// ---- Callback delivery ----------------------------------------------------

void RequestCore::Enqueue(std::function<void()> fn) {
  // The queue has its own mutex, so callers may hold the request's lock while they add to it.
  std::lock_guard<std::mutex> lock(qmu_);
  queue_.push_back(std::move(fn));
  // Handed to the executor once the request's lock is released (CoreLock).
  if (!dispatching_) {
    // True from here until RunQueued finds the queue empty. While it is set no second runnable is
    // started, which keeps callbacks from overlapping on an executor with several threads.
    dispatching_ = true;
    dispatch_due_.store(true, std::memory_order_relaxed);
  }
}

void RequestCore::DispatchIfDue() {
  // Runs at every release of the request's lock: most find nothing to do.
  // The thread that set the flag checks it itself after its own release.
  if (!dispatch_due_.load(std::memory_order_relaxed) || !dispatch_due_.exchange(false)) return;
  // The runnable holds a reference, so the request outlives its queued callbacks even if all other
  // owners let go.
  auto self = shared_from_this();
  auto* runnable = new Cronet_Runnable{[self] { self->RunQueued(); }};
  executor_->execute(executor_, runnable);
}

void RequestCore::RunQueued() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lock(qmu_);
    if (queue_.empty()) {
      // Cleared under the same mutex that Enqueue takes: a callback added just before is seen
      // here, and one added just after starts a new dispatch.
      dispatching_ = false;
      return;
    }
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  // Runs without the queue mutex, so a callback may itself lead to another Enqueue.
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

// Hands a filled buffer to the client. The info pointer is captured now, because HeadComplete
// points info_ at a new object for each response.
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

// Ends a request whose body has been fully read. An error kept by NetTransferDone in body_error_
// surfaces here, after the client has had the bytes that came before it. The buffer may be null;
// otherwise it is destroyed unused.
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

// Ends the request with an error. The first outcome wins: once terminal_ is set, later failures
// return at once, so error_ is not replaced while a queued callback points to it.
void RequestCore::FailLocked(const ErrorRecord& error) {
  if (terminal_) return;
  terminal_ = true;
  state_ = State::kDone;
  outcome_ = "failed";
  DropPendingReadLocked();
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
  // Posted, not called directly, since a failure can be found on another thread, for example in a
  // provider's answer, while the curl handle belongs to the network thread.
  if (engine_) engine_->Post([self = shared_from_this()] { self->NetStop(); });
}

// Closes the provider at most once. A read that is queued but not yet delivered does not prevent
// this: the queued task finds provider_closed_ set and returns without calling the provider.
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
      // The lock covers the trace alone and is released before close runs, so the provider's code
      // is not called under it.
      CoreLock lock(self.get());
      RIVLET_TRACE(self, {{"call", "upload_close"}});
    }
    if (provider->close) provider->close(provider);
  });
}

// Queues one read for the provider. upload_outstanding_ is set before the task runs, so
// OnUploadRead does not ask twice for the same chunk.
void RequestCore::RequestProviderReadLocked() {
  upload_outstanding_ = true;
  upload_delivered_ = false;
  provider_used_ = true;
  // One 64 KiB buffer serves all reads of the request. A new read may therefore start only when
  // the staged bytes are used up.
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
      // The request may have ended between queueing and running, so the state is checked again.
      if (self->terminal_ || self->provider_closed_ || self->provider_abandoned_ ||
          !self->upload_outstanding_)
        return;
      // From here until the answer the provider holds the buffer, and EndProviderLocked abandons
      // it instead of closing it.
      self->upload_delivered_ = true;
      provider = self->provider_;
      RIVLET_TRACE(self, {{"call", "upload_read"}, {"size", self->upload_buf_->size}});
    }
    // Called without the lock, because the provider may answer through the sink from inside read,
    // and the answer takes the lock.
    provider->read(provider, &self->sink_, self->upload_buf_.get());
  });
}

// Resumes receiving only when a quarter of the queue is free, not at the first free byte, which
// avoids constant pausing and resuming. With a capacity of 1000 bytes, 249 free keeps the pause
// and 250 ends it.
void RequestCore::MaybeResumeLocked() {
  if (recv_paused_ && received_.space() >= received_.capacity() / 4) {
    recv_paused_ = false;
    auto self = shared_from_this();
    engine_->Post([self] { self->NetApplyPause(); });
  }
}


void RequestCore::DropPendingReadLocked() {
  if (!pending_read_) return;
  Cronet_Buffer_Destroy(pending_read_);
  pending_read_ = nullptr;
  pending_fill_ = 0;
}

// Needs a pending read. Both fields are cleared as they are read, so the buffer has one owner and
// the next read starts at offset zero.
void RequestCore::DeliverPendingReadLocked() {
  Cronet_Buffer* buffer = std::exchange(pending_read_, nullptr);
  DeliverReadLocked(buffer, std::exchange(pending_fill_, 0));
}

}  // namespace rivlet
