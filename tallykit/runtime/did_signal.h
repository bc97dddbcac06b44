// Device-id observers and the wake-up of work that waits for registration.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "tallykit/tallyer.h"

namespace tallyer {

class DidSignal {
 public:
  // current_id reads the device id as the host would see it.
  explicit DidSignal(std::function<uint64_t()> current_id) : current_id_(std::move(current_id)) {}

  void AddObserver(std::function<void(uint64_t)> observer);
  // Called after a new non-zero device id was stored.
  void Notify(uint64_t id);
  // Blocks until the device id is not 0 or Close; true when registered.
  bool Wait();
  // Runs fn(true) at once when registered, else at the next notification
  // (fn(false) at Close).
  void WhenRegistered(std::function<void(bool)> fn);
  void Close();

 private:
  std::function<uint64_t()> current_id_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::vector<std::function<void(bool)>> pending_;
  std::mutex listeners_mu_;
  std::vector<std::function<void(uint64_t)>> listeners_;
};

}  // namespace tallyer
