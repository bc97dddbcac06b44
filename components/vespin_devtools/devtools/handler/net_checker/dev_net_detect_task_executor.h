#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_NET_DETECT_TASK_EXECUTOR_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_NET_DETECT_TASK_EXECUTOR_H_

#include <cstdint>
#include <memory>

#include "base/callback.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task.h"

namespace devtools {

// Runs one probe with a time-out on the calling sequence and answers once:
// with the probe's own code, or -7 when the time-out comes first.
class DevNetDetectTaskExecutor {
 public:
  using Callback = base::OnceCallback<void(int32_t, DevNetDetectTask*)>;

  DevNetDetectTaskExecutor();
  ~DevNetDetectTaskExecutor();

  // Always -1: the answer comes later. `task` is not owned.
  int32_t DoDetectTaskOnSingleThread(DevNetDetectTask* task, int32_t timeout_ms,
                                     Callback callback);
  int32_t code() const { return code_; }

 private:
  void OnTaskDone(int32_t code);
  void OnTimeout();

  DevNetDetectTask* task_ = nullptr;
  int32_t code_ = 0;
  std::unique_ptr<base::OneShotTimer> timer_;
  Callback async_callback_;
  base::WeakPtrFactory<DevNetDetectTaskExecutor> weak_factory_{this};
};

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_NET_DETECT_TASK_EXECUTOR_H_
