#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_NET_CHECK_TASK_MANAGER_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_NET_CHECK_TASK_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/callback.h"
#include "base/weak_ptr.h"
#include "components/vespin_devtools/devtools/handler/net_checker/detect_records.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_do_host_check_detect.h"

namespace vespin_interface {

struct NetCheckHostEntry {
  std::string host;
  std::string dest_ip;  // carried, never read
};

}  // namespace vespin_interface

namespace dev_net_tool {

// The result of an environment check, as the caller reads it.
nlohmann::json BuildEnvironmentReport(const devtools::NetEnvRecord& environment);

// Runs the host checks of one domain check (one checker per host) or the
// one environment check, and answers once with the JSON of all of them.
// SDK thread only.
class NetCheckTaskManager {
 public:
  enum CheckKind : int32_t { kEnvCheck = 1, kHostCheck = 3 };
  using Callback = base::OnceCallback<void(int32_t kind, nlohmann::json result)>;

  NetCheckTaskManager(int32_t kind, Callback callback);
  ~NetCheckTaskManager();
  NetCheckTaskManager(const NetCheckTaskManager&) = delete;
  NetCheckTaskManager& operator=(const NetCheckTaskManager&) = delete;

  void StartEnvCheck();
  void SetHosts(std::vector<vespin_interface::NetCheckHostEntry> hosts) {
    hosts_ = std::move(hosts);
  }
  void StartHostCheck();
  void Cancel();

  // One host's (or the environment's) pipeline and what it reported.
  class HostCheckerTask : public devtools::DevHostCheckObserver {
   public:
    explicit HostCheckerTask(NetCheckTaskManager* manager);
    ~HostCheckerTask() override;

    void StartCheck(const std::string& host);
    void Cancel();

    void OnDetectEnvDone(const devtools::NetEnvRecord& environment) override;
    void OnDnsDetectDone(const std::string& host, const devtools::DnsDetectRecord& dns) override;
    void OnConnectDetectDone(const std::vector<devtools::ConnectAttemptRecord>& attempts) override;
    void OnHttpDetectDone(const std::string& host,
                          const devtools::HttpDetectRecord& record) override;
    void OnAllTaskDone(const std::string& host) override;

    // The element of "result" for this host.
    nlohmann::json BuildHostObject() const;

   private:
    std::string host_;
    std::unique_ptr<devtools::DevDoHostCheckDetect> pipeline_;
    int32_t dns_code_ = 0;
    std::map<std::string, std::string> dns_ip_infos_;  // IP -> information text
    int64_t dns_duration_ = 0;
    // Endpoint texts in the order first reported.
    std::vector<std::pair<std::string, std::vector<devtools::ConnectAttemptRecord>>> connects_;
    devtools::HttpDetectRecord http_;
    NetCheckTaskManager* manager_;
  };

 private:
  void OnHostTaskDone(const std::string& host, nlohmann::json object);
  void OnDetectEnvDone(const devtools::NetEnvRecord& environment);
  // Runs after the reporting checker's own call has returned.
  void EraseChecker(const std::string& host, nlohmann::json env_report);
  void Finish(nlohmann::json result);

  int32_t kind_;
  std::vector<vespin_interface::NetCheckHostEntry> hosts_;
  std::unordered_map<std::string, std::unique_ptr<HostCheckerTask>> checkers_;
  nlohmann::json results_ = nlohmann::json::array();
  Callback callback_;
  base::WeakPtrFactory<NetCheckTaskManager> weak_factory_{this};
};

}  // namespace dev_net_tool

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_NET_CHECK_TASK_MANAGER_H_
