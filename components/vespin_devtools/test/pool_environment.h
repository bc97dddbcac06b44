#ifndef COMPONENTS_VESPIN_DEVTOOLS_TEST_POOL_ENVIRONMENT_H_
#define COMPONENTS_VESPIN_DEVTOOLS_TEST_POOL_ENVIRONMENT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/thread_pool.h"
#include "testing/task_environment.h"
#include "testing/wait.h"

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
    const bool reached = zc::testing::WaitFor(
        [&] {
          env_.RunUntilIdle();
          return done();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(1));
    if (!reached) ADD_FAILURE() << "condition not reached";
  }
  base::test::TaskEnvironment& env() { return env_; }

 private:
  base::test::TaskEnvironment env_;
};

}  // namespace vespin_test

#endif  // COMPONENTS_VESPIN_DEVTOOLS_TEST_POOL_ENVIRONMENT_H_
