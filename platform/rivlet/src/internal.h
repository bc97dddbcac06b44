// Internal objects behind the flat interface.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net/curl_core.h"
#include "rivlet/rivlet.h"
#include "trace.h"

// Ends the process at once: a caller broke the interface's contract.
[[noreturn]] void RivletFatal(const char* function, const char* what);

#define RIVLET_CHECK_HANDLE(p) \
  do {                         \
    if ((p) == nullptr) RivletFatal(__func__, "null handle"); \
  } while (0)

struct Cronet_Buffer {
  std::unique_ptr<uint8_t[]> data;
  uint64_t size = 0;
};

struct Cronet_Runnable {
  std::function<void()> run;
};

struct Cronet_Executor {
  Cronet_Executor_ExecuteFunc execute = nullptr;
  Cronet_ClientContext context = nullptr;
};

struct Cronet_HttpHeader {
  std::string name;
  std::string value;
};

struct Cronet_OpaqueData {
  std::vector<uint8_t> bytes;
};

struct Cronet_RivletParams {
  // Named text settings, in the order they were set (last value wins).
  std::vector<std::pair<std::string, std::string>> texts;
  std::optional<int32_t> pmx_load_flags;
  std::optional<int32_t> httpdns_load_flags;
  void Set(const char* key, const char* value);
};

struct Cronet_AuthCredentials {
  std::string username;
  std::string password;
};

struct Cronet_EngineParams {
  std::string user_agent;
  std::string storage_path;
  bool enable_quic = true;
  bool enable_http2 = true;
  bool enable_brotli = true;
  std::string experimental_options;
  bool enable_network_quality_estimator = false;
  bool enable_opaque_data_store = false;
  std::vector<std::vector<uint8_t>> opaque_data;
  bool enable_verbose_log = false;
  std::optional<Cronet_RivletParams> rivlet_params;
};

struct Cronet_UrlRequestParams {
  std::string method;
  std::vector<Cronet_HttpHeader> headers;
  int32_t priority = Cronet_UrlRequestParams_REQUEST_PRIORITY_REQUEST_PRIORITY_MEDIUM;
  Cronet_UploadDataProvider* provider = nullptr;
  int32_t idempotency = Cronet_UrlRequestParams_IDEMPOTENCY_DEFAULT_IDEMPOTENCY;
  int32_t request_timeout_ms = 0;
  int32_t connect_timeout_ms = 0;
  int32_t read_timeout_ms = 0;
  int32_t write_timeout_ms = 0;
  int32_t load_flags = 0;
  std::optional<Cronet_AuthCredentials> auth;
};

struct Cronet_UrlResponseInfo {
  int32_t status = 0;
  std::vector<Cronet_HttpHeader> headers;
  std::string protocol;
  std::string url;
};

struct Cronet_Error {
  Cronet_Error_ERROR_CODE code = Cronet_Error_ERROR_CODE_ERROR_OTHER;
  int32_t internal_code = 0;
  std::string message;
};

struct Cronet_UrlRequestCallback {
  Cronet_UrlRequestCallback_OnRedirectReceivedFunc on_redirect = nullptr;
  Cronet_UrlRequestCallback_OnResponseStartedFunc on_response_started = nullptr;
  Cronet_UrlRequestCallback_OnReadCompletedFunc on_read_completed = nullptr;
  Cronet_UrlRequestCallback_OnSucceededFunc on_succeeded = nullptr;
  Cronet_UrlRequestCallback_OnFailedFunc on_failed = nullptr;
  Cronet_UrlRequestCallback_OnCanceledFunc on_canceled = nullptr;
  Cronet_ClientContext context = nullptr;
};

namespace rivlet {
class RequestCore;
class EngineCore;
}  // namespace rivlet

struct Cronet_UploadDataProvider {
  Cronet_UploadDataProvider_GetLengthFunc get_length = nullptr;
  Cronet_UploadDataProvider_ReadFunc read = nullptr;
  Cronet_UploadDataProvider_RewindFunc rewind = nullptr;
  Cronet_UploadDataProvider_CloseFunc close = nullptr;
  Cronet_ClientContext context = nullptr;
  // Keeps the request's sink alive for as long as the provider may answer.
  std::shared_ptr<rivlet::RequestCore> keep_alive;
};

struct Cronet_UploadDataSink {
  rivlet::RequestCore* core = nullptr;
};

struct Cronet_Engine {
  std::shared_ptr<rivlet::EngineCore> core;
};

struct Cronet_UrlRequest {
  std::shared_ptr<rivlet::RequestCore> core;
};

namespace rivlet {

// Copies bytes that another thread reads next.
void CopyPastCache(uint8_t* dst, const uint8_t* src, size_t n);

// Bytes received but not yet read by the client: a queue of fixed blocks,
// bounded, so a slow reader pauses the transfer. Blocks are taken as bytes
// wait and kept for reuse once read (fresh blocks cost page faults); the
// last one read is the first reused, so a reader that keeps up cycles
// through one or two blocks that stay in cache, and a reader that falls
// behind for a moment (descheduled on a busy machine) finds the bytes
// waiting instead of a paused transfer.
class ByteQueue {
 public:
  ByteQueue(size_t block_size, size_t capacity);
  size_t size() const { return size_; }
  // Bytes that can be written before the queue is full.
  size_t space() const;
  size_t capacity() const { return max_blocks_ * block_; }
  bool empty() const { return size_ == 0; }
  void Write(const uint8_t* p, size_t n);  // n <= space()
  size_t Read(uint8_t* p, size_t n);

  // For one writer and one reader that copy outside the owner's lock: each
  // takes a span under the lock, copies without it and commits under it
  // again. A span touches only bytes that belong to its side.
  struct WriteSpan {
    uint8_t* p = nullptr;
    size_t n = 0;
  };
  struct ReadSpan {
    const uint8_t* p = nullptr;
    size_t n = 0;
  };
  WriteSpan BeginWrite();  // empty when full
  void CommitWrite(size_t n);
  ReadSpan BeginRead() const;
  void CommitRead(size_t n);

 private:
  uint8_t* NewBlock();
  void Recycle(std::unique_ptr<uint8_t[]> block);

  size_t block_;
  size_t max_blocks_;
  std::deque<std::unique_ptr<uint8_t[]>> blocks_;
  std::vector<std::unique_ptr<uint8_t[]>> spare_;
  size_t read_off_ = 0;   // in the front block
  size_t write_off_ = 0;  // in the back block
  size_t size_ = 0;
  bool writing_ = false;  // a write span is out
};

struct ProxyRule {
  std::string http;   // "host:port" for http:// URLs, empty: direct
  std::string https;  // for https:// URLs
};
ProxyRule ParseProxyRule(const std::string& text);

struct ErrorRecord {
  Cronet_Error_ERROR_CODE code = Cronet_Error_ERROR_CODE_ERROR_OTHER;
  int32_t internal_code = -2;
  std::string message;
};

// The Cronet error code of a network error: the named codes for the errors
// they stand for, ERROR_OTHER for every other one.
Cronet_Error_ERROR_CODE CronetErrorCode(int net_error);
// The error a request fails with for a network error: its Cronet code, the
// number and "net::ERR_..." as the message.
ErrorRecord NetErrorRecord(int net_error);
// A finished transfer's failure, through the one curl mapping.
ErrorRecord MapTransferFailure(const net::CurlOutcome& outcome);

// The network thread: one curl multi handle, driven by commands posted from
// any thread.
class EngineCore : public std::enable_shared_from_this<EngineCore> {
 public:
  EngineCore();
  ~EngineCore();

  Cronet_RESULT Start(const Cronet_EngineParams& params);
  Cronet_RESULT Shutdown();
  void SetProxyRule(const std::string& text);
  ProxyRule proxy_rule();
  bool started() const { return started_.load(); }
  // At process exit: ends the network thread's loop, waiting a bounded time
  // for it to leave libcurl, and takes no more commands.
  void StopForExit();

  void Post(std::function<void()> command);
  bool OnNetworkThread() const { return std::this_thread::get_id() == thread_id_; }

  // Called on the network thread.
  void AddTransfer(CURL* easy, std::shared_ptr<RequestCore> core);
  void RemoveTransfer(CURL* easy);

  const Cronet_EngineParams& params() const { return params_; }
  uint64_t NextSerial() { return ++serial_; }
  // Engine-wide options of every transfer (trusted roots, shared caches).
  void ConfigureTransfer(CURL* easy);
  Tracer& tracer() { return tracer_; }
  TestSettings test_settings();
  void set_init_mode(int32_t mode) { init_mode_ = mode; }

  // Extra trusted roots, for the TLS context callback.
  static CURLcode SslContextCallback(CURL* easy, void* ssl_ctx, void* user);

 private:
  void Loop();
  void ReloadTestSettings();

  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  Cronet_EngineParams params_;
  std::string settings_path_;
  Tracer tracer_;
  int32_t init_mode_ = 0;
  std::atomic<uint64_t> serial_{0};

  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::thread thread_;
  std::thread::id thread_id_;
  std::mutex loop_mu_;
  std::condition_variable loop_cv_;
  bool loop_running_ = false;

  std::mutex mu_;
  std::vector<std::function<void()>> commands_;
  ProxyRule proxy_;
  std::vector<void*> roots_;  // X509*
  std::vector<std::pair<CURL*, std::shared_ptr<RequestCore>>> transfers_;
  std::mutex settings_mu_;
  TestSettings settings_;

  friend class RequestCore;
};

}  // namespace rivlet
