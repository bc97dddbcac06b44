/*
 * Exercises the async primitives: tasks, runtimes, timers, channels, notification, once-cells and
 * racing. Many tests poll a future by hand through Harness and count wakes, which fixes the order
 * of events without threads or real time. Others run whole runtimes, where the outcome must hold
 * under any scheduling. An empty poll result means pending, so a ready result may itself hold an
 * error or an end marker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "async/executor.h"
#include "async/mpsc.h"
#include "async/notify.h"
#include "async/once_cell.h"
#include "async/oneshot.h"
#include "async/race.h"
#include "async/task.h"
#include "async/time.h"

namespace zc::async {
namespace {

using namespace std::chrono_literals;

// The counter is atomic because a wake may come from another thread.
struct CountingWaker : Wakeable {
  std::atomic<int> wakes{0};
  void wake() override { ++wakes; }
};

// Polls futures by hand and counts wakes.
struct Harness {
  std::shared_ptr<CountingWaker> w = std::make_shared<CountingWaker>();
  // The waker shares ownership of w, so the count stays readable here while futures hold wakers of
  // their own.
  Context cx{Waker(w)};
  template <class F>
  auto poll(F& f) {
    return f.poll(cx);
  }
  int wakes() const { return w->wakes; }
};

// Sets a flag when destroyed; lives in coroutine frames.
struct DropFlag {
  explicit DropFlag(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
  // Moving empties the source, so the moved-from local does not set the flag when its scope ends;
  // the last holder does.
  DropFlag(DropFlag&& o) noexcept : flag(std::move(o.flag)) {}
  std::shared_ptr<std::atomic<bool>> flag;
  ~DropFlag() {
    if (flag) *flag = true;
  }
};

TEST(TaskTest, StartsAtFirstPollAndDropCancelsTheAwaitedFuture) {
  Harness h;
  bool started = false;
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = oneshot<int>();
  {
    DropFlag flag{dropped};
    // The receiver and the flag are parameters, so they live in the coroutine frame and die with
    // it. The lambda captures nothing, because captures would belong to the temporary closure and
    // not to the frame.
    auto task = [](bool* started, OneshotReceiver<int> rx, DropFlag) -> Task<int> {
      *started = true;
      auto v = co_await std::move(rx);
      co_return v.value_or(-1);
    }(&started, std::move(rx), std::move(flag));
    EXPECT_FALSE(started);
    EXPECT_FALSE(h.poll(task).has_value());
    EXPECT_TRUE(started);
    EXPECT_FALSE(*dropped);
  }
  // The receiver went with the task: the sender gets its value back.
  EXPECT_TRUE(*dropped);
  // With the receiver gone the send cannot deliver, and the error carries the value back.
  auto r = std::move(tx).send(5);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), 5);
}

Task<int> failing_inner() {
  panic("boom");
  // Never reached, but it makes this function a coroutine. Without it the panic would come from
  // the call itself and not from the awaited task.
  co_return 1;
}

Task<std::string> catching_outer() {
  try {
    co_await failing_inner();
  } catch (const Panic& p) {
    co_return std::string("caught ") + p.what();
  }
  co_return "no";
}

TEST(TaskTest, NestedTasksAndPanicsUnwindThroughTheBody) {
  Harness h;
  auto outer = catching_outer();
  // One poll is enough, as neither task waits for anything: the panic leaves the inner body at the
  // co_await and is caught in the outer one.
  auto r = h.poll(outer);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "caught boom");
}

TEST(TaskTest, AwaitResumesWithTheValueOnceWoken) {
  Harness h;
  auto [tx, rx] = oneshot<int>();
  auto task = [](OneshotReceiver<int> rx) -> Task<int> {
    auto a = co_await std::move(rx);
    co_return *a * 2;
  }(std::move(rx));
  EXPECT_FALSE(h.poll(task));
  // A pending poll just registers the waker; the wake comes from the send below, and the next poll
  // then doubles 21 to 42.
  EXPECT_EQ(h.wakes(), 0);
  ASSERT_TRUE(std::move(tx).send(21));
  EXPECT_EQ(h.wakes(), 1);
  auto r = h.poll(task);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);
}

TEST(ExecutorTest, SingleThreadRuntimeRunsSpawnedTasksOnItsDriverOnly) {
  SingleThreadRuntime rt;
  auto handle = rt.handle();
  std::thread::id driver = std::this_thread::get_id();
  std::atomic<int> wrong_thread{0};
  std::vector<JoinHandle<int>> joins;
  // The tasks are spawned from a second thread while this one waits in join. A runtime that ran
  // them where they were spawned would raise wrong_thread.
  std::thread other([&] {
    for (int i = 0; i < 50; ++i)
      joins.push_back(handle.spawn([](int i, std::thread::id d, std::atomic<int>* wrong) -> Task<int> {
        if (std::this_thread::get_id() != d) ++*wrong;
        co_return i;
      }(i, driver, &wrong_thread)));
  });
  other.join();
  // The tasks get to run while block_on drives the runtime on this thread.
  int sum = rt.block_on([](std::vector<JoinHandle<int>>& js) -> Task<int> {
    int s = 0;
    for (auto& j : js) s += (co_await j).value();
    co_return s;
  }(joins));
  // The tasks return 0 to 49, which add up to 1225.
  EXPECT_EQ(sum, 49 * 50 / 2);
  EXPECT_EQ(wrong_thread, 0);
}

TEST(ExecutorTest, JoinHandleReportsPanicsAndAborts) {
  ThreadPoolRuntime rt("pool", 2);
  auto handle = rt.handle();
  auto panicking = handle.spawn([]() -> Task<int> {
    panic("bad state");
    co_return 0;
  }());
  // The sender stays alive and silent, so the waiting task can end by the abort and in no other
  // way.
  auto [tx, rx] = oneshot<int>();
  auto waiting = handle.spawn([](OneshotReceiver<int> rx) -> Task<int> {
    co_return (co_await std::move(rx)).value_or(0);
  }(std::move(rx)));
  // The panic is carried to the joiner as an error with its message, instead of being thrown out
  // of block_on.
  auto p = rt.block_on(std::move(panicking));
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().is_panic());
  EXPECT_EQ(p.error().message, "bad state");
  waiting.abort();
  auto w = rt.block_on(std::move(waiting));
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().is_cancelled());
  // The aborted task dropped its receiver.
  EXPECT_FALSE(std::move(tx).send(1));
}

TEST(ExecutorTest, DroppingARuntimeDropsItsTasksUnrun) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = oneshot<int>();
  // Declared outside the scope so that the handle outlives the runtime and can report what became
  // of the task.
  JoinHandle<int> idle_join({}, {});
  {
    SingleThreadRuntime rt;
    // Waits for ever: only shutdown can drop it.
    DropFlag flag{dropped};
    idle_join = rt.handle().spawn([](OneshotReceiver<int> rx, DropFlag) -> Task<int> {
      co_return (co_await std::move(rx)).value_or(0);
    }(std::move(rx), std::move(flag)));
    // A future that is ready at once lets the runtime be driven briefly. The task spawned after it
    // has no later block_on to run it, so ran must stay 0.
    rt.block_on(poll_fn<Unit>([](Context&) -> Poll<Unit> { return Unit{}; }));
    (void)rt.handle().spawn([](std::shared_ptr<std::atomic<int>> ran) -> Task<> {
      ++*ran;
      co_return;
    }(ran));
  }
  EXPECT_EQ(*ran, 0);
  EXPECT_TRUE(*dropped);
  EXPECT_FALSE(std::move(tx).send(1));
  // The runtime is gone, so the free block_on is used. The handle has to resolve as cancelled, or
  // this would wait for ever.
  auto r = block_on(std::move(idle_join));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
}

TEST(ExecutorTest, PoolThreadsCarryTheNameAndSpawnFindsTheCurrentRuntime) {
  ThreadPoolRuntime rt("t:worker-with-a-long-name", 3);
  auto r = rt.block_on(rt.handle().spawn([]() -> Task<std::string> {
    // This spawn names no runtime, so it must find the one whose pool thread is running the outer
    // task.
    auto inner = spawn([]() -> Task<std::string> { co_return current_thread_name(); }());
    co_return (co_await inner).value();
  }()));
  ASSERT_TRUE(r);
  // Linux keeps 15 characters of a thread name, and the expected text is the first 15 of the name
  // given.
  EXPECT_EQ(*r, "t:worker-with-a");
}

TEST(TimerTest, DeadlineIsFixedWhenTheTimerIsCreated) {
  auto clock = std::make_shared<ManualTimers>();
  Harness h;
  auto first = sleep(10ms, clock);
  EXPECT_FALSE(h.poll(first));
  clock->advance(6ms);
  // Created at 6 ms, so its deadline is 16 ms while the first timer's stays at 10 ms. The next
  // advance reaches 10 and wakes one of them; the last reaches 16.
  auto second = sleep(10ms, clock);
  // Polling again must neither move the deadline nor add a second wake, which the count of 1 at 10
  // ms confirms.
  EXPECT_FALSE(h.poll(first));
  EXPECT_FALSE(h.poll(second));
  clock->advance(4ms);
  EXPECT_EQ(h.wakes(), 1);
  EXPECT_TRUE(h.poll(first));
  EXPECT_FALSE(h.poll(second));
  clock->advance(6ms);
  EXPECT_EQ(h.wakes(), 2);
  EXPECT_TRUE(h.poll(second));
}

TEST(TimerTest, DroppedTimerIsNotWokenAndRuntimeTimersAreUsed) {
  auto clock = std::make_shared<ManualTimers>();
  Harness h;
  {
    auto s = sleep(1ms, clock);
    EXPECT_FALSE(h.poll(s));
  }
  // The clock passes the 1 ms deadline after the future is gone, so a registration left behind
  // would show up as a wake.
  clock->advance(2ms);
  EXPECT_EQ(h.wakes(), 0);

  SingleThreadRuntime rt(clock);
  auto done = std::make_shared<std::atomic<bool>>(false);
  // block_on occupies this thread, so a second one has to advance the manual clock until the sleep
  // is over.
  std::thread ticker([&] {
    while (!*done) {
      clock->advance(1ms);
      std::this_thread::yield();
    }
  });
  rt.block_on([](std::shared_ptr<std::atomic<bool>> done) -> Task<> {
    co_await sleep(50ms);  // the runtime's clock
    *done = true;
  }(done));
  ticker.join();
  EXPECT_GE(clock->now().time_since_epoch(), 50ms);
}

TEST(TimerTest, SystemTimersFire) {
  auto start = std::chrono::steady_clock::now();
  block_on(sleep(2ms, TimerService::system()));
  // The start is read before the timer is made, so the elapsed time cannot fall below 2 ms. There
  // is no upper bound, which would fail on a busy machine.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2ms);
}

TEST(OneshotTest, ClosesEitherWay) {
  Harness h;
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::kEmpty);
    ASSERT_TRUE(std::move(tx).send(3));
    EXPECT_EQ(rx.try_recv().value(), 3);
    // Once the value has been taken the channel counts as closed, not merely empty.
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::kClosed);
  }
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_FALSE(h.poll(rx));
    { auto gone = std::move(tx); }
    // Dropping the unsent sender must wake the receiver, which would otherwise wait for a value
    // that cannot come.
    EXPECT_EQ(h.wakes(), 1);
    auto r = h.poll(rx);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_STREQ(RecvError::kText, "channel closed");
  }
  {
    auto [tx, rx] = oneshot<std::shared_ptr<int>>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    auto v = std::make_shared<int>(1);
    auto r = std::move(tx).send(v);
    ASSERT_FALSE(r);
    // Shared pointers compare by address, so this shows that the very same object came back.
    EXPECT_EQ(r.error(), v);
  }
}

TEST(ChannelTest, BoundedSendWaitsForRoomAndEndsAfterTheLastSender) {
  Harness h;
  auto [tx, rx] = channel<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  auto full = tx.try_send(2);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, TrySendError<int>::Kind::kFull);
  auto send = tx.send(2);
  // The one slot is taken by 1, so this send has to wait; receiving 1 makes room and wakes it.
  EXPECT_FALSE(h.poll(send));
  auto first = rx.poll_recv(h.cx);
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, 1);
  EXPECT_EQ(h.wakes(), 1);  // the waiting sender
  EXPECT_TRUE(h.poll(send));
  // The channel must stay open while any sender copy lives. After the original goes the receiver
  // is still pending, and it sees the end once tx2 goes too.
  auto tx2 = tx;
  { auto gone = std::move(tx); }
  EXPECT_EQ(*rx.poll_recv(h.cx).value(), 2);
  EXPECT_FALSE(rx.poll_recv(h.cx));
  { auto gone = std::move(tx2); }
  auto end = rx.poll_recv(h.cx);
  ASSERT_TRUE(end);
  // The poll is ready but holds no item, which marks the end of the channel.
  EXPECT_FALSE(end->has_value());
}

TEST(ChannelTest, WaitingSendersValueIsTakenInAtTheReceive) {
  Harness h;
  auto [tx, rx] = channel<std::shared_ptr<int>>(1);
  ASSERT_TRUE(tx.try_send(std::make_shared<int>(1)));
  auto second = tx.send(std::make_shared<int>(2));
  EXPECT_FALSE(h.poll(second));
  // Wrapped in an optional so that the future can be destroyed in the middle of the test.
  auto third = std::make_optional(tx.send(std::make_shared<int>(3)));
  EXPECT_FALSE(h.poll(*third));
  auto fourth = tx.send(std::make_shared<int>(4));
  EXPECT_FALSE(h.poll(fourth));
  // Each receive takes the next waiting value in, in order, without the
  // senders being polled in between.
  EXPECT_EQ(*rx.poll_recv(h.cx).value().value(), 1);
  EXPECT_EQ(*rx.poll_recv(h.cx).value().value(), 2);
  EXPECT_EQ(h.wakes(), 2);  // the senders of 2 and 3
  EXPECT_TRUE(h.poll(second));
  // A value already taken in stays when its future goes; one still waiting
  // goes with it.
  third.reset();
  { auto gone = std::move(fourth); }
  // 3 had moved into the channel when 2 was received, so it survives its future. 4 was still
  // waiting and vanished with its own, which leaves the channel empty and with room for 5.
  EXPECT_EQ(*rx.poll_recv(h.cx).value().value(), 3);
  EXPECT_FALSE(rx.poll_recv(h.cx));
  ASSERT_TRUE(tx.try_send(std::make_shared<int>(5)));
  EXPECT_EQ(*rx.poll_recv(h.cx).value().value(), 5);
}

TEST(ChannelTest, DroppedReceiverClosesForSendersAndReleasesQueuedItems) {
  Harness h;
  auto item = std::make_shared<int>(7);
  std::weak_ptr<int> weak = item;
  auto [tx, rx] = channel<std::shared_ptr<int>>(1);
  // The pointer is moved in, so the channel holds the sole reference and the weak pointer can show
  // when it is released.
  ASSERT_TRUE(tx.try_send(std::move(item)));
  auto waiting = tx.send(std::make_shared<int>(8));
  EXPECT_FALSE(h.poll(waiting));
  { auto gone = std::move(rx); }
  // The queued item is freed as soon as the receiver goes, although a sender is still alive.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(h.wakes(), 1);
  auto back = h.poll(waiting);
  ASSERT_TRUE(back);
  ASSERT_FALSE(back->has_value());
  // The waiting send ends with an error that returns its value, so nothing is lost silently.
  EXPECT_EQ(*back->error(), 8);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(nullptr).error().kind, TrySendError<std::shared_ptr<int>>::Kind::kClosed);
}

TEST(ChannelTest, ReceivingTaskYieldsWhenItsBudgetIsUsed) {
  Harness h;
  auto [tx, rx] = channel<int>(1);
  // Earlier polls may have used up part of this thread's budget, so the count starts from a full
  // one.
  coop::reset_budget();
  int got = 0;
  for (;;) {
    if (!tx.try_send(1)) break;
    auto r = rx.poll_recv(h.cx);
    // Each round queues an item first, so a pending result here cannot mean an empty channel; it
    // means that the budget is spent.
    if (!r) break;
    ++got;
  }
  EXPECT_EQ(got, coop::kBudget);
  // The channel wakes the task as it turns it away. Without that the task would sleep beside a
  // queued item, which the receive after the reset still finds.
  EXPECT_EQ(h.wakes(), 1);
  coop::reset_budget();
  EXPECT_TRUE(rx.poll_recv(h.cx));
}

TEST(NotifyTest, PermitsAndWaiters) {
  Harness h;
  Notify n;
  n.notify_one();
  // No one was waiting when the permit was given, so it was kept for the first future that asks.
  auto a = n.notified();
  EXPECT_TRUE(h.poll(a));  // the stored permit
  auto b = n.notified();
  auto c = n.notified();
  EXPECT_FALSE(h.poll(b));
  EXPECT_FALSE(h.poll(c));
  n.notify_waiters();
  // One call releases both waiters, whereas notify_one would have released a single one.
  EXPECT_TRUE(h.poll(b));
  EXPECT_TRUE(h.poll(c));
  auto late = n.notified();
  EXPECT_FALSE(h.poll(late));  // notify_waiters keeps no permit

  auto d = n.notified();
  EXPECT_FALSE(h.poll(d));
  n.notify_one();  // goes to `late`, the oldest
  {
    auto gone = std::move(late);
  }  // dropped unused: the permit passes to `d`
  EXPECT_TRUE(h.poll(d));
}

TEST(OnceCellTest, FailureLeavesTheCellEmptyForTheNextCaller) {
  OnceCell<int> cell;
  int calls = 0;
  auto fail = cell.get_or_try_init([&]() -> std::expected<int, std::string> {
    ++calls;
    return std::unexpected("nope");
  });
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error(), "nope");
  EXPECT_EQ(cell.get(), nullptr);
  // A panic in the initialiser passes through to the caller and must leave the cell empty and
  // usable, just as a returned error does.
  EXPECT_THROW(cell.get_or_try_init([&]() -> std::expected<int, std::string> { panic("x"); }), Panic);
  EXPECT_EQ(cell.get(), nullptr);
  auto ok = cell.get_or_try_init([&]() -> std::expected<int, std::string> {
    ++calls;
    return 4;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(**ok, 4);
  auto again = cell.get_or_try_init([&]() -> std::expected<int, std::string> {
    ++calls;
    return 5;
  });
  EXPECT_EQ(**again, 4);
  // The failing and the successful initialiser counted once each; the last was not run, as the
  // cell already held 4.
  EXPECT_EQ(calls, 2);
}

TEST(OnceCellTest, ConcurrentCallersRunOneInitialisation) {
  OnceCell<int> cell;
  std::atomic<int> calls{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      auto r = cell.get_or_try_init([&]() -> std::expected<int, int> {
        ++calls;
        // The pause keeps the initialisation open so that other threads arrive while it is
        // running.
        std::this_thread::sleep_for(1ms);
        return 9;
      });
      EXPECT_EQ(**r, 9);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(calls, 1);
}

TEST(OnceCellTest, AsyncCellWaitersRetryAfterAFailure) {
  ThreadPoolRuntime rt("cell", 4);
  AsyncOnceCell<int> cell;
  // The tasks receive plain pointers to the cell and this counter; both tasks are joined before
  // these locals are destroyed.
  std::atomic<int> calls{0};
  auto gate = std::make_shared<Notify>();
  auto attempt = [&](bool fail) {
    return rt.handle().spawn([](AsyncOnceCell<int>* cell, std::atomic<int>* calls, bool fail,
                                std::shared_ptr<Notify> gate) -> Task<std::expected<int, int>> {
      // Named: g++ 12 destroys prvalue arguments of coroutines twice.
      auto make = [=]() -> Task<std::expected<int, int>> {
        ++*calls;
        co_await gate->notified();
        if (fail) co_return std::unexpected(1);
        co_return 10;
      };
      auto r = co_await cell->get_or_try_init<int>(make);
      if (!r) co_return std::unexpected(r.error());
      co_return **r;
    }(&cell, &calls, fail, gate));
  };
  auto failing = attempt(true);
  while (calls == 0) std::this_thread::yield();
  // The failing attempt is known to be inside its initialiser by now, so this one cannot become
  // the first.
  auto second = attempt(false);
  // The failing initialiser is the one that can take this permit, since the second cannot start
  // its own until the first has failed. If the task has not reached the gate yet, the permit is
  // kept for it.
  gate->notify_one();
  auto f = rt.block_on(std::move(failing)).value();
  EXPECT_FALSE(f);
  // Given after the first attempt has finished and its permit is used up, so this one is left for
  // the retry, which runs the second caller's own initialiser and yields 10.
  gate->notify_one();
  auto s = rt.block_on(std::move(second)).value();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, 10);
  EXPECT_EQ(calls, 2);
}

TEST(RaceTest, PollsInRandomOrderAndDropsTheLoser) {
  // A fixed seed makes the sequence of polling orders repeatable from run to run.
  seed_random(1);
  std::set<int> winners;
  for (int i = 0; i < 64; ++i) {
    Harness h;
    // Both futures are ready, so whichever is polled first wins. A fixed order would leave a
    // single index in the set after 64 rounds.
    auto r = race(Ready<int>(1), Ready<std::string>("two"));
    auto out = h.poll(r);
    ASSERT_TRUE(out);
    winners.insert(static_cast<int>(out->index()));
  }
  EXPECT_EQ(winners, (std::set<int>{0, 1}));

  Harness h;
  auto [tx, rx] = oneshot<int>();
  auto [tx2, rx2] = oneshot<int>();
  {
    // The race owns both receivers, so the loser's sender can observe through is_closed() that its
    // receiver has been destroyed.
    auto r = race(std::move(rx), std::move(rx2));
    EXPECT_FALSE(h.poll(r));
    ASSERT_TRUE(std::move(tx2).send(2));
    auto out = h.poll(r);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->index(), 1u);
  }
  EXPECT_TRUE(tx.is_closed());
}

}  // namespace
}  // namespace zc::async
