/*
 * Exercises Runtime on a FakeClock, then thread names and DidSignal. Deadlines are reached by
 * calling Advance, while the worker threads run in real time, so most results are awaited with
 * WaitFor instead of being read at once.
 */
#include "tallykit/runtime/runtime.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tallykit/runtime/did_signal.h"
#include "tallykit/runtime/thread_name.h"
#include "tallykit/testsupport/harness.h"

namespace tallyer {
namespace {

using zc::testing::WaitFor;

// Each timer sets its own bit, so fired tells which ones ran: 1 after the first, 3 after both.
// They are posted latest first to show that TimerDeadlines sorts them.
TEST(Runtime, TimersFireOnTheClockNotBefore) {
  FakeClock clock;
  Runtime rt(clock, 2, 2);
  std::atomic<int> fired{0};
  int64_t t0 = clock.NowMs();
  rt.PostDelayed(15000, [&] { fired |= 2; });
  rt.PostDelayed(100, [&] { fired |= 1; });
  EXPECT_EQ(rt.TimerDeadlines(), (std::vector<int64_t>{t0 + 100, t0 + 15000}));
  clock.Advance(99);
  ASSERT_TRUE(rt.WaitIdle(5000));
  EXPECT_EQ(fired, 0);
  clock.Advance(1);
  EXPECT_TRUE(WaitFor([&] { return fired == 1; }));
  // 99 + 1 + 14900 = 15000, exactly the second deadline.
  clock.Advance(14900);
  EXPECT_TRUE(WaitFor([&] { return fired == 3; }));
  EXPECT_TRUE(rt.TimerDeadlines().empty());
}

// Three loops compete for two threads, so the third can start only after release lets another one
// end.
TEST(Runtime, AtMostTwoLoopsRunAtOnce) {
  FakeClock clock;
  Runtime rt(clock, 2, 2);
  std::atomic<int> running{0}, peak{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < 3; ++i) {
    rt.SpawnLoop([&] {
      int now = ++running;
      peak = std::max(peak.load(), now);
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --running;
    });
  }
  EXPECT_TRUE(WaitFor([&] { return running == 2; }));
  release = true;
  // running can be 0 for a moment before the third loop starts; WaitIdle covers that gap. The
  // loops also use locals that are destroyed before rt.
  EXPECT_TRUE(WaitFor([&] { return running == 0 && rt.WaitIdle(10); }));
  EXPECT_EQ(peak, 2);
}

// result stays -1 until Sleep returns, then holds 1 for a full sleep or 0 for a shutdown.
TEST(Runtime, SleepEndsAtShutdown) {
  FakeClock clock;
  auto rt = std::make_unique<Runtime>(clock, 1, 1);
  std::atomic<int> result{-1};
  std::atomic<bool> entered{false};
  // reset() clears rt before the destructor runs, so the loop needs a pointer of its own.
  Runtime* raw = rt.get();
  rt->SpawnLoop([&result, &entered, raw] {
    entered = true;
    result = raw->Sleep(1'000'000) ? 1 : 0;
  });
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  // The destructor joins the loop, so result is final on the next line.
  rt.reset();
  EXPECT_EQ(result, 0);
}

// The name has 16 characters, one more than the kernel keeps, so only its last letter is lost
// there.
TEST(ThreadName, FullNameIsKeptBeyondTheKernelLimit) {
  std::string name, os_name;
  std::thread t([&] {
    SetCurrentThreadName("tallyer-start-fn");
    name = CurrentThreadName();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    os_name = buf;
  });
  t.join();
  EXPECT_EQ(name, "tallyer-start-fn");
  EXPECT_EQ(os_name, "tallyer-start-f");
}

TEST(DidSignal, WaitersSeeAnIdStoredAtAnyMoment) {
  // The id is set just before the notification, from another thread, many
  // times over: a check-then-wait without the lock would hang here.
  for (int round = 0; round < 200; ++round) {
    std::atomic<uint64_t> id{0};
    DidSignal sig([&] { return id.load(); });
    std::thread setter([&] {
      id = 5;
      sig.Notify(5);
    });
    EXPECT_TRUE(sig.Wait());
    setter.join();
  }
}

// ran grows by 1 for true and by 100 for false, so one number shows both how often the
// continuations ran and with what value.
TEST(DidSignal, ObserversAndContinuations) {
  std::atomic<uint64_t> id{0};
  DidSignal sig([&] { return id.load(); });
  std::vector<uint64_t> seen;
  auto obs = [&](uint64_t v) { seen.push_back(v); };
  sig.AddObserver(obs);
  sig.AddObserver(obs);
  int ran = 0;
  sig.WhenRegistered([&](bool ok) { ran += ok ? 1 : 100; });
  EXPECT_EQ(ran, 0);
  id = 9;
  sig.Notify(9);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(seen, (std::vector<uint64_t>{9, 9})) << "the same function twice is called twice";
  sig.WhenRegistered([&](bool ok) { ran += ok ? 1 : 100; });
  EXPECT_EQ(ran, 2) << "runs at once when registered";

  // This id stays 0, so only Close can end the wait, and it reports false.
  std::atomic<uint64_t> none{0};
  DidSignal closed([&] { return none.load(); });
  bool result = true;
  closed.WhenRegistered([&](bool ok) { result = ok; });
  closed.Close();
  EXPECT_FALSE(result);
  EXPECT_FALSE(closed.Wait());
}

}  // namespace
}  // namespace tallyer
