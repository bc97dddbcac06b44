/*
 * Checks which tasks run, and in what order, before a run loop returns. The fixture gives the
 * test's own thread a task loop; tasks append numbers to order_, which is compared once Run is
 * back. One test brings in a second thread to quit the loop from outside.
 */
#include "base/run_loop.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/bind.h"
#include "base/single_thread_task_executor.h"
#include "base/thread.h"
#include "base/waitable_event.h"

namespace base {
namespace {

class RunLoopTest : public testing::Test {
 protected:
  void Post(OnceClosure task) { runner()->PostTask(FROM_HERE, std::move(task)); }
  const scoped_refptr<SingleThreadTaskRunner>& runner() { return executor_.task_runner(); }
  OnceClosure Record(int v) {
    // The task keeps a raw pointer to order_, so it must run while the fixture lives; tasks still
    // queued at the end are destroyed unrun.
    return BindOnce([](std::vector<int>* out, int v) { out->push_back(v); }, &order_, v);
  }

  SingleThreadTaskExecutor executor_{MessagePumpType::UI};
  std::vector<int> order_;
};

TEST_F(RunLoopTest, ExecutorIsTheThreadDefault) {
  EXPECT_EQ(SingleThreadTaskRunner::GetCurrentDefault(), runner());
  EXPECT_TRUE(runner()->BelongsToCurrentThread());
}

TEST_F(RunLoopTest, QuitWhenIdleRunsQueuedTasksAndWhatTheyPost) {
  RunLoop loop;
  Post(Record(1));
  Post(BindOnce([this] { Post(Record(3)); }));
  // Although the quit is third in the queue, the loop still runs 2 and then 3, which the second
  // task queued behind it.
  Post(BindOnce(&RunLoop::QuitWhenIdle, Unretained(&loop)));
  Post(Record(2));
  loop.Run();
  EXPECT_EQ(order_, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(RunLoop::IsRunningOnCurrentThread());
}

TEST_F(RunLoopTest, QuitLeavesLaterTasksQueued) {
  RunLoop loop;
  Post(Record(1));
  Post(loop.QuitClosure());
  Post(Record(2));
  loop.Run();
  EXPECT_EQ(order_, (std::vector<int>{1}));
  RunLoop().RunUntilIdle();
  EXPECT_EQ(order_, (std::vector<int>{1, 2}));
}

TEST_F(RunLoopTest, QuitBeforeRunReturnsAtOnce) {
  RunLoop loop;
  loop.Quit();
  Post(Record(1));
  loop.Run();
  EXPECT_TRUE(order_.empty());
  EXPECT_TRUE(loop.AnyQuitCalled());
}

TEST_F(RunLoopTest, QuitCurrentWhenIdleReachesTheInnermostLoop) {
  RunLoop outer;
  Post(BindOnce([&] {
    RunLoop inner;
    Post(Record(1));
    Post(BindOnce(&RunLoop::QuitCurrentWhenIdleDeprecated));
    inner.Run();
    order_.push_back(2);  // the inner loop returned, the outer goes on
    Post(outer.QuitClosure());
  }));
  outer.Run();
  EXPECT_EQ(order_, (std::vector<int>{1, 2}));
}

TEST_F(RunLoopTest, QuitClosureFromAnotherThreadWakesTheLoop) {
  RunLoop loop;
  Thread other("quitter");
  ASSERT_TRUE(other.Start());
  // The delay gives Run time to go to sleep, so that the quit has to wake it.
  other.task_runner()->PostDelayedTask(FROM_HERE, loop.QuitClosure(), Milliseconds(5));
  loop.Run();
  other.Stop();
  // The closure outlives its loop harmlessly.
  RepeatingClosure late;
  {
    RunLoop gone;
    late = gone.QuitClosure();
  }
  late.Run();
}

TEST_F(RunLoopTest, DelayedTasksOnTheMainLoop) {
  RunLoop loop;
  // Posted first but due after 2 ms, so 1 overtakes it; the quit at 4 ms comes later still.
  runner()->PostDelayedTask(FROM_HERE, Record(2), Milliseconds(2));
  runner()->PostDelayedTask(FROM_HERE, loop.QuitClosure(), Milliseconds(4));
  Post(Record(1));
  loop.Run();
  EXPECT_EQ(order_, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace base
