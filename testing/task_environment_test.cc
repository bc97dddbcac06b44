/*
 * Checks the hand-driven runner and its clock, first directly and then through the timers built on
 * the current default runner. Each test creates its own TaskEnvironment, posts work or starts
 * timers, moves time by a known amount and compares what ran. The callbacks write to locals of the
 * test, so those have to be alive whenever the environment runs tasks.
 */
#include "testing/task_environment.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/bind.h"
#include "base/timer.h"

namespace base::test {
namespace {

TEST(TaskEnvironmentTest, RunsByDueTimeOnlyWhenTimeMoves) {
  TaskEnvironment env;
  auto runner = SingleThreadTaskRunner::GetCurrentDefault();
  ASSERT_EQ(runner, env.GetMainThreadTaskRunner());
  std::vector<int> order;
  // Each closure copies its number but refers to the shared vector, so the vector shows the order
  // of running.
  auto record = [&](int v) { return BindOnce([&order, v] { order.push_back(v); }); };
  runner->PostDelayedTask(FROM_HERE, record(30), Milliseconds(30));
  runner->PostDelayedTask(FROM_HERE, record(10), Milliseconds(10));
  runner->PostDelayedTask(FROM_HERE, record(11), Milliseconds(10));  // same time: posting order
  runner->PostTask(FROM_HERE, record(0));

  env.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{0}));
  // The task at time zero has run without moving the clock, so the nearest one is still a full 10
  // ms away.
  EXPECT_EQ(env.runner()->NextPendingTaskDelay(), Milliseconds(10));

  TimeTicks start = env.NowTicks();
  env.FastForwardBy(Milliseconds(20));
  EXPECT_EQ(order, (std::vector<int>{0, 10, 11}));
  // The clock ends at the requested 20 ms and not at 10 ms, where the last task ran.
  EXPECT_EQ(env.NowTicks() - start, Milliseconds(20));

  env.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(order, (std::vector<int>{0, 10, 11, 30}));
  // Here the clock stops at the last task, 30 ms after start.
  EXPECT_EQ(env.NowTicks() - start, Milliseconds(30));
  EXPECT_FALSE(env.runner()->HasPendingTask());
}

TEST(TaskEnvironmentTest, MockTimeDrivesTheProcessClocks) {
  TaskEnvironment env;
  Time wall = Time::Now();
  TimeTicks ticks = TimeTicks::Now();
  EXPECT_EQ(wall, env.Now());
  env.AdvanceClock(Seconds(5));
  EXPECT_EQ(Time::Now() - wall, Seconds(5));
  EXPECT_EQ(TimeTicks::Now() - ticks, Seconds(5));
}

TEST(TaskEnvironmentTest, TasksPostedFromOtherThreadsRunHere) {
  TaskEnvironment env(TaskEnvironment::TimeSource::SYSTEM_TIME);
  auto runner = env.GetMainThreadTaskRunner();
  bool ran_here = false;
  // The join guarantees that the task is queued before RunUntilIdle looks for it.
  std::thread([&] {
    EXPECT_FALSE(runner->BelongsToCurrentThread());
    runner->PostTask(FROM_HERE, BindOnce([&] { ran_here = runner->BelongsToCurrentThread(); }));
  }).join();
  env.RunUntilIdle();
  EXPECT_TRUE(ran_here);
  env.runner()->StopAcceptingTasks();
  EXPECT_FALSE(runner->PostTask(FROM_HERE, BindOnce([] {})));
}

TEST(TaskEnvironmentTest, TimersFollowTheFakeClock) {
  TaskEnvironment env;
  int one_shot = 0, repeating = 0;
  OneShotTimer once;
  RepeatingTimer every;
  once.Start(FROM_HERE, Seconds(10), BindOnce([&] { ++one_shot; }));
  every.Start(FROM_HERE, Seconds(3), BindRepeating([&] { ++repeating; }));
  env.FastForwardBy(Seconds(9));
  EXPECT_EQ(one_shot, 0);
  // The repeating timer fired at 3, 6 and 9 s.
  EXPECT_EQ(repeating, 3);
  // Restarting replaces the pending run.
  once.Start(FROM_HERE, Seconds(10), BindOnce([&] { one_shot += 10; }));
  // This reaches 14 s. The first one-shot would have fired at 10 s, while the restarted one is due
  // at 9 + 10 = 19 s.
  env.FastForwardBy(Seconds(5));
  EXPECT_EQ(one_shot, 0);
  EXPECT_TRUE(once.IsRunning());
  env.FastForwardBy(Seconds(5));
  // A value of 10 and not 11 shows that only the replacement closure ran.
  EXPECT_EQ(one_shot, 10);
  EXPECT_FALSE(once.IsRunning());
  every.Stop();
  env.FastForwardBy(Minutes(1));
  // Runs at 3, 6, 9, 12, 15 and 18 s make six; the minute after Stop adds none.
  EXPECT_EQ(repeating, 6);
}

TEST(TaskEnvironmentTest, DestroyedTimerNeverFires) {
  TaskEnvironment env;
  int fired = 0;
  {
    // This timer is destroyed while its run is pending; the one below is stopped but stays alive.
    OneShotTimer t;
    t.Start(FROM_HERE, Seconds(1), BindOnce([&] { ++fired; }));
  }
  auto t = std::make_unique<OneShotTimer>();
  t->Start(FROM_HERE, Seconds(1), BindOnce([&] { ++fired; }));
  t->Stop();
  env.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(fired, 0);
  t->Start(FROM_HERE, Seconds(1), BindOnce([&] { ++fired; }));
  t->FireNow();
  EXPECT_EQ(fired, 1);
  // FireNow has used up the pending run, so passing its due time must not count a second one.
  env.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace base::test
