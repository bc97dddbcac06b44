#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_CHECK_TASK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_CHECK_TASK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/weak_ptr.h"
#include "components/vespin_devtools/vespin_interface/private/vespin_task.h"
#include "components/vespin_devtools/vespin_interface/vespin_checker/net_check_task_manager.h"

namespace vespin_interface {

// Type 1 takes no parameters; type 2 an array of {"domain" or "host",
// "destip"}. Entries without a host text are skipped.
class NetCheckParams : public VespinTaskParams {
 public:
  NetCheckParams(int32_t task_type, int32_t task_id);
  int32_t ParsedJsonParams(const std::string& json) override;

  bool domain_check = false;
  std::vector<NetCheckHostEntry> hosts;
};

// Types 1 (the environment check) and 2 (the domain check of the given
// hosts), answered once with the JSON of the whole check.
class VespinNetCheckTask : public VespinTask {
 public:
  VespinNetCheckTask(int32_t task_id, int32_t task_type);
  ~VespinNetCheckTask() override;

  int32_t Run() override;
  std::string GetResultJson() override;
  void Cancel() override;
  bool IsRunning() const override { return running_; }
  void TakeParams(const VespinTaskParams& params) override;

 private:
  void OnManagerDone(int32_t kind, nlohmann::json result);

  std::unique_ptr<dev_net_tool::NetCheckTaskManager> manager_;
  int32_t mode_;
  std::vector<NetCheckHostEntry> hosts_;
  nlohmann::json result_ = nlohmann::json::object();
  bool running_ = false;
  base::WeakPtrFactory<VespinNetCheckTask> weak_factory_{this};
};

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_CHECK_TASK_H_
