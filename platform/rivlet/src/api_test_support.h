// What the tests of the flat interface share: an executor, an engine, an
// upload provider and a driver that records every delivery of one request.
#pragma once

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rivlet/rivlet.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace rivlet_test {

using namespace std::chrono_literals;
using zc::testing::RecordedRequest;
using zc::testing::ScriptedResponse;

// The client's executor: one thread running runnables in order.
class TestExecutor {
 public:
  TestExecutor() {
    handle_ = Cronet_Executor_CreateWith(&TestExecutor::Execute);
    Cronet_Executor_SetClientContext(handle_, this);
    // The thread starts last, once the handle and its client context are set. The Loop it runs
    // uses mu_, cv_ and both queues, so thread_ is also the last member declared.
    thread_ = std::thread([this] { Loop(); });
  }
  ~TestExecutor() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    // Loop returns as soon as it sees stop_, even with work still queued. After the join no other
    // code of this class takes from the queue, so the runnables left over are destroyed here
    // without being run.
    thread_.join();
    for (auto* r : queue_) Cronet_Runnable_Destroy(r);
    Cronet_Executor_Destroy(handle_);
  }
  Cronet_ExecutorPtr handle() { return handle_; }
  std::thread::id thread_id() const { return thread_.get_id(); }
  // Runs `fn` on the executor thread and waits for it.
  void RunSync(std::function<void()> fn) {
    // Must not be called from the executor thread itself: the wait below would block the one
    // thread that could run the task.
    std::promise<void> done;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Capturing by reference works because this frame stays alive until the task has set the
      // promise.
      tasks_.push_back([&] {
        fn();
        done.set_value();
      });
    }
    cv_.notify_all();
    done.get_future().wait();
  }

 private:
  // Called by the library on whatever thread posts work. It only queues the runnable, and from
  // then on this class owns it: Loop destroys it after running it, or the destructor does if it
  // never ran.
  static void Execute(Cronet_ExecutorPtr self, Cronet_RunnablePtr runnable) {
    auto* ex = static_cast<TestExecutor*>(Cronet_Executor_GetClientContext(self));
    {
      std::lock_guard<std::mutex> lock(ex->mu_);
      ex->queue_.push_back(runnable);
    }
    ex->cv_.notify_all();
  }
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      // Waits with mu_ released, and holds it again whenever the queues or stop_ are examined.
      cv_.wait(lock, [&] { return stop_ || !queue_.empty() || !tasks_.empty(); });
      if (stop_) return;
      // Test tasks go ahead of queued runnables, but they never interrupt one that is running.
      // RunSync therefore returns only after the callback in progress has finished, which Driver
      // relies on.
      if (!tasks_.empty()) {
        auto t = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        t();
        lock.lock();
        continue;
      }
      Cronet_RunnablePtr r = queue_.front();
      queue_.pop_front();
      // The lock is dropped while the runnable runs, because a callback may make the library post
      // more work. Execute would then lock mu_ on this same thread and deadlock.
      lock.unlock();
      Cronet_Runnable_Run(r);
      Cronet_Runnable_Destroy(r);
      lock.lock();
    }
  }

  Cronet_ExecutorPtr handle_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Cronet_RunnablePtr> queue_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

// The whole of a file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& p) { return zc::testing::ReadFileToString(p); }

using zc::testing::WaitFor;

// A started engine, optionally steered by a test settings file.
class Engine {
 public:
  // Empty fields leave the matching engine setting untouched, so a default Options gives a plain
  // engine with only the user agent set.
  struct Options {
    std::string settings_file;
    std::vector<std::string> roots;  // DER
    std::string proxy_rule;
  };
  Engine() : Engine(Options{}) {}
  explicit Engine(const Options& options) {
    handle_ = Cronet_Engine_Create();
    Cronet_EngineParamsPtr p = Cronet_EngineParams_Create();
    Cronet_EngineParams_user_agent_set(p, "rivlet-test/1");
    if (!options.settings_file.empty()) {
      // Building the option as JSON lets the library escape the path. A file /tmp/s.json becomes
      // {"rivlet_test_settings":"/tmp/s.json"}.
      nlohmann::json opts = {{"rivlet_test_settings", options.settings_file}};
      Cronet_EngineParams_experimental_options_set(p, opts.dump().c_str());
    }
    for (const auto& der : options.roots) {
      Cronet_OpaqueDataPtr blob = Cronet_OpaqueData_Create();
      // The blob is filled one byte at a time. Going through unsigned char keeps bytes of 0x80 and
      // above from turning negative where char is signed.
      for (unsigned char c : der) Cronet_OpaqueData_data_add(blob, c);
      Cronet_EngineParams_opaque_data_store_add(p, blob);
      Cronet_OpaqueData_Destroy(blob);
    }
    Cronet_EngineParams_enable_opaque_data_store_set(p, !options.roots.empty());
    Cronet_Engine_SetInitModeWithInject(handle_, 0);
    // The result is kept rather than checked, so a test can also start an engine that is expected
    // to fail and read start_result().
    start_result_ = Cronet_Engine_StartWithParams(handle_, p);
    Cronet_EngineParams_Destroy(p);
    if (!options.proxy_rule.empty()) Cronet_Engine_SetProxyConfig(handle_, options.proxy_rule.c_str());
  }
  ~Engine() {
    Cronet_Engine_Shutdown(handle_);
    Cronet_Engine_Destroy(handle_);
  }
  Cronet_EnginePtr handle() { return handle_; }
  Cronet_RESULT start_result() const { return start_result_; }

 private:
  Cronet_EnginePtr handle_;
  Cronet_RESULT start_result_;
};

// An upload provider over a list of chunks, answering from its own thread.
class Provider {
 public:
  // A negative length means the total is not known in advance, and the end is then signalled by
  // the last flag in Read. With a length of zero or more that flag stays false while chunks are
  // being handed out.
  Provider(std::vector<std::string> chunks, int64_t length)
      : chunks_(std::move(chunks)), length_(length) {
    handle_ = Cronet_UploadDataProvider_CreateWith(&Length, &Read, &Rewind, &Close);
    Cronet_UploadDataProvider_SetClientContext(handle_, this);
  }
  ~Provider() {
    // The answering thread uses this object's fields, so it has to finish before they go away.
    if (answerer_.joinable()) answerer_.join();
    if (handle_) Cronet_UploadDataProvider_Destroy(handle_);
  }
  Cronet_UploadDataProviderPtr handle() { return handle_; }

  // Holds every read unanswered until Release is called.
  void HoldReads() { hold_ = true; }
  // When set, the read that comes after the last chunk is answered with this error instead of an
  // end of data.
  std::optional<std::string> error_after_chunks;
  bool wait_for_read() {
    std::unique_lock<std::mutex> lock(mu_);
    // Gives up after 20 seconds and returns false if no read has been held by then.
    return cv_.wait_for(lock, 20s, [&] { return held_sink_ != nullptr; });
  }
  // Answers a held read now (after the request may have ended).
  void AnswerHeld() {
    // The sink is taken out under the lock and answered outside it, so a Read triggered by the
    // answer can take mu_. A second call finds null and does nothing.
    Cronet_UploadDataSinkPtr sink;
    {
      std::lock_guard<std::mutex> lock(mu_);
      sink = held_sink_;
      held_sink_ = nullptr;
    }
    if (sink) Cronet_UploadDataSink_OnReadSucceeded(sink, 1, false);
  }
  // The client's side closes a provider it still had a read of.
  void CloseSelf() {
    Cronet_UploadDataProvider_Destroy(handle_);
    // Null tells the destructor that the handle is already gone, so it is not destroyed twice.
    handle_ = nullptr;
  }

  std::atomic<int> reads{0};
  std::atomic<int> closes{0};
  std::atomic<int> rewinds{0};
  std::atomic<bool> overlap{false};
  std::atomic<bool> off_executor{false};
  // Filled in by Driver's constructor. Read compares its own thread with this one to set
  // off_executor.
  std::thread::id executor_thread;

 private:
  static Provider* Self(Cronet_UploadDataProviderPtr p) {
    return static_cast<Provider*>(Cronet_UploadDataProvider_GetClientContext(p));
  }
  static int64_t Length(Cronet_UploadDataProviderPtr p) { return Self(p)->length_; }
  static void Read(Cronet_UploadDataProviderPtr p, Cronet_UploadDataSinkPtr sink, Cronet_BufferPtr buffer) {
    Provider* self = Self(p);
    // busy_ is true from the start of a read until just before its answer. Finding it already true
    // means a second read arrived while the first was unanswered.
    if (self->busy_.exchange(true)) self->overlap = true;
    if (std::this_thread::get_id() != self->executor_thread) self->off_executor = true;
    self->reads++;
    // The previous thread may still be returning from its sink call when the next read arrives. It
    // must be joined before answerer_ is assigned again, since assigning to a joinable std::thread
    // terminates the program.
    if (self->answerer_.joinable()) self->answerer_.join();
    if (self->hold_) {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->held_sink_ = sink;
      // A held read does not count as busy, so closing the provider while a read is held is not
      // recorded as an overlap.
      self->busy_ = false;
      self->cv_.notify_all();
      return;
    }
    // Answer later, from another thread: a slow producer.
    self->answerer_ = std::thread([self, sink, buffer] {
      uint64_t size = Cronet_Buffer_GetSize(buffer);
      auto* data = static_cast<char*>(Cronet_Buffer_GetData(buffer));
      // All chunks have been handed out, yet another read came. This is where an upload with
      // error_after_chunks fails. Otherwise the answer is zero bytes marked as final.
      if (self->next_ == self->chunks_.size()) {
        self->busy_ = false;
        if (self->error_after_chunks) {
          Cronet_UploadDataSink_OnReadError(sink, self->error_after_chunks->c_str());
        } else {
          Cronet_UploadDataSink_OnReadSucceeded(sink, 0, true);
        }
        return;
      }
      std::string& chunk = self->chunks_[self->next_];
      // A chunk larger than the buffer is spread over several reads. With the chunk "abcdef" and a
      // 4-byte buffer, the first read copies 4 bytes and leaves offset_ at 4; the second copies 2,
      // then next_ becomes 1 and offset_ returns to 0.
      size_t n = std::min<size_t>(size, chunk.size() - self->offset_);
      std::memcpy(data, chunk.data() + self->offset_, n);
      self->offset_ += n;
      if (self->offset_ == chunk.size()) {
        self->next_++;
        self->offset_ = 0;
      }
      // The final flag goes out together with the last bytes when the length is unknown. It is
      // held back when an error is due, so that the library reads once more and receives the
      // error.
      bool last = self->length_ < 0 && self->next_ == self->chunks_.size() && !self->error_after_chunks;
      // Cleared before the sink is told, because the answer can bring the next Read at once on the
      // executor thread, and that would be mistaken for an overlap.
      self->busy_ = false;
      Cronet_UploadDataSink_OnReadSucceeded(sink, n, last);
    });
  }
  static void Rewind(Cronet_UploadDataProviderPtr p, Cronet_UploadDataSinkPtr sink) {
    Self(p)->rewinds++;
    // The chunks cannot be replayed, so a request that asks to send its body again gets an error.
    // The rewinds counter shows that it asked.
    Cronet_UploadDataSink_OnRewindError(sink, "does not support rewind");
  }
  static void Close(Cronet_UploadDataProviderPtr p) {
    Provider* self = Self(p);
    // A close that comes while a read is still being answered is recorded as an overlap too.
    if (self->busy_) self->overlap = true;
    self->closes++;
  }

  std::vector<std::string> chunks_;
  int64_t length_;
  size_t next_ = 0;
  size_t offset_ = 0;
  std::atomic<bool> busy_{false};
  bool hold_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  Cronet_UploadDataSinkPtr held_sink_ = nullptr;
  std::thread answerer_;
  Cronet_UploadDataProviderPtr handle_;
};

// Drives one request and records what the library delivered.
class Driver {
 public:
  // The byte limits are compared with the total body received, not with a single read. If both are
  // reached, cancelling wins over holding.
  struct Options {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    uint64_t buffer_size = 16384;
    bool follow_redirects = true;
    bool cancel_on_redirect = false;
    std::optional<uint64_t> cancel_after_bytes;
    std::optional<uint64_t> hold_after_bytes;  // stop reading (a slow consumer)
    Provider* provider = nullptr;
    int32_t load_flags = 0;
    int32_t read_timeout_ms = 0;
    std::optional<std::pair<std::string, std::string>> proxy_credentials;
  };

  Driver(Engine& engine, TestExecutor& executor, const std::string& url, Options options)
      : executor_(executor), options_(std::move(options)) {
    request_ = Cronet_UrlRequest_Create();
    callback_ = Cronet_UrlRequestCallback_CreateWith(&OnRedirect, &OnResponseStarted, &OnReadCompleted,
                                                     &OnSucceeded, &OnFailed, &OnCanceled);
    Cronet_UrlRequestCallback_SetClientContext(callback_, this);
    Cronet_UrlRequestParamsPtr params = Cronet_UrlRequestParams_Create();
    if (!options_.method.empty()) Cronet_UrlRequestParams_http_method_set(params, options_.method.c_str());
    Cronet_HttpHeaderPtr h = Cronet_HttpHeader_Create();
    // One header object is refilled for each pair, which relies on the add call taking its own
    // copy.
    for (const auto& [name, value] : options_.headers) {
      Cronet_HttpHeader_name_set(h, name.c_str());
      Cronet_HttpHeader_value_set(h, value.c_str());
      Cronet_UrlRequestParams_request_headers_add(params, h);
    }
    Cronet_HttpHeader_Destroy(h);
    if (options_.provider) {
      // Must be set before the request starts, since the provider's first Read already compares
      // against it.
      options_.provider->executor_thread = executor.thread_id();
      Cronet_UrlRequestParams_upload_data_provider_set(params, options_.provider->handle());
    }
    Cronet_UrlRequestParams_load_flags_set(params, options_.load_flags);
    if (options_.read_timeout_ms) Cronet_UrlRequestParams_read_timeout_set(params, options_.read_timeout_ms);
    if (options_.proxy_credentials) {
      Cronet_AuthCredentialsPtr c = Cronet_AuthCredentials_Create();
      Cronet_AuthCredentials_username_set(c, options_.proxy_credentials->first.c_str());
      Cronet_AuthCredentials_password_set(c, options_.proxy_credentials->second.c_str());
      Cronet_UrlRequestParams_auth_credentials_set(params, c);
      Cronet_AuthCredentials_Destroy(c);
    }
    // Only recorded here. A test that expects a refusal, such as a bad URL, looks at init_result
    // itself.
    init_result = Cronet_UrlRequest_InitWithParams(request_, engine.handle(), url.c_str(), params,
                                                   callback_, executor.handle());
    Cronet_UrlRequestParams_Destroy(params);
  }
  ~Driver() {
    // The last callback may still be returning.
    executor_.RunSync([] {});
    if (held_buffer_) Cronet_Buffer_Destroy(held_buffer_);
    Cronet_UrlRequest_Destroy(request_);
    // Terminal destroys the callback object when the request ends, so it is destroyed here only if
    // no end was ever delivered.
    if (!terminal_seen_) Cronet_UrlRequestCallback_Destroy(callback_);
  }

  Cronet_RESULT Start() { return Cronet_UrlRequest_Start(request_); }
  bool Run() {
    // No callback is waited for when the start is refused, which saves the 30-second timeout.
    if (Start() != Cronet_RESULT_SUCCESS) return false;
    return WaitDone();
  }
  bool WaitDone() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return terminal_count > 0; });
  }
  bool WaitFor(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate runs with mu_ held and must not lock it again. Reads and the end of the
    // request notify cv_, so it suits conditions on the body or the outcome.
    return cv_.wait_for(lock, 30s, pred);
  }
  // Reading again after hold_after_bytes.
  void ResumeReading() {
    // Running on the executor orders this after the callback that held the buffer. A test may
    // therefore wait for the body to reach the limit and call this at once: held_buffer_ is set by
    // the time the task runs. Calling it before the limit is reached would pass a null buffer.
    executor_.RunSync([this] {
      // The total stays at or above the limit from now on, so without this reset the next read
      // would be held again.
      options_.hold_after_bytes.reset();
      Cronet_BufferPtr b = held_buffer_;
      held_buffer_ = nullptr;
      Cronet_UrlRequest_Read(request_, b);
    });
  }
  Cronet_UrlRequestPtr request() { return request_; }

  Cronet_RESULT init_result;
  // Guards the recorded results, which are written on the executor thread and read by the test
  // thread.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events;
  int status = 0;
  std::string protocol;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<uint64_t> read_sizes;
  std::string redirect_location;
  int terminal_count = 0;
  std::string terminal;
  // Stays at -1 unless OnFailed is delivered.
  int error_code = -1;
  int internal_code = 0;
  std::string error_message;
  int after_terminal = 0;
  bool off_executor = false;
  bool nested = false;
  bool zero_read = false;

 private:
  static Driver* Self(Cronet_UrlRequestCallbackPtr cb) {
    return static_cast<Driver*>(Cronet_UrlRequestCallback_GetClientContext(cb));
  }
  // Common checks on every callback; false after the end.
  bool Enter(const char* name) {
    if (std::this_thread::get_id() != executor_.thread_id()) off_executor = true;
    // depth_ counts the callbacks now running. It is above zero on entry if the library calls back
    // from inside another callback, for example directly from Cronet_UrlRequest_Read.
    if (depth_++ != 0) nested = true;
    std::lock_guard<std::mutex> lock(mu_);
    events.push_back(name);
    // A delivery after the end is counted but its body is skipped. A second ending therefore shows
    // up in after_terminal, while terminal_count stays at 1 and the callback is not destroyed
    // twice.
    if (terminal_count > 0) {
      ++after_terminal;
      return false;
    }
    return true;
  }
  void Leave() { --depth_; }
  // Runs `body` for a delivery named `name` unless the request already ended.
  template <class F>
  static void Deliver(Cronet_UrlRequestCallbackPtr cb, const char* name, F body) {
    // The driver is looked up before the body runs, because a terminal body destroys cb. Leave is
    // called even when Enter refuses, to keep depth_ balanced.
    Driver* d = Self(cb);
    if (d->Enter(name)) body(d);
    d->Leave();
  }
  void ReadNext(Cronet_BufferPtr buffer) {
    Cronet_RESULT r = Cronet_UrlRequest_Read(request_, buffer);
    EXPECT_EQ(r, Cronet_RESULT_SUCCESS);
  }
  void Terminal(Cronet_UrlRequestCallbackPtr cb, const char* kind) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      terminal = kind;
      ++terminal_count;
      terminal_seen_ = true;
    }
    Cronet_UrlRequestCallback_Destroy(cb);
    // Waiters are woken after the outcome has been stored and the callback destroyed. Fields such
    // as error_code were filled in before that, so they are ready when WaitDone returns.
    cv_.notify_all();
  }

  static void OnRedirect(Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr req,
                         Cronet_UrlResponseInfoPtr info, const char* location) {
    Deliver(cb, "redirect", [&](Driver* d) {
      {
        std::lock_guard<std::mutex> lock(d->mu_);
        d->redirect_location = location;
        d->status = Cronet_UrlResponseInfo_http_status_code_get(info);
      }
      // With both options false nothing is called, and the request stays at the redirect until the
      // test acts on it through request().
      if (d->options_.cancel_on_redirect) {
        Cronet_UrlRequest_Cancel(req);
      } else if (d->options_.follow_redirects) {
        EXPECT_EQ(Cronet_UrlRequest_FollowRedirect(req), 0);
      }
    });
  }
  static void OnResponseStarted(Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr,
                                Cronet_UrlResponseInfoPtr info) {
    Deliver(cb, "started", [&](Driver* d) {
      {
        std::lock_guard<std::mutex> lock(d->mu_);
        d->status = Cronet_UrlResponseInfo_http_status_code_get(info);
        d->protocol = Cronet_UrlResponseInfo_negotiated_protocol_get(info);
        for (uint32_t i = 0; i < Cronet_UrlResponseInfo_all_headers_list_size(info); ++i) {
          Cronet_HttpHeaderPtr h = Cronet_UrlResponseInfo_all_headers_list_at(info, i);
          d->headers.emplace_back(Cronet_HttpHeader_name_get(h), Cronet_HttpHeader_value_get(h));
        }
      }
      // The buffer is no larger than the declared body. With the default of 16384, a
      // content-length of 100 gives a 100-byte buffer, while 50000 leaves it at 16384. Header
      // names are compared without regard to case.
      uint64_t size = d->options_.buffer_size;
      for (const auto& [k, v] : d->headers)
        if (strcasecmp(k.c_str(), "content-length") == 0) size = std::min<uint64_t>(size, std::stoull(v));
      // This one buffer serves the whole response: OnReadCompleted passes it back for each further
      // read, and whichever branch stops reading becomes responsible for freeing it.
      Cronet_BufferPtr b = Cronet_Buffer_Create();
      Cronet_Buffer_InitWithAlloc(b, size);
      d->ReadNext(b);
    });
  }
  static void OnReadCompleted(Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr req,
                              Cronet_UrlResponseInfoPtr, Cronet_BufferPtr buffer, uint64_t n) {
    // Remains false if Deliver skips the body because the request has already ended. The buffer
    // then belongs to no one else and is freed at the bottom.
    bool taken = false;
    Deliver(cb, "read", [&](Driver* d) {
      taken = true;
      uint64_t total;
      {
        std::lock_guard<std::mutex> lock(d->mu_);
        if (n == 0) d->zero_read = true;
        d->read_sizes.push_back(n);
        d->body.append(static_cast<char*>(Cronet_Buffer_GetData(buffer)), n);
        total = d->body.size();
      }
      // Notified with the lock released, so that WaitFor can test its predicate on the new body
      // size.
      d->cv_.notify_all();
      // The limit is checked after a read completes, so the body may exceed it. With a limit of
      // 20000 and full 16384-byte reads, the first read continues and the second, at 32768,
      // cancels.
      if (d->options_.cancel_after_bytes && total >= *d->options_.cancel_after_bytes) {
        Cronet_UrlRequest_Cancel(req);
        Cronet_Buffer_Destroy(buffer);
      } else if (d->options_.hold_after_bytes && total >= *d->options_.hold_after_bytes) {
        // No new read is issued, so the response stalls until ResumeReading hands this buffer back
        // or the destructor frees it.
        d->held_buffer_ = buffer;
      } else {
        d->ReadNext(buffer);
      }
    });
    if (!taken) Cronet_Buffer_Destroy(buffer);
  }
  static void OnSucceeded(Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr) {
    Deliver(cb, "succeeded", [&](Driver* d) { d->Terminal(cb, "succeeded"); });
  }
  static void OnFailed(Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr,
                       Cronet_ErrorPtr error) {
    Deliver(cb, "failed", [&](Driver* d) {
      {
        // The details are copied out first, because Terminal announces the end and a waiting test
        // may read them right away.
        std::lock_guard<std::mutex> lock(d->mu_);
        d->error_code = Cronet_Error_error_code_get(error);
        d->internal_code = Cronet_Error_internal_error_code_get(error);
        d->error_message = Cronet_Error_message_get(error);
      }
      d->Terminal(cb, "failed");
    });
  }
  static void OnCanceled(Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr) {
    Deliver(cb, "canceled", [&](Driver* d) { d->Terminal(cb, "canceled"); });
  }

  TestExecutor& executor_;
  Options options_;
  Cronet_UrlRequestPtr request_;
  Cronet_UrlRequestCallbackPtr callback_;
  Cronet_BufferPtr held_buffer_ = nullptr;
  bool terminal_seen_ = false;
  std::atomic<int> depth_{0};
};

// Every delivery ran on the executor, one at a time, and nothing followed the end.
inline void ExpectCleanDelivery(const Driver& d) {
  EXPECT_FALSE(d.off_executor);
  EXPECT_FALSE(d.nested);
  EXPECT_FALSE(d.zero_read);
  // Also fails for a request that has not ended yet, so wait for the end before calling this.
  EXPECT_EQ(d.terminal_count, 1);
  EXPECT_EQ(d.after_terminal, 0);
}

// Repeatable text of n lowercase letters, starting "ahov". The i / 1000 term shifts the sequence
// by one letter every 1000 bytes: index 1000 gives 'h' where the plain step of 7 would give 'g'.
// Lost or swapped blocks are thus easier to notice than with a pattern that simply repeats every
// 26 bytes.
inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
  return s;
}

// Bytes sent as they stand.
inline ScriptedResponse Raw(std::string bytes, bool close = false) {
  ScriptedResponse r;
  r.raw = std::move(bytes);
  r.close_connection = close;
  return r;
}

using Route = std::function<ScriptedResponse(const RecordedRequest&)>;

// A loopback server whose answers are chosen by path, and the executor.
class RivletTest : public ::testing::Test {
 protected:
  RivletTest() {
    EXPECT_TRUE(server.Start());
    server.SetHandler([this](const RecordedRequest& r) -> std::optional<ScriptedResponse> {
      Route route;
      {
        std::lock_guard<std::mutex> lock(routes_mu_);
        auto it = routes_.find(r.Path());
        // Paths must match exactly. For an unlisted one the handler returns no response of its
        // own.
        if (it == routes_.end()) return std::nullopt;
        // The route is copied under the lock and called after it is released, so a slow route does
        // not hold up other requests and a route may itself call On.
        route = it->second;
      }
      return route(r);
    });
  }
  // The server's threads read the routes, so they stop before the routes go.
  ~RivletTest() override { server.Stop(); }
  void On(const std::string& path, Route route) {
    std::lock_guard<std::mutex> lock(routes_mu_);
    // Registering a path again replaces its earlier route, so a test can change an answer between
    // requests.
    routes_[path] = std::move(route);
  }
  void On(const std::string& path, ScriptedResponse response) {
    // The response is captured by value and copied out for every request, so the same answer can
    // be given any number of times.
    On(path, [response](const RecordedRequest&) { return response; });
  }

  zc::testing::HttpServer server;
  TestExecutor executor;
  zc::testing::ScopedTempDir temp;

 private:
  std::mutex routes_mu_;
  std::map<std::string, Route> routes_;
};

}  // namespace rivlet_test
