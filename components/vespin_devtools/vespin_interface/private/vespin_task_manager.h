#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_PRIVATE_VESPIN_TASK_MANAGER_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_PRIVATE_VESPIN_TASK_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/callback.h"
#include "base/task_runner.h"
#include "components/vespin_devtools/vespin_interface/private/vespin_task.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"

namespace vespin_interface {

// The caller's callback record for one task. `cancelled` is set when the
// caller cancels, so reports already on their way are dropped too.
struct VespinCallbackHolder {
  int32_t task_id = 0;
  VespinResultFn fn = nullptr;
  void* user_data = nullptr;
  std::atomic<bool> cancelled{false};
};

// 5 + type for types 1 to 7, else 0.
int32_t StageCodeForTaskType(int32_t task_type);

class VespinTaskManager {
 public:
  using TaskFactory = std::function<std::unique_ptr<VespinTask>(const VespinTaskParams&)>;

  // Process-wide and never destroyed, so posted steps may name it plainly.
  static VespinTaskManager& Get();

  int32_t NextTaskId();
  // The parameter object of the type, with a new id.
  std::unique_ptr<VespinTaskParams> MakeParams(int32_t task_type);
  // The task of the parameters' type, or null (types not built give none).
  std::unique_ptr<VespinTask> MakeTask(std::unique_ptr<VespinTaskParams> params);

  // Runs a synchronous task on the calling thread.
  int32_t DoTask(std::unique_ptr<VespinTaskParams> params);
  // 0 accepted, -1003 without the library thread.
  int32_t DoTaskAsync(std::unique_ptr<VespinTaskParams> params,
                      std::unique_ptr<VespinCallbackHolder> holder);
  void CancelTask(int32_t task_id);
  // Cancels every running task and runs `done` once none is left.
  void Release(base::OnceClosure done);
  void SetTaskRunner(scoped_refptr<base::SingleThreadTaskRunner> runner);

  // Replaces the task-type table (null: the built-in one).
  void SetTaskFactoryForTesting(TaskFactory factory);
  size_t RunningTaskCountForTesting();
  size_t CallbackRecordCountForTesting();

 private:
  void DoTaskOnTaskThread(std::unique_ptr<VespinTaskParams> params);
  void OnTaskProgressUpdate(VespinTask* task);
  void OnTaskDone(VespinTask* task);
  void OnTaskDoneOnTaskThread(int32_t task_id);
  void DeliverReport(int32_t task_id, bool done);
  void CancelOnTaskThread(int32_t task_id);
  scoped_refptr<base::SingleThreadTaskRunner> runner() const;

  // Library thread only.
  std::list<std::unique_ptr<VespinTask>> running_;
  base::OnceClosure release_continuation_;

  mutable std::mutex lock_;
  std::unordered_map<int32_t, std::shared_ptr<VespinCallbackHolder>> holders_;
  scoped_refptr<base::SingleThreadTaskRunner> runner_;
  TaskFactory factory_;
  std::atomic<int32_t> last_task_id_{0};
};

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_PRIVATE_VESPIN_TASK_MANAGER_H_
