// Wall clock with waiting, injectable so that long timers are tested
// without waiting for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tallyer {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 UTC.
  virtual int64_t NowMs() = 0;
  // Waits on cv (lk held) until notified or the clock reaches deadline_ms;
  // may return early, callers re-check their condition.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                         int64_t deadline_ms) = 0;

  int64_t NowSecs() {
    int64_t ms = NowMs();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  }
  // Blocks the caller for ms of this clock's time.
  void SleepMs(int64_t ms);
};

class SystemClock final : public Clock {
 public:
  int64_t NowMs() override;
  void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                 int64_t deadline_ms) override;
};

// Time moves only when the test moves it. Waiters poll briefly so that a move
// is seen without any registration between clock and waiter.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t start_ms = 1'700'000'000'000) : now_(start_ms) {}
  int64_t NowMs() override { return now_.load(); }
  void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                 int64_t deadline_ms) override;
  void Advance(int64_t ms) { now_.fetch_add(ms); }
  void Set(int64_t ms) { now_.store(ms); }

 private:
  std::atomic<int64_t> now_;
};

SystemClock& DefaultClock();

}  // namespace tallyer
