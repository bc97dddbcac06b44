#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_DETECT_TASK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_DETECT_TASK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/task_runner.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "components/vespin_devtools/devtools/handler/net_checker/detect_records.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_connect_detect_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_do_host_http_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_get_ip_info_task.h"
#include "components/vespin_devtools/vespin_interface/private/vespin_task.h"
#include "net/host_resolver.h"
#include "net/ip_address.h"

namespace vespin_interface {

enum NetDetectSubType : int32_t {
  kNetDetectDnsLookup = 1,
  kNetDetectConnect = 2,
  kNetDetectHttps = 3,
  kNetDetectIpInfo = 4,
};

class NetDetectParams : public VespinTaskParams {
 public:
  explicit NetDetectParams(int32_t task_id);
  int32_t ParsedJsonParams(const std::string& json) override;

  int32_t net_detect_task_type = 0;
  std::string domain;
  std::vector<std::string> ips;
};

// Dotted IPv4 text (blanks around the parts allowed, empty parts dropped)
// to an endpoint with port 0; an empty endpoint for anything else, a part
// outside 0-255 included.
net::IPEndPoint ParseIPv4Endpoint(const std::string& text);

// Type 7: one DNS lookup, TCP connect test, HTTPS check or IP-information
// lookup, answered as JSON. Every sub-type ends, an unknown one at once with
// the empty text.
class VespinNetDetectTask : public VespinTask {
 public:
  explicit VespinNetDetectTask(int32_t task_id);
  ~VespinNetDetectTask() override;

  int32_t Run() override;
  std::string GetResultJson() override;
  void TakeParams(const VespinTaskParams& params) override;
  // Ends the running probe now (its request is cancelled in the request
  // layer) and reports done.
  void Cancel() override;

 private:
  // A probe that runs past its step time-out ends as a time-out (-7).
  void OnDeadline();
  // Drops the probe and its late answers, then reports done; once.
  void End();
  void DoNSLookup();
  void OnNSLookupDone(net::HostResolverResult record);
  void DoConnectDetect();
  void OnConnectDetectDone(int32_t);
  void DoHttpDetect();
  void OnHttpDetectDone(int32_t net_error);
  void DoIpInfoDetect();
  void OnIpInfoDetectDone(int32_t code);
  void Complete();

  int32_t sub_type_ = 0;
  std::string domain_;
  std::vector<std::string> ips_;

  std::unique_ptr<devtools::DevNetThreadConnectTask> connect_task_;
  std::unique_ptr<devtools::DevDoHostHttpTask> http_task_;
  std::unique_ptr<devtools::DevGetIpInfoTask> ip_info_task_;

  int32_t dns_code_ = 0;
  std::vector<std::string> dns_endpoints_;
  int32_t dns_duration_ms_ = 0;
  std::vector<devtools::ConnectAttemptRecord> connect_records_;
  devtools::HttpDetectRecord http_record_;
  int32_t ip_info_code_ = 0;
  std::vector<std::pair<std::string, std::string>> ip_infos_;

  scoped_refptr<base::SequencedTaskRunner> task_runner_;
  base::OneShotTimer deadline_;
  bool ended_ = false;
  base::WeakPtrFactory<VespinNetDetectTask> weak_factory_{this};
};

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_DETECT_TASK_H_
