// The flat interface end to end, against loopback servers.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rivlet/rivlet.h"
#include "test_server.h"
#include "base/json_text.h"

namespace {

using rivlet_test::Connection;
using rivlet_test::HttpRequest;
using rivlet_test::TestServer;
using namespace std::chrono_literals;

// The client's executor: one thread running runnables in order.
class TestExecutor {
 public:
  TestExecutor() {
    handle_ = Cronet_Executor_CreateWith(&TestExecutor::Execute);
    Cronet_Executor_SetClientContext(handle_, this);
    thread_ = std::thread([this] { Loop(); });
  }
  ~TestExecutor() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    for (auto* r : queue_) Cronet_Runnable_Destroy(r);
    Cronet_Executor_Destroy(handle_);
  }
  Cronet_ExecutorPtr handle() { return handle_; }
  std::thread::id thread_id() const { return thread_.get_id(); }
  // Runs `fn` on the executor thread and waits for it.
  void RunSync(std::function<void()> fn) {
    std::promise<void> done;
    {
      std::lock_guard<std::mutex> lock(mu_);
      tasks_.push_back([&] {
        fn();
        done.set_value();
      });
    }
    cv_.notify_all();
    done.get_future().wait();
  }

 private:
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
      cv_.wait(lock, [&] { return stop_ || !queue_.empty() || !tasks_.empty(); });
      if (stop_) return;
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

std::filesystem::path TempDir() {
  static std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/rivlet_test_XXXXXX";
    return std::filesystem::path(mkdtemp(tmpl));
  }();
  return dir;
}

void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A started engine, optionally steered by a test settings file.
class Engine {
 public:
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
      nlohmann::json opts = {{"rivlet_test_settings", options.settings_file}};
      Cronet_EngineParams_experimental_options_set(p, opts.dump().c_str());
    }
    for (const auto& der : options.roots) {
      Cronet_OpaqueDataPtr blob = Cronet_OpaqueData_Create();
      for (unsigned char c : der) Cronet_OpaqueData_data_add(blob, c);
      Cronet_EngineParams_opaque_data_store_add(p, blob);
      Cronet_OpaqueData_Destroy(blob);
    }
    Cronet_EngineParams_enable_opaque_data_store_set(p, !options.roots.empty());
    Cronet_Engine_SetInitModeWithInject(handle_, 0);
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
  Provider(std::vector<std::string> chunks, int64_t length)
      : chunks_(std::move(chunks)), length_(length) {
    handle_ = Cronet_UploadDataProvider_CreateWith(&Length, &Read, &Rewind, &Close);
    Cronet_UploadDataProvider_SetClientContext(handle_, this);
  }
  ~Provider() {
    if (answerer_.joinable()) answerer_.join();
    if (handle_) Cronet_UploadDataProvider_Destroy(handle_);
  }
  Cronet_UploadDataProviderPtr handle() { return handle_; }

  // Holds every read unanswered until Release is called.
  void HoldReads() { hold_ = true; }
  std::optional<std::string> error_after_chunks;
  bool wait_for_read() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return held_sink_ != nullptr; });
  }
  // Answers a held read now (after the request may have ended).
  void AnswerHeld() {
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
    handle_ = nullptr;
  }

  std::atomic<int> reads{0};
  std::atomic<int> closes{0};
  std::atomic<int> rewinds{0};
  std::atomic<bool> overlap{false};
  std::atomic<bool> off_executor{false};
  std::thread::id executor_thread;

 private:
  static Provider* Self(Cronet_UploadDataProviderPtr p) {
    return static_cast<Provider*>(Cronet_UploadDataProvider_GetClientContext(p));
  }
  static int64_t Length(Cronet_UploadDataProviderPtr p) { return Self(p)->length_; }
  static void Read(Cronet_UploadDataProviderPtr p, Cronet_UploadDataSinkPtr sink, Cronet_BufferPtr buffer) {
    Provider* self = Self(p);
    if (self->busy_.exchange(true)) self->overlap = true;
    if (std::this_thread::get_id() != self->executor_thread) self->off_executor = true;
    self->reads++;
    if (self->answerer_.joinable()) self->answerer_.join();
    if (self->hold_) {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->held_sink_ = sink;
      self->busy_ = false;
      self->cv_.notify_all();
      return;
    }
    // Answer later, from another thread: a slow producer.
    self->answerer_ = std::thread([self, sink, buffer] {
      uint64_t size = Cronet_Buffer_GetSize(buffer);
      auto* data = static_cast<char*>(Cronet_Buffer_GetData(buffer));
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
      size_t n = std::min<size_t>(size, chunk.size() - self->offset_);
      std::memcpy(data, chunk.data() + self->offset_, n);
      self->offset_ += n;
      if (self->offset_ == chunk.size()) {
        self->next_++;
        self->offset_ = 0;
      }
      bool last = self->length_ < 0 && self->next_ == self->chunks_.size() && !self->error_after_chunks;
      self->busy_ = false;
      Cronet_UploadDataSink_OnReadSucceeded(sink, n, last);
    });
  }
  static void Rewind(Cronet_UploadDataProviderPtr p, Cronet_UploadDataSinkPtr sink) {
    Self(p)->rewinds++;
    Cronet_UploadDataSink_OnRewindError(sink, "does not support rewind");
  }
  static void Close(Cronet_UploadDataProviderPtr p) {
    Provider* self = Self(p);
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
    for (const auto& [name, value] : options_.headers) {
      Cronet_HttpHeader_name_set(h, name.c_str());
      Cronet_HttpHeader_value_set(h, value.c_str());
      Cronet_UrlRequestParams_request_headers_add(params, h);
    }
    Cronet_HttpHeader_Destroy(h);
    if (options_.provider) {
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
    init_result = Cronet_UrlRequest_InitWithParams(request_, engine.handle(), url.c_str(), params,
                                                   callback_, executor.handle());
    Cronet_UrlRequestParams_Destroy(params);
  }
  ~Driver() {
    // The last callback may still be returning.
    executor_.RunSync([] {});
    if (held_buffer_) Cronet_Buffer_Destroy(held_buffer_);
    Cronet_UrlRequest_Destroy(request_);
    if (!terminal_seen_) Cronet_UrlRequestCallback_Destroy(callback_);
  }

  Cronet_RESULT Start() { return Cronet_UrlRequest_Start(request_); }
  bool Run() {
    if (Start() != Cronet_RESULT_SUCCESS) return false;
    return WaitDone();
  }
  bool WaitDone() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return terminal_count > 0; });
  }
  bool WaitFor(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 30s, pred);
  }
  // Reading again after hold_after_bytes.
  void ResumeReading() {
    executor_.RunSync([this] {
      options_.hold_after_bytes.reset();
      Cronet_BufferPtr b = held_buffer_;
      held_buffer_ = nullptr;
      Cronet_UrlRequest_Read(request_, b);
    });
  }
  Cronet_UrlRequestPtr request() { return request_; }

  Cronet_RESULT init_result;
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
    if (depth_++ != 0) nested = true;
    std::lock_guard<std::mutex> lock(mu_);
    events.push_back(name);
    if (terminal_count > 0) {
      ++after_terminal;
      return false;
    }
    return true;
  }
  void Leave() { --depth_; }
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
    cv_.notify_all();
  }

  static void OnRedirect(Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr req,
                         Cronet_UrlResponseInfoPtr info, const char* location) {
    Driver* d = Self(cb);
    if (d->Enter("redirect")) {
      {
        std::lock_guard<std::mutex> lock(d->mu_);
        d->redirect_location = location;
        d->status = Cronet_UrlResponseInfo_http_status_code_get(info);
      }
      if (d->options_.cancel_on_redirect) {
        Cronet_UrlRequest_Cancel(req);
      } else if (d->options_.follow_redirects) {
        EXPECT_EQ(Cronet_UrlRequest_FollowRedirect(req), 0);
      }
    }
    d->Leave();
  }
  static void OnResponseStarted(Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr,
                                Cronet_UrlResponseInfoPtr info) {
    Driver* d = Self(cb);
    if (d->Enter("started")) {
      {
        std::lock_guard<std::mutex> lock(d->mu_);
        d->status = Cronet_UrlResponseInfo_http_status_code_get(info);
        d->protocol = Cronet_UrlResponseInfo_negotiated_protocol_get(info);
        for (uint32_t i = 0; i < Cronet_UrlResponseInfo_all_headers_list_size(info); ++i) {
          Cronet_HttpHeaderPtr h = Cronet_UrlResponseInfo_all_headers_list_at(info, i);
          d->headers.emplace_back(Cronet_HttpHeader_name_get(h), Cronet_HttpHeader_value_get(h));
        }
      }
      uint64_t size = d->options_.buffer_size;
      for (const auto& [k, v] : d->headers)
        if (strcasecmp(k.c_str(), "content-length") == 0) size = std::min<uint64_t>(size, std::stoull(v));
      Cronet_BufferPtr b = Cronet_Buffer_Create();
      Cronet_Buffer_InitWithAlloc(b, size);
      d->ReadNext(b);
    }
    d->Leave();
  }
  static void OnReadCompleted(Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr req,
                              Cronet_UrlResponseInfoPtr, Cronet_BufferPtr buffer, uint64_t n) {
    Driver* d = Self(cb);
    if (d->Enter("read")) {
      uint64_t total;
      {
        std::lock_guard<std::mutex> lock(d->mu_);
        if (n == 0) d->zero_read = true;
        d->read_sizes.push_back(n);
        d->body.append(static_cast<char*>(Cronet_Buffer_GetData(buffer)), n);
        total = d->body.size();
      }
      d->cv_.notify_all();
      if (d->options_.cancel_after_bytes && total >= *d->options_.cancel_after_bytes) {
        Cronet_UrlRequest_Cancel(req);
        Cronet_Buffer_Destroy(buffer);
      } else if (d->options_.hold_after_bytes && total >= *d->options_.hold_after_bytes) {
        d->held_buffer_ = buffer;
      } else {
        d->ReadNext(buffer);
      }
    } else {
      Cronet_Buffer_Destroy(buffer);
    }
    d->Leave();
  }
  static void OnSucceeded(Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr) {
    Driver* d = Self(cb);
    if (d->Enter("succeeded")) d->Terminal(cb, "succeeded");
    d->Leave();
  }
  static void OnFailed(Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr,
                       Cronet_ErrorPtr error) {
    Driver* d = Self(cb);
    if (d->Enter("failed")) {
      {
        std::lock_guard<std::mutex> lock(d->mu_);
        d->error_code = Cronet_Error_error_code_get(error);
        d->internal_code = Cronet_Error_internal_error_code_get(error);
        d->error_message = Cronet_Error_message_get(error);
      }
      d->Terminal(cb, "failed");
    }
    d->Leave();
  }
  static void OnCanceled(Cronet_UrlRequestCallbackPtr cb, Cronet_UrlRequestPtr, Cronet_UrlResponseInfoPtr) {
    Driver* d = Self(cb);
    if (d->Enter("canceled")) d->Terminal(cb, "canceled");
    d->Leave();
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
void ExpectCleanDelivery(const Driver& d) {
  EXPECT_FALSE(d.off_executor);
  EXPECT_FALSE(d.nested);
  EXPECT_FALSE(d.zero_read);
  EXPECT_EQ(d.terminal_count, 1);
  EXPECT_EQ(d.after_terminal, 0);
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
  return s;
}

class RivletTest : public ::testing::Test {
 protected:
  TestServer server;
  TestExecutor executor;
};

// ---- Responses --------------------------------------------------------------

TEST_F(RivletTest, StreamsLargeBodyInBoundedReadsAndKeepsOwnHeadersOffTheWire) {
  const std::string payload = Pattern(1 << 20);
  server.Route("/big", [payload](const HttpRequest&, Connection& c) {
    c.Write(TestServer::Response(200, {{"Content-Type", "application/octet-stream"}}, payload));
  });
  Engine engine;
  ASSERT_EQ(engine.start_result(), Cronet_RESULT_SUCCESS);
  Driver d(engine, executor, server.Url("/big"),
           {.headers = {{"x-request-id", "r1"},
                        {"x-rivlet-bypass-cookie", "0"},
                        {"X-Rivlet-Bypass-Decompression", "1"},
                        {"Accept", "*/*"}}});
  ASSERT_EQ(d.init_result, Cronet_RESULT_SUCCESS);
  ASSERT_TRUE(d.Run());
  ExpectCleanDelivery(d);
  EXPECT_EQ(d.terminal, "succeeded");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.protocol, "http/1.1");
  EXPECT_EQ(d.body.size(), payload.size());
  EXPECT_TRUE(d.body == payload);
  for (uint64_t n : d.read_sizes) EXPECT_LE(n, 16384u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("x-request-id"), "r1");
  EXPECT_EQ(reqs[0].Header("user-agent"), "rivlet-test/1");
  for (const auto& [k, v] : reqs[0].headers) EXPECT_NE(k.rfind("x-rivlet", 0) == 0 || k.rfind("X-Rivlet", 0) == 0, true) << k;
  EXPECT_FALSE(reqs[0].HasHeader("expect"));
}

TEST_F(RivletTest, ResponsesWithoutBodyEndNormally) {
  struct Case {
    const char* name;
    std::string method;
    std::string response;
    int status;
  };
  const std::vector<Case> cases = {
      {"head", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 200},
      {"no content", "GET", "HTTP/1.1 204 No Content\r\n\r\n", 204},
      {"zero length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200},
      {"zero length chunked", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200},
      {"not modified", "GET", "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n", 304},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Route("/empty", [response = c.response](const HttpRequest&, Connection& conn) { conn.Write(response); });
    Engine engine;
    Driver d(engine, executor, server.Url("/empty"), {.method = c.method});
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.terminal, "succeeded");
    EXPECT_EQ(d.status, c.status);
    EXPECT_TRUE(d.body.empty());
    EXPECT_TRUE(d.read_sizes.empty());
  }
}

TEST_F(RivletTest, SlowConsumerPausesTheTransferAndLosesNothing) {
  const std::string payload = Pattern(32 << 20);  // beyond every buffer on the way
  server.Route("/big", [payload](const HttpRequest&, Connection& c) {
    c.Write(TestServer::Response(200, {}, payload));
  });
  Engine engine;
  Driver d(engine, executor, server.Url("/big"), {.hold_after_bytes = 16384});
  ASSERT_EQ(d.Start(), Cronet_RESULT_SUCCESS);
  ASSERT_TRUE(d.WaitFor([&] { return !d.body.empty(); }));
  // Nothing more is delivered while the consumer holds its buffer.
  executor.RunSync([] {});
  {
    std::lock_guard<std::mutex> lock(d.mu_);
    EXPECT_EQ(d.read_sizes.size(), 1u);
  }
  d.ResumeReading();
  ASSERT_TRUE(d.WaitDone());
  ExpectCleanDelivery(d);
  EXPECT_TRUE(d.body == payload);
}

TEST_F(RivletTest, ResponseHeadersKeepOrderAndRepeats) {
  server.Route("/h", [&](const HttpRequest&, Connection& c) {
    c.Write("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-One: 1\r\nSet-Cookie: b=2\r\nContent-Length: 2\r\n\r\nok");
  });
  Engine engine;
  Driver d(engine, executor, server.Url("/h"), {});
  ASSERT_TRUE(d.Run());
  std::vector<std::pair<std::string, std::string>> want = {
      {"Set-Cookie", "a=1"}, {"X-One", "1"}, {"Set-Cookie", "b=2"}, {"Content-Length", "2"}};
  EXPECT_EQ(d.headers, want);
  EXPECT_EQ(d.body, "ok");
}

// ---- Redirects --------------------------------------------------------------

TEST_F(RivletTest, RedirectIsReportedThenFollowedOnlyWhenAsked) {
  server.Route("/from", [&](const HttpRequest&, Connection& c) {
    c.Write(TestServer::Response(302, {{"Location", "/to?x=1"}}, "moved"));
  });
  server.Route("/to", [&](const HttpRequest&, Connection& c) {
    c.Write(TestServer::Response(200, {}, "arrived"));
  });
  Engine engine;
  {
    Driver d(engine, executor, server.Url("/from"), {.follow_redirects = true});
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.redirect_location, server.Url("/to?x=1"));
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.body, "arrived");
    std::vector<std::string> want = {"redirect", "started", "read", "succeeded"};
    EXPECT_EQ(d.events, want);
  }
  {
    Driver d(engine, executor, server.Url("/from"), {.cancel_on_redirect = true});
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.terminal, "canceled");
    EXPECT_EQ(d.status, 302);
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/from");
  EXPECT_EQ(reqs[1].target, "/to?x=1");
  EXPECT_EQ(reqs[2].target, "/from");
}

TEST_F(RivletTest, RedirectMethodRulesRewindAndUnsafeTargets) {
  server.Route("/post", [&](const HttpRequest&, Connection& c) {
    c.Write(TestServer::Response(303, {{"Location", "/done"}}, ""));
  });
  server.Route("/done", [&](const HttpRequest& r, Connection& c) {
    c.Write(TestServer::Response(200, {}, r.method));
  });
  server.Route("/ftp", [&](const HttpRequest&, Connection& c) {
    c.Write(TestServer::Response(301, {{"Location", "ftp://127.0.0.1/x"}}, ""));
  });
  Engine engine;
  Provider provider({"abc"}, 3);
  Driver post(engine, executor, server.Url("/post"), {.method = "POST", .provider = &provider});
  ASSERT_TRUE(post.Run());
  EXPECT_EQ(post.body, "GET");
  EXPECT_EQ(provider.rewinds, 0);
  EXPECT_TRUE(server.WaitFor([&] { return provider.closes == 1; }));

  // Sending the body again needs a rewind, which this provider refuses.
  server.Route("/keep", [&](const HttpRequest&, Connection& c) {
    c.Write(TestServer::Response(307, {{"Location", "/done"}}, ""));
  });
  Provider once({"abc"}, 3);
  Driver keep(engine, executor, server.Url("/keep"), {.method = "POST", .provider = &once});
  ASSERT_TRUE(keep.Run());
  ExpectCleanDelivery(keep);
  EXPECT_EQ(keep.terminal, "failed");
  EXPECT_EQ(keep.error_code, 0);
  EXPECT_EQ(keep.error_message, "does not support rewind");
  EXPECT_EQ(once.rewinds, 1);
  EXPECT_TRUE(server.WaitFor([&] { return once.closes == 1; }));

  Driver ftp(engine, executor, server.Url("/ftp"), {});
  ASSERT_TRUE(ftp.Run());
  EXPECT_EQ(ftp.terminal, "failed");
  EXPECT_EQ(ftp.error_code, 11);
  EXPECT_EQ(ftp.internal_code, -311);
}

// ---- Cancel -----------------------------------------------------------------

TEST_F(RivletTest, CancelMidBodyEndsOnceAndClosesTheConnection) {
  std::atomic<bool> peer_gone{false};
  server.Route("/stream", [&](const HttpRequest&, Connection& c) {
    c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string chunk = Pattern(8192);
    char head[16];
    std::snprintf(head, sizeof head, "%zx\r\n", chunk.size());
    while (c.Write(head + chunk + "\r\n")) {
    }
    peer_gone = true;
    server.Notify();
  });
  Engine engine;
  Driver d(engine, executor, server.Url("/stream"), {.cancel_after_bytes = 1});
  ASSERT_TRUE(d.Run());
  EXPECT_EQ(d.terminal, "canceled");
  // Cancel again, from another thread and after the end: nothing happens.
  std::thread([&] { Cronet_UrlRequest_Cancel(d.request()); }).join();
  Cronet_UrlRequest_Cancel(d.request());
  executor.RunSync([] {});
  ExpectCleanDelivery(d);
  EXPECT_TRUE(server.WaitFor([&] { return peer_gone.load(); }));
}

TEST_F(RivletTest, CancelFromAnotherThreadAtAnyPointEndsExactlyOnce) {
  const std::string payload = Pattern(256 << 10);
  server.Route("/p", [payload](const HttpRequest&, Connection& c) { c.Write(TestServer::Response(200, {}, payload)); });
  Engine engine;
  for (int round = 0; round < 20; ++round) {
    Driver d(engine, executor, server.Url("/p"), {});
    ASSERT_EQ(d.Start(), Cronet_RESULT_SUCCESS);
    std::thread canceler([&] {
      for (int i = 0; i < round; ++i) std::this_thread::yield();
      Cronet_UrlRequest_Cancel(d.request());
      Cronet_UrlRequest_Cancel(d.request());
    });
    canceler.join();
    ASSERT_TRUE(d.WaitDone());
    executor.RunSync([] {});
    ExpectCleanDelivery(d);
    EXPECT_TRUE(d.terminal == "canceled" || d.terminal == "succeeded") << d.terminal;
  }
}

TEST_F(RivletTest, CancelBeforeStartDoesNothing) {
  Engine engine;
  Driver d(engine, executor, server.Url("/x"), {});
  Cronet_UrlRequest_Cancel(d.request());
  ASSERT_TRUE(d.Run());
  EXPECT_EQ(d.terminal, "succeeded");  // the 404 of the server
  EXPECT_EQ(d.status, 404);
}

// ---- Failures ---------------------------------------------------------------

int RefusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // bound, never listening: connections are refused
  return ntohs(addr.sin_port);
}

TEST_F(RivletTest, NetworkFailuresMapToErrorCodes) {
  server.Route("/reset", [&](const HttpRequest&, Connection& c) { c.Reset(); });
  server.Route("/nothing", [&](const HttpRequest&, Connection& c) { c.Close(); });
  server.Route("/short", [&](const HttpRequest&, Connection& c) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
    c.Close();
  });
  server.Route("/silent", [&](const HttpRequest&, Connection& c) {
    char b;
    recv(c.fd(), &b, 1, 0);  // holds the connection until the client leaves
  });
  struct Case {
    const char* name;
    std::string url;
    int read_timeout_ms;
    int code;
    int internal_code;
    bool head_seen;
  };
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/", 0, 7, -102, false},
      {"reset", server.Url("/reset"), 0, 8, -101, false},
      {"closed without answer", server.Url("/nothing"), 0, 11, -324, false},
      {"body shorter than its length", server.Url("/short"), 0, 11, -354, true},
      {"read time-out", server.Url("/silent"), 50, 4, -7, false},
  };
  Engine engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d(engine, executor, c.url, {.read_timeout_ms = c.read_timeout_ms});
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.terminal, "failed");
    EXPECT_EQ(d.error_code, c.code);
    EXPECT_EQ(d.internal_code, c.internal_code);
    EXPECT_EQ(d.status != 0, c.head_seen);

  }
}

TEST_F(RivletTest, CallsOutOfOrderAreRefused) {
  Engine engine;
  server.Route("/r", [&](const HttpRequest&, Connection& c) { c.Write(TestServer::Response(200, {}, "x")); });
  // A second start, reads and redirects at the wrong time.
  Driver d(engine, executor, server.Url("/r"), {});
  EXPECT_EQ(Cronet_UrlRequest_FollowRedirect(d.request()), Cronet_RESULT_ILLEGAL_STATE_UNEXPECTED_REDIRECT);
  Cronet_BufferPtr b = Cronet_Buffer_Create();
  Cronet_Buffer_InitWithAlloc(b, 10);
  EXPECT_EQ(Cronet_UrlRequest_Read(d.request(), b), Cronet_RESULT_ILLEGAL_STATE_UNEXPECTED_READ);
  Cronet_Buffer_Destroy(b);
  ASSERT_EQ(d.Start(), Cronet_RESULT_SUCCESS);
  EXPECT_EQ(d.Start(), Cronet_RESULT_ILLEGAL_STATE_REQUEST_ALREADY_STARTED);
  ASSERT_TRUE(d.WaitDone());

  struct Case {
    const char* name;
    std::string url;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    Cronet_RESULT result;
  };
  const std::vector<Case> cases = {
      {"other scheme", "ftp://127.0.0.1/x", "", {}, Cronet_RESULT_ILLEGAL_ARGUMENT},
      {"not a url", "127.0.0.1 x", "", {}, Cronet_RESULT_ILLEGAL_ARGUMENT},
      {"bad method", server.Url("/"), "GE T", {}, Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_HTTP_METHOD},
      {"line feed in value", server.Url("/"), "", {{"X-A", "a\r\nX-B: b"}}, Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_HTTP_HEADER},
      {"bad name", server.Url("/"), "", {{"X A", "a"}}, Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_HTTP_HEADER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver bad(engine, executor, c.url, {.method = c.method, .headers = c.headers});
    EXPECT_EQ(bad.init_result, c.result);
    EXPECT_EQ(bad.Start(), Cronet_RESULT_ILLEGAL_STATE_REQUEST_NOT_INITIALIZED);
  }
}

TEST(RivletFatalTest, NullHandleEndsTheProcessWithCodeSeven) {
  EXPECT_EXIT(Cronet_Buffer_GetSize(nullptr), ::testing::ExitedWithCode(7), "null handle");
  EXPECT_EXIT(Cronet_UrlRequest_Cancel(nullptr), ::testing::ExitedWithCode(7), "Cronet_UrlRequest_Cancel");
}

// ---- Uploads ----------------------------------------------------------------

TEST_F(RivletTest, UploadsStreamFromASlowProducer) {
  server.Route("/up", [&](const HttpRequest& r, Connection& c) {
    c.Write(TestServer::Response(200, {}, std::to_string(r.body.size())));
  });
  const std::string big = Pattern(200000);
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    int64_t length;
    bool chunked;
  };
  const std::vector<Case> cases = {
      {"chunked", {"hello ", "streamed ", big}, -1, true},
      {"known length", {"hello ", big}, static_cast<int64_t>(6 + big.size()), false},
      {"chunked, empty", {}, -1, true},
  };
  Engine engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Provider provider(c.chunks, c.length);
    Driver d(engine, executor, server.Url("/up"), {.method = "PUT", .provider = &provider});
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.terminal, "succeeded");
    std::string want;
    for (const auto& s : c.chunks) want += s;
    EXPECT_EQ(d.body, std::to_string(want.size()));
    auto reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    const HttpRequest& r = reqs.back();
    EXPECT_EQ(r.method, "PUT");
    EXPECT_TRUE(r.body == want);
    EXPECT_EQ(r.chunked, c.chunked);
    EXPECT_EQ(r.HasHeader("content-length"), !c.chunked);
    EXPECT_FALSE(r.HasHeader("content-type"));
    EXPECT_TRUE(server.WaitFor([&] { return provider.closes == 1; }));
    EXPECT_FALSE(provider.overlap);
    EXPECT_FALSE(provider.off_executor);
  }
}

TEST_F(RivletTest, UploadErrorFailsWithTheProvidersText) {
  server.Route("/up", [&](const HttpRequest&, Connection& c) { c.Write(TestServer::Response(200, {}, "")); });
  Engine engine;
  Provider provider({"part"}, -1);
  provider.error_after_chunks = "Custom Error: producer broke";
  Driver d(engine, executor, server.Url("/up"), {.method = "POST", .provider = &provider});
  ASSERT_TRUE(d.Run());
  ExpectCleanDelivery(d);
  EXPECT_EQ(d.terminal, "failed");
  EXPECT_EQ(d.error_code, 0);
  EXPECT_EQ(d.error_message, "Custom Error: producer broke");
  EXPECT_TRUE(server.WaitFor([&] { return provider.closes == 1; }));
}

TEST_F(RivletTest, UploadAnswerAfterTheEndIsIgnored) {
  server.Route("/up", [&](const HttpRequest&, Connection& c) { c.Write(TestServer::Response(200, {}, "")); });
  Engine engine;
  Provider provider({"x"}, -1);
  provider.HoldReads();
  Driver d(engine, executor, server.Url("/up"), {.method = "POST", .provider = &provider});
  ASSERT_EQ(d.Start(), Cronet_RESULT_SUCCESS);
  ASSERT_TRUE(provider.wait_for_read());
  Cronet_UrlRequest_Cancel(d.request());
  ASSERT_TRUE(d.WaitDone());
  EXPECT_EQ(d.terminal, "canceled");
  // The library never closes a provider whose read is unanswered.
  executor.RunSync([] {});
  EXPECT_EQ(provider.closes, 0);
  provider.AnswerHeld();
  executor.RunSync([] {});
  ExpectCleanDelivery(d);
  provider.CloseSelf();
}

// ---- Proxy ------------------------------------------------------------------

TEST_F(RivletTest, ProxyRuleWithCredentialsAndBypassFlag) {
  TestServer proxy;
  proxy.Route("/via", [&](const HttpRequest& r, Connection& c) {
    if (r.Header("proxy-authorization").empty()) {
      c.Write(TestServer::Response(407, {{"Proxy-Authenticate", "Basic realm=\"p\""}}, ""));
    } else {
      c.Write(TestServer::Response(200, {}, "proxied " + r.target));
    }
  });
  server.Route("/via", [&](const HttpRequest&, Connection& c) { c.Write(TestServer::Response(200, {}, "direct")); });
  std::string hp = "127.0.0.1:" + std::to_string(proxy.port());
  // A proxy from the environment never applies.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("no_proxy", "", 1);
  Engine engine({.proxy_rule = "http=" + hp + ";https=" + hp});
  {
    Driver d(engine, executor, server.Url("/via"), {.proxy_credentials = std::make_pair("user", "s3cret")});
    ASSERT_TRUE(d.Run());
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.body, "proxied " + server.Url("/via"));
    auto reqs = proxy.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Header("proxy-authorization"), "Basic dXNlcjpzM2NyZXQ=");
  }
  {
    Driver d(engine, executor, server.Url("/via"), {.load_flags = RIVLET_LOAD_BYPASS_PROXY});
    ASSERT_TRUE(d.Run());
    EXPECT_EQ(d.body, "direct");
  }
  Engine plain;
  {
    Driver d(plain, executor, server.Url("/via"), {});
    ASSERT_TRUE(d.Run());
    EXPECT_EQ(d.body, "direct");
  }
  unsetenv("http_proxy");
  unsetenv("no_proxy");
}

// ---- Trace, log and injected failures ---------------------------------------

TEST_F(RivletTest, TraceAndRequestLogNeverHoldCredentials) {
  auto settings = TempDir() / "trace_settings.json";
  auto trace = TempDir() / "trace.jsonl";
  std::filesystem::remove(trace);
  WriteFile(settings, nlohmann::json({{"trace_file", trace.string()}}).dump());
  TestServer proxy;
  proxy.Route("/s", [&](const HttpRequest&, Connection& c) {
    c.Write(TestServer::Response(200, {{"Set-Cookie", "session=cookievalue"}}, "ok"));
  });
  std::string hp = "127.0.0.1:" + std::to_string(proxy.port());
  Engine engine({.settings_file = settings.string(), .proxy_rule = "http=" + hp + ";https=" + hp});
  Driver d(engine, executor, "http://u:urlpass@127.0.0.1:9/s",
           {.headers = {{"Authorization", "Bearer tokenvalue"}, {"Cookie", "c=cookiesecret"}, {"x-request-id", "t1"}},
            .proxy_credentials = std::make_pair("puser", "proxypass")});
  ASSERT_TRUE(d.Run());
  EXPECT_EQ(d.terminal, "succeeded");
  const char* log = Cronet_UrlRequest_GetRequestLog(d.request());
  ASSERT_NE(log, nullptr);
  std::string text = ReadFile(trace);
  for (const std::string& doc : {std::string(log), text}) {
    for (const char* secret : {"tokenvalue", "cookiesecret", "proxypass", "urlpass", "cookievalue"})
      EXPECT_EQ(doc.find(secret), std::string::npos) << secret << " in " << doc;
    EXPECT_NE(doc.find("[redacted]"), std::string::npos);
  }
  nlohmann::json parsed = base::ParseJsonText(log);
  ASSERT_TRUE(parsed.is_object());
  EXPECT_EQ(parsed["status"], 200);
  EXPECT_EQ(parsed["outcome"], "succeeded");
  EXPECT_EQ(parsed["proxy_username"], "puser");
  // One JSON object per line, naming the calls.
  std::vector<std::string> calls;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json j = base::ParseJsonText(line);
    ASSERT_TRUE(j.is_object()) << line;
    calls.push_back(j["call"]);
  }
  for (const char* want : {"Cronet_Engine_StartWithParams", "Cronet_Engine_SetProxyConfig",
                           "Cronet_UrlRequest_InitWithParams", "Cronet_UrlRequest_Start", "transfer",
                           "onResponseStarted", "onReadCompleted", "onSucceeded"})
    EXPECT_NE(std::find(calls.begin(), calls.end(), want), calls.end()) << want;
  // Proxy credentials went to the proxy, not to the trace.
  EXPECT_FALSE(proxy.requests().empty());
}

TEST_F(RivletTest, InjectedFailuresByRequestId) {
  auto settings = TempDir() / "fail_settings.json";
  WriteFile(settings, nlohmann::json({{"fail_requests",
                                       {{"init", {{"stage", "init"}, {"result", -100}}},
                                        {"start", {{"stage", "start"}, {"result", -200}}},
                                        {"before-head", {{"stage", "request"}, {"error_code", 1}, {"internal_code", -105}}},
                                        {"in-body",
                                         {{"stage", "body"}, {"error_code", 8}, {"internal_code", -101}}}}}})
                          .dump());
  const std::string payload = Pattern(100000);
  server.Route("/f", [payload](const HttpRequest&, Connection& c) { c.Write(TestServer::Response(200, {}, payload)); });
  Engine engine({.settings_file = settings.string()});
  auto with_id = [&](const char* id) {
    return Driver::Options{.headers = {{"x-request-id", id}}};
  };
  {
    Driver d(engine, executor, server.Url("/f"), with_id("init"));
    EXPECT_EQ(d.init_result, -100);
  }
  {
    Driver d(engine, executor, server.Url("/f"), with_id("start"));
    ASSERT_EQ(d.init_result, 0);
    EXPECT_EQ(d.Start(), -200);
    // A start that failed delivers nothing.
    executor.RunSync([] {});
    EXPECT_TRUE(d.events.empty());
  }
  {
    Driver d(engine, executor, server.Url("/f"), with_id("before-head"));
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.error_code, 1);
    EXPECT_EQ(d.internal_code, -105);
    EXPECT_EQ(d.status, 0);
  }
  {
    Driver d(engine, executor, server.Url("/f"), with_id("in-body"));
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.terminal, "failed");
    EXPECT_EQ(d.error_code, 8);
    EXPECT_EQ(d.read_sizes.size(), 1u);
  }
  {
    Driver d(engine, executor, server.Url("/f"), with_id("other"));
    ASSERT_TRUE(d.Run());
    EXPECT_EQ(d.terminal, "succeeded");
  }
  size_t sent = server.requests().size();
  EXPECT_EQ(sent, 2u);  // only the body failure and the untouched request reached the server
}

TEST(RivletEngineTest, InjectedEngineStartFailure) {
  auto settings = TempDir() / "engine_settings.json";
  WriteFile(settings, R"({"fail_engine_start": -203})");
  Engine engine({.settings_file = settings.string()});
  EXPECT_EQ(engine.start_result(), -203);
}

// ---- The variant without one function ------------------------------------------

TEST(RivletVariantTest, MissingVariantLacksOnlyTheRequestLog) {
  void* lib = dlopen(RIVLET_MISSING_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_EQ(dlsym(lib, "Cronet_UrlRequest_GetRequestLog"), nullptr);
  EXPECT_NE(dlsym(lib, "Cronet_UrlRequest_Start"), nullptr);
  EXPECT_NE(dlsym(lib, "Cronet_Engine_StartWithParams"), nullptr);
  void* full = dlopen(RIVLET_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(full, nullptr) << dlerror();
  EXPECT_NE(dlsym(full, "Cronet_UrlRequest_GetRequestLog"), nullptr);
}

}  // namespace
