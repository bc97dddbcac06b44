#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_ENV_INFO_TASKS_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_ENV_INFO_TASKS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/weak_ptr.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task.h"
#include "components/vespin_devtools/devtools/handler/utils/net_utils.h"
#include "net/dns_config_service.h"
#include "net/ip_address.h"

namespace devtools {

struct DnsEnvFindings : DevDetectResult {
  std::vector<net::IPEndPoint> name_servers;
  std::string hosts;
  std::string proxy;
  bool vpn = false;
  bool loopback_dns = false;
};

// The machine's DNS name servers, hosts file, proxy settings and VPN and
// loopback-DNS judgements. The blocking reads run on a pool worker, the
// name servers come from the system DNS configuration; done runs once both
// are in, with 1 when a name server was found, else 0.
class DevDnsEnvDetectTask : public DevNetDetectTask {
 public:
  DevDnsEnvDetectTask();
  ~DevDnsEnvDetectTask() override;

  DnsEnvFindings* GetResult() override { return &result_; }
  bool Execute(DevDetectDoneCallback done) override;

 private:
  void OnBlockingHalfDone(DnsEnvFindings findings);
  void DoDnsEndDetect();
  void OnDnsConfigCallback(std::vector<net::IPEndPoint> servers);
  void MaybeFinish();

  std::unique_ptr<net::SystemDnsConfigService> dns_config_service_;
  bool blocking_done_ = false;
  bool config_done_ = false;
  DnsEnvFindings result_;
  DevDetectDoneCallback done_;
  base::WeakPtrFactory<DevDnsEnvDetectTask> weak_factory_{this};
};

struct AdapterEntry {
  std::string ip;
  std::string adapter_desc_name;
  std::string adapter_name;
  std::string adapter_gateway_address;
  int32_t adapter_type = 0;
};

struct HardwareNetInfo : DevDetectResult {
  std::string route_table;
  std::string ipconfig;
  std::vector<AdapterEntry> adapters;
};

// The adapters without those whose ip or gateway is "0.0.0.0"; the adapter
// name is left empty.
std::vector<AdapterEntry> AdapterEntriesOf(const std::vector<IpAdapterEntry>& list);

// The route table and the network adapters, read on a pool worker; done(0).
class DevGetHardwareNetInfoTask : public DevNetDetectTask {
 public:
  DevGetHardwareNetInfoTask();
  ~DevGetHardwareNetInfoTask() override;

  HardwareNetInfo* GetResult() override { return &result_; }
  bool Execute(DevDetectDoneCallback done) override;

 private:
  void OnBlockingDone(HardwareNetInfo info);

  HardwareNetInfo result_;
  DevDetectDoneCallback done_;
  base::WeakPtrFactory<DevGetHardwareNetInfoTask> weak_factory_{this};
};

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_ENV_INFO_TASKS_H_
