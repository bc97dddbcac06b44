// Posting tasks between threads through base's task runners, against a bare
// mutex-and-condition-variable queue doing the same work.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/bind.h"
#include "base/run_loop.h"
#include "base/single_thread_task_executor.h"
#include "base/thread.h"
#include "base/waitable_event.h"

namespace {

// The baseline: one FIFO of closures served by one thread.
class BareQueue {
 public:
  // Adds work at the back. The notify comes after the lock is released, so the woken thread does
  // not at once block on the mutex.
  void Push(std::move_only_function<void()> f) {
    {
      std::lock_guard lock(mu_);
      q_.push_back(std::move(f));
    }
    cv_.notify_one();
  }
  // Blocks until there is work. The predicate is checked again on each wakeup, so a spurious one
  // never reaches front() on an empty deque. The closure is moved out and returned, so it runs
  // after the lock is released.
  std::move_only_function<void()> Pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !q_.empty(); });
    auto f = std::move(q_.front());
    q_.pop_front();
    return f;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> q_;
};

// A worker that runs closures in push order until it pops an empty one, which is its stop mark.
class BareThread {
 public:
  BareThread() : t_([this] {
    for (;;) {
      auto f = queue.Pop();
      if (!f) return;
      f();
    }
  }) {}
  // The stop mark goes behind the work already queued, so that work still runs before join()
  // returns.
  ~BareThread() {
    queue.Push(nullptr);
    t_.join();
  }
  // Declared before t_: the thread pops from the queue as soon as it starts, so the queue must be
  // constructed first.
  BareQueue queue;

 private:
  std::thread t_;
};

// One task to the other thread, one reply back, per iteration.
void BM_RoundTrip_Base(benchmark::State& state) {
  base::SingleThreadTaskExecutor executor;
  base::Thread worker("bench-worker");
  worker.Start();
  auto there = worker.task_runner();
  auto back = executor.task_runner();
  for (auto _ : state) {
    base::RunLoop loop;
    // The reply posts the quit closure back to this thread, which ends loop.Run().
    there->PostTask(FROM_HERE, base::BindOnce([&back, quit = loop.QuitClosure()] {
      back->PostTask(FROM_HERE, quit);
    }));
    loop.Run();
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time, because part of the work runs on a thread whose CPU time is not this one's.
BENCHMARK(BM_RoundTrip_Base)->UseRealTime();

void BM_RoundTrip_BareQueue(benchmark::State& state) {
  BareThread worker;
  BareQueue back;
  for (auto _ : state) {
    worker.queue.Push([&back] { back.Push([] {}); });
    // Waits for the reply, then runs it here, as the run loop does in the other benchmark.
    back.Pop()();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTrip_BareQueue)->UseRealTime();

constexpr int kBatch = 10000;

// A batch of tasks to the other thread; the last one signals.
void BM_Throughput_Base(benchmark::State& state) {
  base::Thread worker("bench-worker");
  worker.Start();
  auto there = worker.task_runner();
  int64_t sum = 0;
  for (auto _ : state) {
    base::WaitableEvent done;
    // 9,999 adding tasks and the signal make the 10,000 items counted per iteration.
    for (int i = 0; i < kBatch - 1; ++i) {
      there->PostTask(FROM_HERE, base::BindOnce([&sum, i] { sum += i; }));
    }
    there->PostTask(FROM_HERE, base::BindOnce(&base::WaitableEvent::Signal,
                                              base::Unretained(&done)));
    done.Wait();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Throughput_Base)->UseRealTime();

void BM_Throughput_BareQueue(benchmark::State& state) {
  BareThread worker;
  int64_t sum = 0;
  for (auto _ : state) {
    base::WaitableEvent done;
    for (int i = 0; i < kBatch - 1; ++i) {
      worker.queue.Push([&sum, i] { sum += i; });
    }
    // Pushed last into a FIFO, so once Wait() returns the additions have run and sum can be read
    // here.
    worker.queue.Push([&done] { done.Signal(); });
    done.Wait();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Throughput_BareQueue)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
