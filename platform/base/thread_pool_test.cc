/*
 * Exercises the process-wide pool on real threads: its size, where replies run, what shutdown
 * drops or waits for, worker reclaim, sequencing and delays. Each test installs a pool of its own
 * and the fixture removes it afterwards. Tasks hand results back through captured variables, and
 * the test waits on an event, a run loop or a join before it reads them. The shutdown tests first
 * park the sole worker on an event so that later posts stay queued, then call Shutdown from a
 * second thread, because it blocks until the parked task ends.
 */
#include "base/thread_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/bind.h"
#include "base/platform_thread.h"
#include "base/run_loop.h"
#include "base/single_thread_task_executor.h"
#include "base/thread.h"
#include "base/waitable_event.h"

namespace base {
namespace {

// The counts are atomic because workers call in on their own threads, possibly at once, while the
// test thread reads them.
class CountingObserver : public WorkerThreadObserver {
 public:
  void OnWorkerThreadMainEntry() override { ++entered; }
  void OnWorkerThreadMainExit() override { ++left; }
  std::atomic<int> entered{0};
  std::atomic<int> left{0};
};

class ThreadPoolTest : public testing::Test {
 protected:
  // Set destroys any earlier pool before the new one is started through Get. A non-null observer
  // has to live until that pool is gone.
  void StartPool(int workers, WorkerThreadObserver* observer = nullptr) {
    ThreadPoolInstance::Set(std::make_unique<ThreadPoolInstance>("Test"));
    ThreadPoolInstance::Get()->Start(ThreadPoolInstance::InitParams(workers), observer);
  }
  // A destructor's body runs before the members are destroyed, so the pool and its workers are
  // gone while observer_ still exists.
  ~ThreadPoolTest() override { ThreadPoolInstance::Set(nullptr); }
  // Outlives the pool, which tells it about workers to the end.
  CountingObserver observer_;
  // Shutdown has begun once posts are refused.
  static void WaitUntilShutdownStarted() {
    // The probes carry the default SKIP_ON_SHUTDOWN, so those still queued at shutdown are
    // dropped. The loop ends only when a post is refused, so another thread must already be on its
    // way into Shutdown.
    while (ThreadPool::PostTask(FROM_HERE, BindOnce([] {})))
      PlatformThread::YieldCurrentThread();
  }
};

TEST_F(ThreadPoolTest, DefaultSizeIsProcessorsLessOneButAtLeastThree) {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // With 8 processors both sides give 7; with 2 the floor applies and both give 3.
  EXPECT_EQ(ThreadPoolInstance::DefaultMaxThreads(), std::max<long>(3, n - 1));
  ThreadPoolInstance::CreateAndStartWithDefaultParams("ZelCuravel");
  EXPECT_EQ(ThreadPoolInstance::Get()->name(), "ZelCuravel");
  EXPECT_EQ(ThreadPoolInstance::Get()->GetMaxConcurrentNonBlockedTasks(),
            ThreadPoolInstance::DefaultMaxThreads());
}

TEST_F(ThreadPoolTest, ReplyWithResultComesBackToTheOrigin) {
  StartPool(3);
  // The executor has to exist before the post, since the reply goes to the runner that is this
  // thread's default at that moment.
  SingleThreadTaskExecutor executor;
  RunLoop loop;
  std::string task_thread;
  bool reply_on_origin = false;
  std::string got;
  ThreadPool::PostTaskAndReplyWithResult(
      FROM_HERE, {MayBlock()}, BindOnce([&]() -> std::string {
        task_thread = PlatformThread::GetName();
        return "result";
      }),
      BindOnce([&](const std::string& r) {
        reply_on_origin = executor.task_runner()->BelongsToCurrentThread();
        got = r;
        loop.Quit();
      }));
  loop.Run();
  // The worker's name is the pool's name, "Test", followed by "Worker". Reading the plain string
  // is in order here because the reply that ended the loop ran after the task.
  EXPECT_EQ(task_thread, "TestWorker");
  EXPECT_TRUE(reply_on_origin);
  EXPECT_EQ(got, "result");
}

TEST_F(ThreadPoolTest, ShutdownSkipsUnstartedTasksButRunsBlockingOnes) {
  StartPool(1);
  WaitableEvent running, release;
  std::atomic<bool> gate_done{false}, skipped_ran{false}, continue_ran{false},
      block_ran{false};
  ThreadPool::PostTask(FROM_HERE, BindOnce([&] {
    running.Signal();
    release.Wait();
    gate_done = true;
  }));
  running.Wait();  // the only worker is busy, so the rest stays queued
  ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::SKIP_ON_SHUTDOWN},
                       BindOnce([&] { skipped_ran = true; }));
  ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN},
                       BindOnce([&] { continue_ran = true; }));
  ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::BLOCK_SHUTDOWN},
                       BindOnce([&] { block_ran = true; }));

  // The parked task has default traits, so Shutdown waits for it. Called on this thread, it would
  // never return, as release is signalled only further down.
  std::thread shutdown([] { ThreadPoolInstance::Get()->Shutdown(); });
  // Shutdown waits for the running task, which may finish only now.
  WaitUntilShutdownStarted();
  EXPECT_FALSE(ThreadPoolInstance::Get()->IsShutdownComplete());
  release.Signal();
  shutdown.join();
  EXPECT_TRUE(ThreadPoolInstance::Get()->IsShutdownComplete());
  // True only if Shutdown really waited: the flag is set after release, as the task's last step.
  EXPECT_TRUE(gate_done);
  EXPECT_FALSE(skipped_ran);
  EXPECT_FALSE(continue_ran);
  EXPECT_TRUE(block_ran);
  // Even BLOCK_SHUTDOWN work is refused now; that trait protects only tasks accepted before
  // shutdown began.
  EXPECT_FALSE(ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::BLOCK_SHUTDOWN},
                                    BindOnce([] {})));
}

TEST_F(ThreadPoolTest, SkippedTaskGetsNoReply) {
  StartPool(1);
  SingleThreadTaskExecutor executor;
  WaitableEvent running, release;
  ThreadPool::PostTask(FROM_HERE, BindOnce([&] {
    running.Signal();
    release.Wait();
  }));
  running.Wait();
  bool replied = false;
  // The sole worker is parked, so this task is still queued when shutdown starts and is dropped
  // together with its reply.
  ThreadPool::PostTaskAndReply(FROM_HERE, BindOnce([] {}),
                               BindOnce([&] { replied = true; }));
  std::thread shutdown([] { ThreadPoolInstance::Get()->Shutdown(); });
  WaitUntilShutdownStarted();
  release.Signal();
  shutdown.join();
  // Runs whatever a reply would have queued on this thread. Without it the flag would stay false
  // merely because nothing had run the queue.
  RunLoop().RunUntilIdle();
  EXPECT_FALSE(replied);
}

TEST_F(ThreadPoolTest, MayBlockTaskDoesNotHoldBackTheQueue) {
  StartPool(1);
  // Shared with the tasks, which may outlive a failed test.
  auto unblocked = std::make_shared<WaitableEvent>();
  auto done = std::make_shared<WaitableEvent>();
  // With one worker, the second task can only run beside the first because
  // the first may block.
  ThreadPool::PostTask(FROM_HERE, {MayBlock()}, BindOnce([unblocked, done] {
    unblocked->Wait();
    done->Signal();
  }));
  ThreadPool::PostTask(FROM_HERE, BindOnce([unblocked] { unblocked->Signal(); }));
  // The time limit turns a stuck pool into a failed expectation instead of a hanging test.
  const bool ran_beside = done->TimedWait(Seconds(30));
  EXPECT_TRUE(ran_beside) << "the second task waited for the blocking one";
  // Let a still-blocked first task end, so the pool can shut down.
  if (!ran_beside) unblocked->Signal();
}

TEST_F(ThreadPoolTest, ObserverSeesEveryWorkerEnterAndLeave) {
  CountingObserver& observer = observer_;
  StartPool(2, &observer);
  std::atomic<int> arrived{0};
  WaitableEvent both;
  for (int i = 0; i < 2; ++i) {
    ThreadPool::PostTask(FROM_HERE, BindOnce([&] {
      // The second arrival releases everyone: one Signal has to let through both tasks and the
      // test thread.
      if (++arrived == 2) both.Signal();
      both.Wait();  // both run at once, so two workers exist
    }));
  }
  both.Wait();
  ThreadPoolInstance::Get()->Shutdown();
  // Shutdown alone does not promise that the workers have ended; the exit count is final only
  // after the join.
  ThreadPoolInstance::Get()->JoinForTesting();
  EXPECT_EQ(observer.entered, 2);
  EXPECT_EQ(observer.left, 2);
}

TEST_F(ThreadPoolTest, IdleWorkersAreReclaimed) {
  CountingObserver& observer = observer_;
  // Set up by hand because StartPool keeps the default reclaim time of 30 seconds, far too long to
  // wait for here.
  ThreadPoolInstance::Set(std::make_unique<ThreadPoolInstance>("Test"));
  ThreadPoolInstance::InitParams params(2);
  params.suggested_reclaim_time = Milliseconds(1);
  ThreadPoolInstance::Get()->Start(params, &observer);
  WaitableEvent ran;
  ThreadPool::PostTask(FROM_HERE, BindOnce(&WaitableEvent::Signal, Unretained(&ran)));
  ran.Wait();
  ThreadPoolInstance::Get()->JoinForTesting();  // returns once the idle worker left
  EXPECT_EQ(observer.entered, 1);
  EXPECT_EQ(observer.left, 1);
  // A later task gets a new worker.
  ran.Reset();
  ThreadPool::PostTask(FROM_HERE, BindOnce(&WaitableEvent::Signal, Unretained(&ran)));
  ran.Wait();
}

// Four workers are available, so tasks could overlap or change places if the runner did not hold
// them in sequence.
TEST_F(ThreadPoolTest, SequencedRunnerRunsInOrderOneAtATime) {
  StartPool(4);
  auto runner = ThreadPool::CreateSequencedTaskRunner({MayBlock()});
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false}, in_sequence{true};
  WaitableEvent done;
  for (int i = 0; i < 50; ++i) {
    runner->PostTask(FROM_HERE, BindOnce([&, i] {
      // The count goes up on entry and down on exit, so a value above 1 means another task of the
      // runner is still inside.
      if (++inside > 1) overlap = true;
      if (!runner->RunsTasksInCurrentSequence() ||
          SequencedTaskRunner::GetCurrentDefault() != runner)
        in_sequence = false;
      {
        std::lock_guard lock(mu);
        order.push_back(i);
      }
      --inside;
      // Task 49 is posted last, so in posting order the other 49 have finished by the time it
      // signals. Were the order broken, the comparison with the expected list would show it.
      if (i == 49) done.Signal();
    }));
  }
  done.Wait();
  EXPECT_FALSE(overlap);
  EXPECT_TRUE(in_sequence);
  EXPECT_FALSE(runner->RunsTasksInCurrentSequence());
  std::vector<int> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(i);
  std::lock_guard lock(mu);
  EXPECT_EQ(order, expected);
}

TEST_F(ThreadPoolTest, DelayedTaskRuns) {
  StartPool(2);
  WaitableEvent ran;
  // Taken before the post, so the measured span contains the whole delay. There is no upper bound,
  // since a busy machine may run the task late.
  TimeTicks start = TimeTicks::Now();
  ThreadPool::PostDelayedTask(FROM_HERE, BindOnce(&WaitableEvent::Signal, Unretained(&ran)),
                              Milliseconds(5));
  ran.Wait();
  EXPECT_GE(TimeTicks::Now() - start, Milliseconds(5));
}

}  // namespace
}  // namespace base
