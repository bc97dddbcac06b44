/*
 * Exercises a named thread with its own task loop: naming, queue draining, delays, runner
 * identity, start and stop hooks, asio work and replies between threads. The usual pattern is to
 * start the thread, post a task that writes captured locals, wait on an event it signals last, and
 * only then read them. Where the test thread itself must receive a reply, it first creates a task
 * executor and then spins a run loop. Stop is the other meeting point: it runs what is already
 * queued and joins, so results can be read after it without an event.
 */
#include "base/thread.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/bind.h"
#include "base/bind_post_task.h"
#include "base/current_thread.h"
#include "base/run_loop.h"
#include "base/single_thread_task_executor.h"
#include "base/waitable_event.h"

namespace base {
namespace {

// Collects values from any thread.
class Recorder {
 public:
  void Add(int v) {
    std::lock_guard lock(mu_);
    values_.push_back(v);
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads go on
  // adding.
  std::vector<int> values() const {
    std::lock_guard lock(mu_);
    return values_;
  }

 private:
  // Mutable so that the const reader can lock it too.
  mutable std::mutex mu_;
  std::vector<int> values_;
};

TEST(ThreadTest, KeepsFullNameAndCutsOsNameTo15Bytes) {
  // The limit counts bytes, not characters. The second name is cut right after its 15th byte. In
  // the last, 14 letters are followed by a two-byte character on bytes 15 and 16; keeping byte 15
  // would leave half of it, so the cut falls back to 14.
  struct Case {
    std::string name;
    std::string os_name;
  } cases[] = {
      {"IO Thread", "IO Thread"},
      {"zel_engine_for_type_detector", "zel_engine_for_"},
      {"exactly15bytes_", "exactly15bytes_"},
      // A cut never splits a UTF-8 sequence.
      {"abcdefghijklmn\xc3\xa9z", "abcdefghijklmn"},
  };
  for (const auto& c : cases) {
    Thread thread(c.name);
    ASSERT_TRUE(thread.Start());
    std::string full, os;
    std::optional<std::string> by_id;
    WaitableEvent done;
    // The task writes the locals and signals last; the wait below makes them complete before this
    // thread reads them.
    thread.task_runner()->PostTask(FROM_HERE, BindOnce([&] {
      full = PlatformThread::GetName();
      os = PlatformThread::GetOsName();
      by_id = PlatformThread::GetNameOf(PlatformThread::CurrentId());
      done.Signal();
    }));
    done.Wait();
    EXPECT_EQ(full, c.name);
    EXPECT_EQ(os, c.os_name);
    EXPECT_EQ(by_id, c.name);
    EXPECT_EQ(thread.thread_name(), c.name);
    // Taken while the thread runs, so that the lookup after Stop asks for the very id that had a
    // record.
    PlatformThreadId id = thread.GetThreadId();
    thread.Stop();
    // The record goes with the thread.
    EXPECT_FALSE(PlatformThread::GetNameOf(id).has_value());
  }
}

TEST(ThreadTest, StopRunsEveryQueuedTaskInOrderThenJoins) {
  Recorder rec;
  Thread thread("drain");
  ASSERT_TRUE(thread.Start());
  // Kept in a local because the thread hands out a null runner after Stop, and the test still
  // posts to the old one then.
  auto runner = thread.task_runner();
  // Hold the thread so that everything below is queued before it runs.
  WaitableEvent gate;
  runner->PostTask(FROM_HERE, BindOnce([&] { gate.Wait(); }));
  for (int i = 0; i < 100; ++i) {
    runner->PostTask(FROM_HERE, BindOnce(&Recorder::Add, Unretained(&rec), i));
  }
  // A task posted while draining still runs, after those before it.
  runner->PostTask(FROM_HERE, BindOnce([&rec, runner] {
    runner->PostTask(FROM_HERE, BindOnce(&Recorder::Add, Unretained(&rec), 1000));
  }));
  gate.Signal();
  thread.Stop();

  std::vector<int> expected;
  for (int i = 0; i < 100; ++i) expected.push_back(i);
  // The value 1000 comes last: its post is made by a task queued behind the hundred others, so it
  // can only join the end of the queue.
  expected.push_back(1000);
  EXPECT_EQ(rec.values(), expected);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.task_runner(), nullptr);
  // The old runner refuses work once the loop has ended.
  EXPECT_FALSE(runner->PostTask(FROM_HERE, BindOnce([] {})));
  thread.Stop();  // a second stop does nothing
}

TEST(ThreadTest, StopDropsDelayedTasksNotYetDue) {
  struct Flag {
    std::atomic<bool>* destroyed;
    ~Flag() { *destroyed = true; }
  };
  std::atomic<bool> ran{false}, destroyed{false};
  Thread thread("delayed-drop");
  ASSERT_TRUE(thread.Start());
  auto flag = std::make_unique<Flag>(Flag{&destroyed});
  // The delay of an hour cannot run out during the test, so if the task ran, Stop must have run it
  // early. Stop also has to return without waiting for it.
  thread.task_runner()->PostDelayedTask(
      FROM_HERE, BindOnce([&ran](std::unique_ptr<Flag>) { ran = true; }, std::move(flag)),
      Hours(1));
  thread.Stop();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(destroyed);
}

// Posted as 30, 10, 20, 0 and expected as 0, 10, 20, 30, so the due time decides and not the order
// of posting.
TEST(ThreadTest, DelayedTasksRunByDueTimeAndNotEarly) {
  Recorder rec;
  Thread thread("delayed");
  ASSERT_TRUE(thread.Start());
  auto runner = thread.task_runner();
  WaitableEvent done;
  // Read before the posts, so the 30 ms delay lies wholly inside the measured time.
  TimeTicks start = TimeTicks::Now();
  std::atomic<int64_t> elapsed_ms{0};
  runner->PostDelayedTask(FROM_HERE, BindOnce([&] {
    rec.Add(30);
    elapsed_ms = (TimeTicks::Now() - start).InMilliseconds();
    // Signalled by the task due last, so the three others have been recorded by then.
    done.Signal();
  }), Milliseconds(30));
  runner->PostDelayedTask(FROM_HERE, BindOnce(&Recorder::Add, Unretained(&rec), 10),
                          Milliseconds(10));
  runner->PostDelayedTask(FROM_HERE, BindOnce(&Recorder::Add, Unretained(&rec), 20),
                          Milliseconds(20));
  runner->PostTask(FROM_HERE, BindOnce(&Recorder::Add, Unretained(&rec), 0));
  done.Wait();
  EXPECT_EQ(rec.values(), (std::vector<int>{0, 10, 20, 30}));
  EXPECT_GE(elapsed_ms.load(), 30);
}

TEST(ThreadTest, RunnerIdentityAndCurrentDefault) {
  Thread a("a"), b("b");
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  // Starting a thread that already runs is refused with false and leaves it usable, as the posts
  // below show.
  EXPECT_FALSE(a.Start());
  EXPECT_FALSE(a.task_runner()->BelongsToCurrentThread());
  // No executor has been made on the test thread, so it has no default runner.
  EXPECT_FALSE(SingleThreadTaskRunner::HasCurrentDefault());

  // Each flag starts at the opposite of its expected value, so a task that failed to write it
  // would be noticed.
  bool on_a = false, on_b = true, default_is_a = false, seq_default_is_a = false;
  WaitableEvent done;
  auto ra = a.task_runner(), rb = b.task_runner();
  ra->PostTask(FROM_HERE, BindOnce([&] {
    on_a = ra->BelongsToCurrentThread();
    on_b = rb->BelongsToCurrentThread();
    default_is_a = SingleThreadTaskRunner::GetCurrentDefault() == ra;
    seq_default_is_a = SequencedTaskRunner::GetCurrentDefault() == ra;
    done.Signal();
  }));
  done.Wait();
  EXPECT_TRUE(on_a);
  EXPECT_FALSE(on_b);
  EXPECT_TRUE(default_is_a);
  EXPECT_TRUE(seq_default_is_a);
}

TEST(ThreadTest, InitHookAndInitRunOnTheThreadBeforeTasks) {
  class Hooked : public Thread {
   public:
    Hooked(Recorder* rec) : Thread("hooked"), rec_(rec) {}
    // CleanUp is virtual and runs on the thread, so the thread has to end while the Hooked part
    // still exists. Left to the base destructor, Stop would come after that part was gone.
    ~Hooked() override { Stop(); }
    void Init() override { rec_->Add(2); }
    void CleanUp() override { rec_->Add(4); }

   private:
    Recorder* rec_;
  };
  // Declared before the thread that keeps a pointer to it, and therefore destroyed after it.
  Recorder rec;
  std::string hook_thread_name;
  Hooked thread(&rec);
  Thread::Options options(MessagePumpType::UI);
  options.init_hook = [&] {
    hook_thread_name = PlatformThread::GetName();
    rec.Add(1);
  };
  ASSERT_TRUE(thread.StartWithOptions(std::move(options)));
  thread.task_runner()->PostTask(FROM_HERE, BindOnce(&Recorder::Add, Unretained(&rec), 3));
  thread.Stop();
  // The numbers mark the order: the hook 1, Init 2, the posted task 3, and CleanUp 4 once the
  // queue is drained.
  EXPECT_EQ(rec.values(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(hook_thread_name, "hooked");
}

TEST(ThreadTest, IoContextRunsAsioWorkOnTheThread) {
  Thread thread("io");
  ASSERT_TRUE(thread.StartWithOptions(Thread::Options(MessagePumpType::IO)));
  auto runner = thread.task_runner();
  WaitableEvent done;
  bool posted_on_thread = false, timer_on_thread = false;
  // Bound to the thread's own io_context, so the handler is run by the loop that also runs posted
  // tasks.
  asio::steady_timer timer(thread.io_context());
  asio::post(thread.io_context(), [&] {
    posted_on_thread = runner->BelongsToCurrentThread();
    timer.expires_after(std::chrono::milliseconds(1));
    timer.async_wait([&](const std::error_code& ec) {
      // An empty error code means the timer expired; a cancelled wait would also call the handler,
      // but with an error.
      timer_on_thread = !ec && runner->BelongsToCurrentThread();
      // Signalled in the inner handler, which is set up by the outer one, so both flags are
      // written when the wait returns.
      done.Signal();
    });
  });
  done.Wait();
  EXPECT_TRUE(posted_on_thread);
  EXPECT_TRUE(timer_on_thread);
  thread.Stop();
}

TEST(ThreadTest, RestartsAfterStop) {
  Thread thread("again");
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(thread.Start());
    WaitableEvent done;
    // The runner is asked for anew in each round, because Stop leaves the thread without one and
    // the old runner refuses posts.
    thread.task_runner()->PostTask(FROM_HERE, BindOnce(&WaitableEvent::Signal, Unretained(&done)));
    done.Wait();
    thread.Stop();
  }
}

TEST(ThreadTest, PostTaskAndReplyWithResultRepliesOnOrigin) {
  SingleThreadTaskExecutor executor;
  Thread worker("worker");
  ASSERT_TRUE(worker.Start());
  RunLoop run_loop;
  bool task_on_worker = false, reply_on_main = false;
  int got = 0;
  // A unique_ptr cannot be copied, so this compiles and works only if the result is moved all the
  // way from the task to the reply.
  worker.task_runner()->PostTaskAndReplyWithResult(
      FROM_HERE, BindOnce([&]() -> std::unique_ptr<int> {
        task_on_worker = worker.task_runner()->BelongsToCurrentThread();
        return std::make_unique<int>(42);
      }),
      BindOnce([&](std::unique_ptr<int> v) {
        reply_on_main = executor.task_runner()->BelongsToCurrentThread();
        got = *v;
        run_loop.Quit();
      }));
  // The reply is queued on this thread and needs this loop to run it; the loop ends when the reply
  // calls Quit.
  run_loop.Run();
  EXPECT_TRUE(task_on_worker);
  EXPECT_TRUE(reply_on_main);
  EXPECT_EQ(got, 42);
}

TEST(ThreadTest, BindPostTaskRunsOnTheBindingThread) {
  SingleThreadTaskExecutor executor;
  Thread worker("worker");
  ASSERT_TRUE(worker.Start());
  RunLoop loop;
  bool on_main = false;
  int got = 0;
  // The target is fixed here, at binding: this thread's default runner, whichever thread later
  // runs the callback.
  OnceCallback<void(int, std::unique_ptr<int>)> cb =
      BindPostTaskToCurrentDefault(BindOnce([&](int a, std::unique_ptr<int> b) {
        on_main = executor.task_runner()->BelongsToCurrentThread();
        got = a + *b;
        loop.Quit();
      }));
  // The lambda is mutable because running a once-only callback moves it out of the capture. The
  // arguments 40 and 2 cross to the main thread and add up to 42, and the pointer shows that
  // move-only arguments survive the trip.
  worker.task_runner()->PostTask(FROM_HERE, BindOnce([cb = std::move(cb)]() mutable {
    std::move(cb).Run(40, std::make_unique<int>(2));
  }));
  loop.Run();
  EXPECT_TRUE(on_main);
  EXPECT_EQ(got, 42);
}

TEST(ThreadTest, CurrentThreadGivesTheThreadsOwnLoop) {
  Thread thread("current");
  ASSERT_TRUE(thread.StartWithOptions(Thread::Options(MessagePumpType::IO)));
  WaitableEvent done;
  bool same_loop = false;
  // Starts as DEFAULT, so the IO expected below can only have come from the thread.
  MessagePumpType type = MessagePumpType::DEFAULT;
  thread.task_runner()->PostTask(FROM_HERE, BindOnce([&] {
    same_loop = CurrentThread::IsSet() && &CurrentThread::io_context() == &thread.io_context();
    type = CurrentThread::type();
    done.Signal();
  }));
  done.Wait();
  EXPECT_TRUE(same_loop);
  EXPECT_EQ(type, MessagePumpType::IO);
  bool plain_thread_has_loop = true;
  // A bare std::thread has no loop of this library. Joining at once makes the flag ready to read.
  std::thread([&] { plain_thread_has_loop = CurrentThread::IsSet(); }).join();
  EXPECT_FALSE(plain_thread_has_loop);
}

}  // namespace
}  // namespace base
