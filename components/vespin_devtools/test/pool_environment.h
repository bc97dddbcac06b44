#ifndef COMPONENTS_VESPIN_DEVTOOLS_TEST_POOL_ENVIRONMENT_H_
#define COMPONENTS_VESPIN_DEVTOOLS_TEST_POOL_ENVIRONMENT_H_

#include <chrono>
#include <functional>
#include <thread>

#include "base/thread_pool.h"
#include "testing/task_environment.h"

namespace vespin_test {

// The test thread as the probes' sequence (mock clock) plus a process thread
// pool for their blocking halves, which answer back to this thread.
class PoolEnvironment {
 public:
  PoolEnvironment() { base::ThreadPoolInstance::CreateAndStartWithDefaultParams("VespinTestPool"); }
  ~PoolEnvironment() { base::ThreadPoolInstance::Set(nullptr); }

  // Runs this thread's due tasks until `done` holds; pool answers arrive at
  // their own pace, so it waits between rounds.
  void RunUntil(const std::function<bool()>& done) {
    env_.RunUntilIdle();
    while (!done()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      env_.RunUntilIdle();
    }
  }
  base::test::TaskEnvironment& env() { return env_; }

 private:
  base::test::TaskEnvironment env_;
};

}  // namespace vespin_test

#endif  // COMPONENTS_VESPIN_DEVTOOLS_TEST_POOL_ENVIRONMENT_H_
