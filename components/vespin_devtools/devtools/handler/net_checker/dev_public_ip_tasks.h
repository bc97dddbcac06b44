#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_PUBLIC_IP_TASKS_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_PUBLIC_IP_TASKS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/callback.h"
#include "base/weak_ptr.h"
#include "components/cronet/simple_url_request_client.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_get_ip_info_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task_executor.h"

namespace devtools {

// The DNS-check service's first page names its second page as src='URL':
// the text from after "src=" and one more character up to the next "'".
// Empty when there is no "src=" or no quote after it.
std::string FindDnsCheckPageUrl(const std::string& body);
// The second dotted IPv4 text of the second page (the resolver's address);
// empty with fewer than two.
std::string FindDnsEgressIp(const std::string& body);
// A client-IP answer: the string "cip" of a JSON object, else the whole body
// when it is an IP address literal, else empty.
std::string ClientIpFromBody(const std::string& body);

// Hands the body of a finished request to its callback.
class DnsExportRequestClient : public zel::SimpleUrlRequestClient {
 public:
  using Reply = base::OnceCallback<void(std::string)>;
  explicit DnsExportRequestClient(Reply reply);
  void OnResponse(int32_t, const zel::HeaderPairs&, const std::string&) override {}
  void OnReadData(const char*, uint32_t, int64_t) override {}
  void OnCompleted(const zel::SimpleUrlRequestResult* result) override;

 private:
  Reply reply_;
};

struct DnsExportIpResult : DevDetectResult {
  std::string ip;
  std::string ip_info;
};

// The address from which the machine's resolver asks the outside world, in
// two pages of the DNS-check service, and its IP information. done(0) with
// an address, else -1; done(0) at once in the Osprel environment.
class DevGetDNSExportIPTask : public DevNetDetectTask {
 public:
  DevGetDNSExportIPTask();
  ~DevGetDNSExportIPTask() override;

  DnsExportIpResult* GetResult() override { return &result_; }
  bool Execute(DevDetectDoneCallback done) override;

 private:
  void DoGetRealUrlStage();
  void DoGetIpDataStage();
  void StartRequest(const std::string& url, int32_t stage);
  void OnRequestDone(int32_t stage, std::string body);
  void OnIpInfoDone(int32_t code, DevNetDetectTask* task);
  void Finish();

  std::string get_ip_data_url_;
  std::shared_ptr<DnsExportRequestClient> client_;
  int32_t request_id_ = 0;
  DevDetectDoneCallback done_;
  int32_t stage_ = 1;
  DnsExportIpResult result_;
  std::unique_ptr<DevGetIpInfoTask> ip_info_task_;
  std::unique_ptr<DevNetDetectTaskExecutor> ip_info_executor_;
  base::WeakPtrFactory<DevGetDNSExportIPTask> weak_factory_{this};
};

// Hands the request id and the IP found in the answer to its callback.
class CipRequestCallback : public zel::SimpleUrlRequestClient {
 public:
  using Reply = base::OnceCallback<void(int32_t, std::string)>;
  explicit CipRequestCallback(Reply reply);
  void OnResponse(int32_t, const zel::HeaderPairs&, const std::string&) override {}
  void OnReadData(const char*, uint32_t, int64_t) override {}
  void OnCompleted(const zel::SimpleUrlRequestResult* result) override;

 private:
  Reply complete_callback_;
};

struct CipResult : DevDetectResult {
  std::vector<std::string> ips;  // no duplicates, in the order found
};

// The machine's public IPs from the DNS-query service and (outside the
// Osprel environment) the IP echo service, each tried up to three times;
// done(0) once every host has answered.
class DevCipEnvDetectTask : public DevNetDetectTask {
 public:
  DevCipEnvDetectTask();
  ~DevCipEnvDetectTask() override;

  CipResult* GetResult() override { return &result_; }
  bool Execute(DevDetectDoneCallback done) override;

 private:
  struct Pending {
    std::string host;
    std::shared_ptr<CipRequestCallback> client;
  };
  void DoCipDetect(const std::string& host, int32_t retry);
  void OnRequestCompleted(int32_t retry, int32_t request_id, std::string ip);

  CipResult result_;
  DevDetectDoneCallback done_;
  std::unordered_map<int32_t, Pending> requests_;
  // Keys for requests the layer did not start; they answer empty at once.
  int32_t unstarted_key_ = 0;
  base::WeakPtrFactory<DevCipEnvDetectTask> weak_factory_{this};
};

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_PUBLIC_IP_TASKS_H_
