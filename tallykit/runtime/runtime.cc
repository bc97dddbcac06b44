/*
 * Runs short tasks on a fixed set of workers, long loops on threads started on demand, and delayed
 * tasks through one timer thread that hands them to the workers when due. The queues, counters and
 * stop flag share one mutex, which is released while a task or loop runs. After Shutdown new work
 * is dropped and queued work is left unrun, but work in progress is finished, and the destructor
 * joins it.
 */
#include "tallykit/runtime/runtime.h"

#include <chrono>

#include "tallykit/runtime/thread_name.h"

namespace tallyer {

Runtime::Runtime(Clock& clock, int workers, int max_blocking)
    : clock_(clock), max_blocking_(max_blocking) {
  for (int i = 0; i < workers; ++i) {
    std::thread t;
    if (!StartThread(t, [this, i] { WorkerMain(i); })) {
      ok_ = false;
      break;
    }
    workers_.push_back(std::move(t));
  }
  if (!StartThread(timer_thread_, [this] { TimerMain(); })) ok_ = false;
}

Runtime::~Runtime() {
  Shutdown();
  for (auto& t : workers_) t.join();
  if (timer_thread_.joinable()) timer_thread_.join();
  std::vector<std::thread> blocking;
  {
    // The threads are moved out first and joined without the lock, since a blocking thread needs
    // it to finish.
    std::lock_guard lk(mu_);
    blocking.swap(blocking_);
  }
  for (auto& t : blocking) t.join();
}

void Runtime::Shutdown() {
  std::lock_guard lk(mu_);
  stopping_ = true;
  cv_.notify_all();
  timer_cv_.notify_all();
  sleep_cv_.notify_all();
  idle_cv_.notify_all();
}

void Runtime::Spawn(std::function<void()> task) {
  std::lock_guard lk(mu_);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  cv_.notify_all();
}

void Runtime::SpawnLoop(std::function<void()> loop) {
  std::lock_guard lk(mu_);
  if (stopping_) return;
  loops_.push_back(std::move(loop));
  // Loops above the limit stay queued. With a limit of 1, a second loop starts when the first
  // returns.
  if (blocking_threads_ < max_blocking_) {
    ++blocking_threads_;
    int index = blocking_seq_++;
    std::thread t;
    if (StartThread(t, [this, index] { BlockingMain(index); })) {
      blocking_.push_back(std::move(t));
    } else {
      --blocking_threads_;  // the loop waits for a thread that ends
    }
  }
  cv_.notify_all();
}

void Runtime::PostDelayed(int64_t delay_ms, std::function<void()> task) {
  std::lock_guard lk(mu_);
  if (stopping_) return;
  timers_.emplace(clock_.NowMs() + delay_ms, std::move(task));
  // Wakes the timer thread even if it is already waiting, as the new deadline may be the earliest.
  timer_cv_.notify_all();
}

bool Runtime::Sleep(int64_t ms) {
  std::unique_lock lk(mu_);
  int64_t deadline = clock_.NowMs() + ms;
  while (!stopping_ && clock_.NowMs() < deadline) clock_.WaitUntil(lk, sleep_cv_, deadline);
  // False tells the caller that the sleep was cut short by shutdown or that the runtime is
  // stopping.
  return !stopping_;
}

std::vector<int64_t> Runtime::TimerDeadlines() {
  std::lock_guard lk(mu_);
  std::vector<int64_t> out;
  for (auto& [d, _] : timers_) out.push_back(d);
  return out;
}

bool Runtime::WaitIdle(int64_t real_timeout_ms) {
  std::unique_lock lk(mu_);
  // Measured in real time, not on the injected clock. Pending timers and loops already running do
  // not count as work.
  return idle_cv_.wait_for(lk, std::chrono::milliseconds(real_timeout_ms), [&] {
    return stopping_ || (tasks_.empty() && running_tasks_ == 0 && loops_.empty());
  });
}

void Runtime::WorkerMain(int index) {
  SetCurrentThreadName("tallyer-runtime-worker-" + std::to_string(index));
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // Counted under the same lock that took the task off the queue, so WaitIdle cannot find both
    // empty in between.
    ++running_tasks_;
    lk.unlock();
    task();
    // Destroys the captures without the lock, so a destructor among them may call Spawn, and
    // before the task counts as finished.
    task = nullptr;
    lk.lock();
    --running_tasks_;
    idle_cv_.notify_all();
  }
}

void Runtime::BlockingMain(int index) {
  SetCurrentThreadName("tallyer-runtime-blocking-" + std::to_string(index));
  std::unique_lock lk(mu_);
  // Idle blocking threads are not kept alive: the thread ends when no loop
  // waits for it.
  while (!stopping_ && !loops_.empty()) {
    auto loop = std::move(loops_.front());
    loops_.pop_front();
    idle_cv_.notify_all();
    lk.unlock();
    loop();
    loop = nullptr;
    lk.lock();
  }
  // Done under the same lock as the check for waiting loops, so SpawnLoop finds either a thread
  // that will take its loop or a free place for a new one.
  --blocking_threads_;
}

void Runtime::TimerMain() {
  SetCurrentThreadName("tallyer-runtime-timer");
  std::unique_lock lk(mu_);
  while (!stopping_) {
    if (timers_.empty()) {
      timer_cv_.wait(lk, [&] { return stopping_ || !timers_.empty(); });
      continue;
    }
    auto first = timers_.begin();
    if (clock_.NowMs() >= first->first) {
      // Only queued here, so a slow task cannot hold up later timers.
      tasks_.push_back(std::move(first->second));
      timers_.erase(first);
      cv_.notify_all();
      continue;
    }
    clock_.WaitUntil(lk, timer_cv_, first->first);
  }
}

}  // namespace tallyer
