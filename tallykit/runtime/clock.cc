/*
 * Implements waiting on top of condition variables for the system clock and for a clock moved by
 * hand.
 */
#include "tallykit/runtime/clock.h"

#include <chrono>

namespace tallyer {

void Clock::SleepMs(int64_t ms) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lk(mu);
  // Nobody else knows this condition variable, so only time ends the sleep; the loop covers early
  // returns.
  int64_t deadline = NowMs() + ms;
  while (NowMs() < deadline) WaitUntil(lk, cv, deadline);
}

int64_t SystemClock::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                            int64_t deadline_ms) {
  int64_t left = deadline_ms - NowMs();
  if (left <= 0) return;
  cv.wait_for(lk, std::chrono::milliseconds(left));
}

void FakeClock::WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                          int64_t deadline_ms) {
  if (NowMs() >= deadline_ms) return;
  // Polls each real millisecond, because Advance notifies no one.
  cv.wait_for(lk, std::chrono::milliseconds(1));
}

SystemClock& DefaultClock() {
  // Never deleted, so it stays usable while other statics are destroyed.
  static SystemClock* clock = new SystemClock;
  return *clock;
}

}  // namespace tallyer
