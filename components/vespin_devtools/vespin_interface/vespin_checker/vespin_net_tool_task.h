#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_TOOL_TASK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_TOOL_TASK_H_

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/weak_ptr.h"
#include "components/vespin_devtools/devtools/handler/inet_tools/net_tool_manager.h"
#include "components/vespin_devtools/vespin_interface/private/vespin_task.h"

namespace vespin_interface {

class NetToolParams : public VespinTaskParams {
 public:
  explicit NetToolParams(int32_t task_id);
  // 0, or -1005 for text that names no tool type 0-2 or no IPv4 target.
  int32_t ParsedJsonParams(const std::string& json) override;

  int32_t tool_type = 0;
  devtools::NetToolHost host;
};

// Type 3: a ping or traceroute whose every probe or hop is a progress
// report and which ends with a summary (also when stopped).
class VespinNetToolTask : public VespinTask {
 public:
  explicit VespinNetToolTask(int32_t task_id);
  ~VespinNetToolTask() override;

  int32_t Run() override;
  std::string GetResultJson() override;
  void Cancel() override;
  bool IsRunning() const override { return running_; }
  void TakeParams(const VespinTaskParams& params) override;

  // Tests shorten the waits and pick the pingers of later runs.
  static void SetEngineOptionsForTesting(const devtools::NetToolEngineOptions* options);

 private:
  void OnMessage(nlohmann::json message);

  std::unique_ptr<devtools::NetToolManager> manager_;
  devtools::NetToolHost host_;
  int32_t tool_type_ = 0;
  nlohmann::json result_ = nlohmann::json::object();
  bool running_ = false;
  bool ended_ = false;
  nlohmann::json datas_ = nlohmann::json::array();
  base::WeakPtrFactory<VespinNetToolTask> weak_factory_{this};
};

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_TOOL_TASK_H_
