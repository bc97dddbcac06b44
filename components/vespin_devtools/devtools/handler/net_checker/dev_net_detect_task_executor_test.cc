/*
 * Checks how the executor settles the race between a task's answer and its time-out: whichever
 * comes first reaches the callback, and the other changes nothing. The probe stores its done
 * callback and runs it on demand, while the test environment moves the clock by hand, so a second
 * of waiting costs no real time. Each test reads the Outcome that the recording callback filled
 * in.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task_executor.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/task_environment.h"

namespace devtools {
namespace {

// A probe that answers only when told to.
class ManualProbe : public DevNetDetectTask {
 public:
  ManualProbe() : DevNetDetectTask(kDetectIpInfo) {}
  DevDetectResult* GetResult() override { return &result_; }
  bool Execute(DevDetectDoneCallback done) override {
    done_ = std::move(done);
    return true;
  }
  // Running the callback uses it up, so a test can answer once, and only after Execute has stored
  // it.
  void Answer(int32_t code) { std::move(done_).Run(code); }
  DevDetectResult result_;
  DevDetectDoneCallback done_;
};

struct Outcome {
  int calls = 0;
  int32_t code = 0;
  DevNetDetectTask* task = nullptr;
};

DevNetDetectTaskExecutor::Callback Record(Outcome* out) {
  return base::OnceCallback<void(int32_t, DevNetDetectTask*)>(
      [out](int32_t code, DevNetDetectTask* task) {
        ++out->calls;
        out->code = code;
        out->task = task;
      });
}

TEST(DevNetDetectTaskExecutorTest, AnswerBeforeTimeoutIsPassedOnOnce) {
  base::test::TaskEnvironment env;
  ManualProbe probe;
  DevNetDetectTaskExecutor executor;
  Outcome out;
  EXPECT_EQ(executor.DoDetectTaskOnSingleThread(&probe, 1000, Record(&out)), -1);
  probe.Answer(3);
  env.RunUntilIdle();
  env.FastForwardBy(base::Seconds(5));
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.code, 3);
  EXPECT_EQ(out.task, &probe);
  // The 3 went to the callback alone; on a time-out, by contrast, the code is written into the
  // task's result as well.
  EXPECT_EQ(probe.result_.code, 0);
}

TEST(DevNetDetectTaskExecutorTest, LateAnswerChangesNothing) {
  base::test::TaskEnvironment env;
  zc::testing::ScopedLogCapture log;
  ManualProbe probe;
  DevNetDetectTaskExecutor executor;
  Outcome out;
  executor.DoDetectTaskOnSingleThread(&probe, 1000, Record(&out));
  // The steps of 999 ms and 1 ms pin the time-out to exactly 1000 ms.
  env.FastForwardBy(base::Milliseconds(999));
  EXPECT_EQ(out.calls, 0);
  env.FastForwardBy(base::Milliseconds(1));
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.code, -7);
  EXPECT_EQ(probe.result_.code, -7);
  EXPECT_TRUE(log.Contains("task timeout 6"));

  probe.Answer(0);
  env.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.code, -7);
  EXPECT_EQ(probe.result_.code, -7);
}

TEST(DevNetDetectTaskExecutorTest, DestroyedExecutorDropsPendingEvents) {
  base::test::TaskEnvironment env;
  ManualProbe probe;
  // Probe and outcome live outside the inner scope, so the answer after the executor's end still
  // has a callback to run and a wrong call would be counted.
  Outcome out;
  {
    DevNetDetectTaskExecutor executor;
    executor.DoDetectTaskOnSingleThread(&probe, 1000, Record(&out));
  }
  probe.Answer(0);
  env.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(out.calls, 0);
}

}  // namespace
}  // namespace devtools
