// The library's task runtime: worker threads for short tasks, a bounded
// number of threads for long-lived loops, and timers on the injected clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tallykit/runtime/clock.h"

namespace tallyer {

class Runtime {
 public:
  Runtime(Clock& clock, int workers, int max_blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void Spawn(std::function<void()> task);
  // Runs on a thread of its own; waits for one when max_blocking are busy.
  void SpawnLoop(std::function<void()> loop);
  // Runs the task on a worker once the clock passed now + delay_ms.
  void PostDelayed(int64_t delay_ms, std::function<void()> task);
  // Sleeps on the clock; false when the runtime is shutting down.
  bool Sleep(int64_t ms);

  // Stops accepting work and wakes every wait; the destructor joins.
  void Shutdown();
  bool stopping() const { return stopping_.load(); }
  // False when a thread could not be started.
  bool ok() const { return ok_; }
  Clock& clock() { return clock_; }

  // Deadlines of the pending timers, earliest first (for tests).
  std::vector<int64_t> TimerDeadlines();
  // Blocks until no task is queued or running and no loop is waiting to
  // start (for tests).
  bool WaitIdle(int64_t real_timeout_ms);

 private:
  void WorkerMain(int index);
  void BlockingMain(int index);
  void TimerMain();

  Clock& clock_;
  std::atomic<bool> stopping_{false};
  bool ok_ = true;
  std::mutex mu_;
  std::condition_variable cv_;         // tasks and loops
  std::condition_variable timer_cv_;   // timers
  std::condition_variable idle_cv_;
  std::condition_variable sleep_cv_;
  std::deque<std::function<void()>> tasks_;
  std::deque<std::function<void()>> loops_;
  std::multimap<int64_t, std::function<void()>> timers_;
  int running_tasks_ = 0;
  int blocking_threads_ = 0;
  int max_blocking_;
  int blocking_seq_ = 0;
  std::vector<std::thread> workers_;
  std::vector<std::thread> blocking_;
  std::thread timer_thread_;
};

// An unbounded queue between threads.
template <typename T>
class Channel {
 public:
  explicit Channel(Clock& clock) : clock_(clock) {}
  bool Send(T v) {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    q_.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }
  // Waits for a value; nothing when closed.
  std::optional<T> Recv() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || !q_.empty(); });
    return PopLocked();
  }
  // A value that is already waiting; never waits.
  std::optional<T> TryRecv() {
    std::lock_guard lk(mu_);
    return PopLocked();
  }
  // Waits until a value arrives or the clock reaches the deadline.
  std::optional<T> RecvUntil(int64_t deadline_ms, bool* timed_out) {
    std::unique_lock lk(mu_);
    *timed_out = false;
    while (!closed_ && q_.empty()) {
      if (clock_.NowMs() >= deadline_ms) {
        *timed_out = true;
        return std::nullopt;
      }
      clock_.WaitUntil(lk, cv_, deadline_ms);
    }
    return PopLocked();
  }
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  bool closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }

 private:
  std::optional<T> PopLocked() {
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

}  // namespace tallyer
