#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_GET_IP_INFO_TASK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_GET_IP_INFO_TASK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/callback.h"
#include "base/weak_ptr.h"
#include "components/cronet/simple_url_request_client.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task.h"

namespace devtools {

// Per address the service's information object as JSON text (empty while
// none has arrived). Entries keep the order in which they were first named.
struct IpInfoResult : DevDetectResult {
  std::vector<std::pair<std::string, std::string>> infos;
  std::string* Find(const std::string& ip);
  std::string& operator[](const std::string& ip);
};

// The signature of a request: MD5 over "<timestamp> <nonce> <key>" as 32
// lower-case hex digits.
std::string IpInfoSign(const std::string& timestamp, const std::string& nonce,
                       const std::string& access_key);

// The request layer's client of one IP-information request.
class IpInfoRequestCallback : public zel::SimpleUrlRequestClient {
 public:
  using Reply = base::OnceCallback<void(int32_t, nlohmann::json)>;
  explicit IpInfoRequestCallback(Reply reply);

  void OnResponse(int32_t, const zel::HeaderPairs&, const std::string&) override {}
  void OnReadData(const char*, uint32_t, int64_t) override {}
  void OnCompleted(const zel::SimpleUrlRequestResult* result) override;

 private:
  Reply reply_;
};

// Asks the network-diagnosis service about a list of addresses with a
// signed GET. done(0) when every request has completed; done(-1) at once
// without an access key.
class DevGetIpInfoTask : public DevNetDetectTask {
 public:
  DevGetIpInfoTask();
  ~DevGetIpInfoTask() override;

  void SetParams(const std::vector<std::string>& ips);
  IpInfoResult* GetResult() override { return &result_; }
  bool Execute(DevDetectDoneCallback done) override;

  const std::string& ip_list_text() const { return ip_list_text_; }

 private:
  void PrepareAndStart();
  void OnRequestCompleted(int32_t request_id, nlohmann::json info);

  std::string access_key_;
  std::string ip_list_text_;
  IpInfoResult result_;
  std::unordered_map<int32_t, std::shared_ptr<IpInfoRequestCallback>> pending_;
  DevDetectDoneCallback done_;
  int32_t last_request_id_ = 0;
  base::WeakPtrFactory<DevGetIpInfoTask> weak_factory_{this};
};

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_GET_IP_INFO_TASK_H_
