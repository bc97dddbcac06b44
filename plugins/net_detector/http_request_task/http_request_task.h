// "http_request_task": runs HTTP requests described in JSON through the
// request layer and answers with their results.
#ifndef PLUGINS_NET_DETECTOR_HTTP_REQUEST_TASK_HTTP_REQUEST_TASK_H_
#define PLUGINS_NET_DETECTOR_HTTP_REQUEST_TASK_HTTP_REQUEST_TASK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/cronet/simple_url_request_client.h"
#include "plugins/net_detector/public/http_request_records.h"
#include "src/engine/plugin_object.h"
#include "src/engine/promise.h"

namespace zel::plugin::http_client {

// One request's callbacks from the layer, collected into a result. Its
// callbacks run on the layer's thread; Start runs on the caller's.
class HttpRequestClient : public zel::SimpleUrlRequestClient,
                          public std::enable_shared_from_this<HttpRequestClient> {
 public:
  using CompletionCallback = std::function<void(HttpRequestResult result)>;
  // False ends the transfer.
  using ProgressCallback = std::function<bool(const HttpRequestInfo& info, const HttpRequestProgress& progress)>;

  HttpRequestClient(CompletionCallback completion, ProgressCallback progress);
  ~HttpRequestClient() override;

  // The client must be held by a shared pointer.
  void Start(const HttpRequestInfo& info);

  void OnResponse(int32_t status_code, const zel::HeaderPairs& headers, const std::string& info) override;
  void OnReadData(const char* data, uint32_t length, int64_t received_bytes) override;
  void OnCompleted(const zel::SimpleUrlRequestResult* result) override;

 private:
  // On the layer's thread once "total_timeout" has passed.
  void OnTotalTimeout();
  void Complete();

  std::weak_ptr<HttpRequestClient> self_;
  std::atomic<int32_t> request_id_{0};
  CompletionCallback completion_;
  ProgressCallback progress_;
  HttpRequestInfo info_;
  HttpRequestResult result_;
  bool completed_ = false;  // layer's thread
};

class HttpRequestTask : public zel::PluginObject {
 public:
  static constexpr int32_t kStartFailed = -2;
  static constexpr int32_t kTimedOut = -7;

  HttpRequestTask();
  ~HttpRequestTask() override;

  bool Init() override;
  void Uninit() override;

 private:
  void Run(std::string payload, zel::ActionReplyCallback reply);
  void Cancel(std::string payload, zel::ActionReplyCallback reply);
  // Ends the latest run: its replies are never sent.
  void Abandon();
  std::shared_ptr<HttpRequestClient> MakeClient(HttpRequestClient::CompletionCallback completion);

  zel::CancelToken cancel_;
  std::vector<std::shared_ptr<HttpRequestClient>> clients_;
};

}  // namespace zel::plugin::http_client

#endif  // PLUGINS_NET_DETECTOR_HTTP_REQUEST_TASK_HTTP_REQUEST_TASK_H_
