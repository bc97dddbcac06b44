#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_DO_HOST_CHECK_DETECT_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_DO_HOST_CHECK_DETECT_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/weak_ptr.h"
#include "components/vespin_devtools/devtools/handler/net_checker/detect_records.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task_executor.h"
#include "net/ip_address.h"

namespace devtools {

// What a host check or an environment check tells its readers, in this
// order. OnAllTaskDone and OnDetectEnvDone are the last calls; the observer
// may destroy the pipeline inside them.
class DevHostCheckObserver {
 public:
  virtual ~DevHostCheckObserver() = default;
  virtual void OnDetectEnvDone(const NetEnvRecord& environment) = 0;
  virtual void OnDnsDetectDone(const std::string& host, const DnsDetectRecord& dns) = 0;
  virtual void OnConnectDetectDone(const std::vector<ConnectAttemptRecord>& attempts) = 0;
  virtual void OnHttpDetectDone(const std::string& host, const HttpDetectRecord& record) = 0;
  virtual void OnAllTaskDone(const std::string& host) = 0;
};

// The states of a check; each runs the probe of the same kind.
enum HostCheckState : int32_t {
  kHostCheckDone = 0,
  kHostCheckDnsEnvironment = kDetectDnsEnvironment,
  kHostCheckLookup = kDetectHostLookup,
  kHostCheckConnect = kDetectConnect,
  kHostCheckHttps = kDetectHostHttp,
  kHostCheckClientIp = kDetectClientIp,
  kHostCheckIpInfo = kDetectIpInfo,
  kHostCheckDnsEgressIp = kDetectDnsEgressIp,
  kHostCheckHardwareNetInfo = kDetectHardwareNetInfo,
};

// One host check (lookup, IP information, three connect passes, HTTPS) or
// one environment check, walked as a queue of probes on the starting
// sequence, each under its own time-out.
class DevDoHostCheckDetect {
 public:
  // Makes the probe of a kind; `host` is the checked host (for the HTTPS
  // request). The probe must be of the class the kind names, or derived.
  using TaskFactory =
      std::function<std::unique_ptr<DevNetDetectTask>(int32_t kind, const std::string& host)>;

  DevDoHostCheckDetect();
  ~DevDoHostCheckDetect();
  DevDoHostCheckDetect(const DevDoHostCheckDetect&) = delete;
  DevDoHostCheckDetect& operator=(const DevDoHostCheckDetect&) = delete;

  void StartHostDetect(const std::string& host);
  void StartEnvDetect();
  // The running probe still ends; the check then reports what it has.
  void Cancel();

  void AddObserver(DevHostCheckObserver* observer);
  void RemoveObserver(DevHostCheckObserver* observer);

  // Scripted probes for tests (null: the real ones).
  static void SetTaskFactoryForTesting(TaskFactory factory);

  int32_t state() const { return state_; }
  int32_t general_timeout_ms() const { return general_timeout_ms_; }
  int32_t http_timeout_ms() const { return http_timeout_ms_; }

 private:
  void BuildHostTasks();
  void Enqueue(int32_t kind);
  void DoLoop();
  int32_t RunStep();
  int32_t RunTaskStep(int32_t timeout_ms, DevNetDetectTaskExecutor::Callback completion);
  int32_t DoDone();
  // Each observer in turn; stops when the pipeline goes away meanwhile.
  // Returns false then.
  bool Notify(const std::function<void(DevHostCheckObserver*)>& call);
  void EndExecutor(DevNetDetectTask* task);

  void OnDnsEnvDone(int32_t code, DevNetDetectTask* task);
  void OnHardwareNetInfoDone(int32_t code, DevNetDetectTask* task);
  void OnDnsEgressIpDone(int32_t code, DevNetDetectTask* task);
  void OnClientIpDone(int32_t code, DevNetDetectTask* task);
  void OnIpInfoDone(int32_t code, DevNetDetectTask* task);
  void OnLookupDone(int32_t code, DevNetDetectTask* task);
  void OnConnectDone(int32_t code, DevNetDetectTask* task);
  void OnHttpDone(int32_t code, DevNetDetectTask* task);

  bool is_ip_ = false;
  int32_t mode_ = 2;
  std::string host_;
  int32_t state_ = kHostCheckDone;
  std::vector<net::IPEndPoint> addresses_;
  std::vector<std::string> query_ips_;
  std::deque<std::unique_ptr<DevNetDetectTask>> queue_;
  std::unique_ptr<DevNetDetectTask> current_;
  std::unordered_map<DevNetDetectTask*, std::unique_ptr<DevNetDetectTaskExecutor>> executors_;
  NetEnvRecord environment_;
  DnsDetectRecord dns_;
  std::vector<DevHostCheckObserver*> observers_;
  bool cancelled_ = false;
  int32_t general_timeout_ms_;
  int32_t http_timeout_ms_;
  int32_t connect_timeout_ms_;
  base::WeakPtrFactory<DevDoHostCheckDetect> weak_factory_{this};
};

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_DO_HOST_CHECK_DETECT_H_
