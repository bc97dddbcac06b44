// Thread names: the kernel keeps only 15 bytes, so the full name is kept
// here for logs and tests.
#pragma once

#include <string>
#include <thread>
#include <utility>

namespace tallyer {

void SetCurrentThreadName(const std::string& name);
std::string CurrentThreadName();

// Starts a thread; false when the system refuses one. The library's own
// code raises no exceptions, so the one std::thread may raise stops here.
template <typename F>
bool StartThread(std::thread& out, F&& fn) noexcept {
  try {
    out = std::thread(std::forward<F>(fn));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tallyer
