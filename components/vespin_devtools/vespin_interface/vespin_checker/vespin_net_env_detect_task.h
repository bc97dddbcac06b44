#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_ENV_DETECT_TASK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_ENV_DETECT_TASK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/task_runner.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_public_ip_tasks.h"
#include "components/vespin_devtools/vespin_interface/private/vespin_task.h"

namespace vespin_interface {

enum NetEnvDetectSubType : int32_t {
  kNetEnvHosts = 1,
  kNetEnvRouteTable = 2,
  kNetEnvVpn = 3,
  kNetEnvProxy = 4,
  kNetEnvDnsServer = 5,
  kNetEnvClientIp = 6,
  kNetEnvFirewall = 7,
};

class NetEnvDetectParams : public VespinTaskParams {
 public:
  explicit NetEnvDetectParams(int32_t task_id);
  int32_t ParsedJsonParams(const std::string& json) override;

  int32_t net_env_detect_task_type = 0;
};

// Bits 0-2: the standard, public and domain profile have the firewall on.
// Client state: 0 the Kalvo client not found, 1 found, 2 blocked by a rule.
struct FirewallRecord {
  int32_t firewall_bits = 0;
  int32_t client_state = 0;
};
// Reads the firewall profiles and rules from the registry; blocks.
FirewallRecord ScanFirewallProfiles();

// Type 6: one fact about the machine's network environment, answered as
// text. Every sub-type ends, an unknown one at once with the empty text.
class VespinNetEnvDetectTask : public VespinTask {
 public:
  explicit VespinNetEnvDetectTask(int32_t task_id);
  ~VespinNetEnvDetectTask() override;

  int32_t Run() override;
  std::string GetResultJson() override;
  void TakeParams(const VespinTaskParams& params) override;
  // Ends the sub-type now (a service request under way is cancelled in the
  // request layer) and reports done.
  void Cancel() override;

 private:
  // The sub-types that ask services end at their step time-out with what
  // they have.
  void OnDeadline();
  void End();
  template <typename T>
  void PostBlocking(const char* location, T (*read)(), void (VespinNetEnvDetectTask::*store)(T));
  void StoreHosts(std::string text);
  void StoreRouteTable(std::string text);
  void StoreVpn(std::pair<bool, bool> facts);
  void StoreProxy(std::string text);
  void StoreFirewall(FirewallRecord record);
  void DoDnsServerDetect();
  void OnExportIpDone(int32_t code);
  void OnDnsServersDone(std::vector<std::string> servers);
  void OnDnsHalfDone();
  void DoClientIpDetect();
  void OnClientIpDone(int32_t code);
  void Complete();

  int32_t sub_type_ = 0;
  std::string hosts_;
  std::string route_table_;
  std::string proxy_;
  bool vpn_ = false;
  bool loopback_dns_ = false;
  bool dns_half_done_ = false;
  std::vector<std::string> name_servers_;
  std::vector<std::string> export_ips_;
  std::vector<std::string> client_ips_;
  FirewallRecord firewall_;
  std::unique_ptr<devtools::DevGetDNSExportIPTask> export_ip_task_;
  std::unique_ptr<devtools::DevCipEnvDetectTask> client_ip_task_;
  scoped_refptr<base::SequencedTaskRunner> task_runner_;
  base::OneShotTimer deadline_;
  bool ended_ = false;
  base::WeakPtrFactory<VespinNetEnvDetectTask> weak_factory_{this};
};

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_ENV_DETECT_TASK_H_
