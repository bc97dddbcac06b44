/*
 * Two switches over the same task type numbers build the two halves of a request. The first makes
 * the parameter object, whose class depends on the type; the second reads type and id back from
 * such an object, makes the matching task and hands it the parameters. A new type therefore needs
 * a case in both, with classes that belong together.
 */
#include "components/vespin_devtools/vespin_interface/private/vespin_task_types.h"

#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_check_task.h"
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_detect_task.h"
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_env_detect_task.h"
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_speed_detect_task.h"
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_tool_task.h"
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_proxy_config_task.h"
#include "components/vespin_devtools/vespin_interface/vespin_repair/vespin_repair_cert_task.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"

namespace vespin_interface {

// The base version accepts any text without reading it, so types that use the plain parameter
// object succeed whatever JSON they are given.
int32_t VespinTaskParams::ParsedJsonParams(const std::string&) { return kVespinOk; }

// The result is never null: an unknown type is not rejected here but later, when MakeTaskOfType
// returns null for it.
std::unique_ptr<VespinTaskParams> MakeTaskParamsOfType(int32_t task_type, int32_t task_id) {
  switch (task_type) {
    case kVespinTaskProxyConfig:
      return std::make_unique<VespinTaskParams>(task_type, task_id);
    case kVespinTaskNetDetect:
      return std::make_unique<NetDetectParams>(task_id);
    case kVespinTaskEnvDetect:
      return std::make_unique<NetEnvDetectParams>(task_id);
    case kVespinTaskCertImport:
      return std::make_unique<RepairCertParams>(task_id);
    case kVespinTaskSpeedTest:
      return std::make_unique<NetSpeedDetectParams>(task_id);
    case kVespinTaskEnvironmentCheck:
    case kVespinTaskDomainCheck:
      // Two types share this class, so the type is passed along with the id; MakeTaskOfType needs
      // it to tell them apart.
      return std::make_unique<NetCheckParams>(task_type, task_id);
    case kVespinTaskNetTool:
      return std::make_unique<NetToolParams>(task_id);
    default:
      return std::make_unique<VespinTaskParams>(task_type, task_id);
  }
}

std::unique_ptr<VespinTask> MakeTaskOfType(const VespinTaskParams& params) {
  std::unique_ptr<VespinTask> task;
  switch (params.task_type()) {
    case kVespinTaskProxyConfig:
      task = std::make_unique<VespinProxyConfigTask>(params.task_id());
      break;
    case kVespinTaskNetDetect:
      task = std::make_unique<VespinNetDetectTask>(params.task_id());
      break;
    case kVespinTaskEnvDetect:
      task = std::make_unique<VespinNetEnvDetectTask>(params.task_id());
      break;
    case kVespinTaskSpeedTest:
      task = std::make_unique<VespinNetSpeedDetectTask>(params.task_id());
      break;
    case kVespinTaskCertImport:
      task = std::make_unique<VespinRepairCertTask>(params.task_id());
      break;
    case kVespinTaskEnvironmentCheck:
    case kVespinTaskDomainCheck:
      task = std::make_unique<VespinNetCheckTask>(params.task_id(), params.task_type());
      break;
    case kVespinTaskNetTool:
      task = std::make_unique<VespinNetToolTask>(params.task_id());
      break;
    default:
      // Leaves before TakeParams, which would otherwise be called through a null pointer.
      return nullptr;
  }
  task->TakeParams(params);
  return task;
}

}  // namespace vespin_interface
