#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_COMMON_VESPIN_COMMON_TASK_RUNNER_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_COMMON_VESPIN_COMMON_TASK_RUNNER_H_

#include <memory>
#include <mutex>

#include "base/task_runner.h"
#include "base/thread.h"

namespace vespin_interface {

// The library thread "vespin sdk Thread", on which every task is made and
// every result delivered.
class VespinCommonTaskRunner {
 public:
  static constexpr char kThreadName[] = "vespin sdk Thread";
  static VespinCommonTaskRunner& Get();

  // Replaces an earlier thread object; false (and no runner) when the thread
  // does not start.
  bool Start();
  // Null when the thread is not running.
  scoped_refptr<base::SingleThreadTaskRunner> GetTaskRunner() const;
  // Drops the runner, lets the thread finish its queue and joins it. Not on
  // the thread itself.
  void Stop();

  // Makes the next Start fail, as a thread that cannot be created would.
  static void FailNextStartForTesting();

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<base::Thread> thread_;
  scoped_refptr<base::SingleThreadTaskRunner> runner_;
};

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_COMMON_VESPIN_COMMON_TASK_RUNNER_H_
