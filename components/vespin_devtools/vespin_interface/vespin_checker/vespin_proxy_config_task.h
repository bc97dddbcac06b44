#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_PROXY_CONFIG_TASK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_PROXY_CONFIG_TASK_H_

#include <string>

#include "components/vespin_devtools/vespin_interface/private/vespin_task.h"

namespace vespin_interface {

// Type 5: the request layer's shared proxy text and credentials. The result
// carries the password in the clear, as the proxy settings dialog needs it;
// it is never logged.
class VespinProxyConfigTask : public VespinTask {
 public:
  explicit VespinProxyConfigTask(int32_t task_id);
  int32_t Run() override;
  std::string GetResultJson() override;

 private:
  std::string proxy_config_;
  std::string username_;
  std::string password_;
};

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_PROXY_CONFIG_TASK_H_
