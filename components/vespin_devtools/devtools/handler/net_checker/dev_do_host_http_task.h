#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_DO_HOST_HTTP_TASK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_DO_HOST_HTTP_TASK_H_

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/callback.h"
#include "base/time.h"
#include "base/weak_ptr.h"
#include "components/vespin_devtools/devtools/handler/net_checker/detect_records.h"
#include "components/cronet/simple_url_request_client.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task.h"

namespace devtools {

struct HostHttpResult : DevDetectResult {
  int32_t net_error = 0;
  int32_t status_code = 0;
  int32_t redirect_count = 0;
  int64_t received_bytes_count = 0;
  std::string redirect_url;
  std::string body;
  std::string error_text;
  std::string protocol;
  std::string remote_ip;
  std::string headers_text;
  std::string cert_issuer;
  std::string cert_subject;
  int64_t remote_port = 0;
  int64_t total_ms = 0;
  int64_t dns_ms = 0;
  int64_t tls_ms = 0;
  int64_t connect_ms = 0;  // without TLS
  int64_t proxy_ms = 0;
  int64_t sent_bytes = 0;
  int64_t received_bytes = 0;
  base::Time cert_valid_from;
  base::Time cert_valid_to;
};

// "name : value, name : value." — empty without headers.
std::string HeadersText(const zel::HeaderPairs& headers);
// What a finished request tells the HTTPS check.
HostHttpResult HostHttpResultFromRequest(const zel::SimpleUrlRequestResult& result,
                                         const std::string& response_info);

// The record of an HTTPS check of `host`: the redirect target as the URL
// when there is one, the probe's own code (-7 after a time-out) over the
// request's net error.
HttpDetectRecord HttpDetectRecordOf(const HostHttpResult& result, const std::string& host);
// The record as the callers read it: texts as they are, times and byte
// counts as decimal texts, certificate dates in ms since 1970 ("0" for none).
nlohmann::json HttpDetectRecordJson(const HttpDetectRecord& record);

// The request layer's client of one HTTPS check; it only keeps the
// negotiated protocol and hands the outcome over through its reply.
class RequestCallback : public zel::SimpleUrlRequestClient {
 public:
  using Reply = base::OnceCallback<void(HostHttpResult)>;
  explicit RequestCallback(Reply reply);

  void OnResponse(int32_t status_code, const zel::HeaderPairs& headers,
                  const std::string& info) override;
  void OnReadData(const char* data, uint32_t length, int64_t received_bytes) override;
  void OnCompleted(const zel::SimpleUrlRequestResult* result) override;

 private:
  Reply reply_;
  std::string info_;
};

// GET https://<host> without following redirects, in a context of its own,
// through the shared proxy; done gets the net error.
class DevDoHostHttpTask : public DevNetDetectTask {
 public:
  explicit DevDoHostHttpTask(std::string host);
  ~DevDoHostHttpTask() override;

  HostHttpResult* GetResult() override { return &result_; }
  bool Execute(DevDetectDoneCallback done) override;

 private:
  void PrepareAndStart();
  void OnRequestCompleted(HostHttpResult result);

  std::string host_;
  HostHttpResult result_;
  std::shared_ptr<RequestCallback> client_;
  DevDetectDoneCallback done_;
  int32_t request_id_ = 0;
  base::WeakPtrFactory<DevDoHostHttpTask> weak_factory_{this};
};

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_DO_HOST_HTTP_TASK_H_
