#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_INET_TOOLS_NET_TOOL_MANAGER_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_INET_TOOLS_NET_TOOL_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/callback.h"
#include "base/task_runner.h"
#include "base/weak_ptr.h"
#include "components/vespin_devtools/devtools/handler/inet_tools/net_tool.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_get_ip_info_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task_executor.h"

namespace devtools {

enum NetToolType : int32_t { kNetToolPing = 0, kNetToolTraceroute = 1, kNetToolTelnet = 2 };

using NetToolMessageCallback = base::RepeatingCallback<void(nlohmann::json)>;

// How the engines of a run probe; tests shorten the waits and pick pingers.
struct NetToolEngineOptions {
  vespin_interface::VespinTimingDefaults timing;
  PingerFactory pinger_factory;  // null: the default pingers
};

// One run: drives an engine, adds IP information to each report and pushes
// the messages, all on the sequence that created it.
class NetToolTask {
 public:
  NetToolTask(NetToolMessageCallback callback, NetToolEngineOptions options);
  ~NetToolTask();
  NetToolTask(const NetToolTask&) = delete;
  NetToolTask& operator=(const NetToolTask&) = delete;

  // 0 started, 1 tool type or protocol refused, 3 pinger not initialised,
  // 4 a run has not finished.
  int32_t StartTool(int32_t tool_type, int32_t task_id, const NetToolHost& host);
  // 0 stopped (also after a finished run with reports), 5 nothing ran.
  int32_t StopTool();

  // The engine's reports, on the home sequence.
  void OnTaskRunning(nlohmann::json report);
  void OnTaskFinish(nlohmann::json summary);

 private:
  void GetIpInfo(base::OnceClosure completion);
  void OnGetIpInfoDone(base::OnceClosure completion, int32_t code, DevNetDetectTask* task);
  void OnIpInfoReady(int32_t count);
  void MergeAndPush(nlohmann::json data);
  void PushFinish(const nlohmann::json& summary);
  std::string BuildToolDesc() const;

  std::string ip_text_;
  std::unordered_map<std::string, std::string> ip_info_cache_;
  int32_t task_id_ = 0;
  std::unique_ptr<BaseTool> engine_;
  int32_t tool_type_ = 0;
  bool finished_ = true;
  bool started_ = false;  // an engine runs and its final report has not come
  nlohmann::json last_data_ = nlohmann::json::object();
  std::map<int32_t, nlohmann::json> pending_;  // ordered: pushed in report order
  int32_t report_count_ = 0;
  std::vector<std::unique_ptr<DevNetDetectTaskExecutor>> executors_;
  std::vector<std::unique_ptr<DevGetIpInfoTask>> ip_info_tasks_;
  NetToolMessageCallback callback_;
  NetToolEngineOptions options_;
  scoped_refptr<base::SequencedTaskRunner> home_;
  base::WeakPtrFactory<NetToolTask> weak_factory_{this};
};

// Runs keyed by task id.
class NetToolManager {
 public:
  explicit NetToolManager(NetToolEngineOptions options = {});
  ~NetToolManager();

  std::pair<int32_t, int32_t> DoNetDetect(int32_t tool_type, int32_t task_id,
                                          const NetToolHost& host, NetToolMessageCallback callback);
  std::pair<int32_t, int32_t> StopNetDetect(int32_t task_id);

 private:
  int32_t id_ = 0;
  std::unordered_map<int32_t, std::unique_ptr<NetToolTask>> runs_;
  NetToolEngineOptions options_;
  base::WeakPtrFactory<NetToolManager> weak_factory_{this};
};

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_INET_TOOLS_NET_TOOL_MANAGER_H_
