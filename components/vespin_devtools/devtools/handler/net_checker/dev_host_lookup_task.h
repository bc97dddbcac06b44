#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_HOST_LOOKUP_TASK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_HOST_LOOKUP_TASK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/weak_ptr.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task.h"
#include "net/host_resolver.h"
#include "net/ip_address.h"

namespace devtools {

struct HostLookupResult : DevDetectResult {
  int32_t net_error = 0;
  std::vector<net::IPEndPoint> endpoints;
  int32_t elapsed_ms = 0;
};

// The system lookup of one name on a pool worker that may block; done gets
// the number of endpoints found.
class DevHostLookupTask : public DevNetDetectTask {
 public:
  DevHostLookupTask();
  ~DevHostLookupTask() override;

  void SetParams(const std::string& host) { host_ = host; }
  HostLookupResult* GetResult() override { return &result_; }
  bool Execute(DevDetectDoneCallback done) override;

 private:
  void OnSystemLookUpCompleted(net::HostResolverResult record);

  std::string host_;
  HostLookupResult result_;
  DevDetectDoneCallback done_;
  base::WeakPtrFactory<DevHostLookupTask> weak_factory_{this};
};

// "a:0, b:0, " — every endpoint text followed by ", ".
std::string JoinEndpointTexts(const std::vector<net::IPEndPoint>& endpoints);

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_HOST_LOOKUP_TASK_H_
