/*
 * Polls the condition against a steady-clock deadline, then asks one last time after it, so even a
 * zero limit evaluates the condition once.
 */
#include "testing/wait.h"

#include <thread>

namespace zc::testing {

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds pause) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(pause);
  }
  return done();
}

}  // namespace zc::testing
