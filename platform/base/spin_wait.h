#ifndef BASE_SPIN_WAIT_H_
#define BASE_SPIN_WAIT_H_

#include <sched.h>

#include <chrono>

namespace base {

// Waits awake until ready() or until `until`, for an answer due within
// microseconds: a thread that sleeps takes tens of them to wake on a busy
// machine. It gives way to other runnable threads every few turns: on a
// crowded machine the thread it waits for often shares its processor.
// Answers whether ready() came true.
template <typename Ready>
bool SpinUntil(std::chrono::steady_clock::time_point until, Ready ready) {
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    if (i % 16 == 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      sched_yield();
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace base

#endif  // BASE_SPIN_WAIT_H_
