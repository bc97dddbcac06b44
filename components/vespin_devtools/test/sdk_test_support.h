/*
 * Lets a test start a task through the C interface and block until its result arrives, and
 * supplies a test root certificate. The callback copies the result under a mutex and wakes the
 * waiting thread. The OneResult must outlive the task, since the callback holds a raw pointer to
 * it.
 */
#ifndef COMPONENTS_VESPIN_DEVTOOLS_TEST_SDK_TEST_SUPPORT_H_
#define COMPONENTS_VESPIN_DEVTOOLS_TEST_SDK_TEST_SUPPORT_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"
#include "net/trust_store.h"

namespace vespin_test {

// Catches the one final result of a task started through the C interface.
class OneResult {
 public:
  static void OnResult(const VespinTaskResult* result) {
    auto* self = static_cast<OneResult*>(result->user_data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->json_ = std::string(result->json, result->json_length);
    self->stage_ = result->stage_code;
    self->done_ = true;
    // Notifying under the lock keeps Wait() from returning, and the object from being destroyed,
    // before this call ends.
    self->cv_.notify_all();
  }
  VespinCallback callback() { return VespinCallback{&OneResult::OnResult, this}; }
  std::string Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
    return json_;
  }
  // Reads without the lock, so call it after Wait() has returned.
  int32_t stage() const { return stage_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::string json_;
  int32_t stage_ = 0;
};

// Trusts one more root, the test CA's.
class CaTrust : public net::TrustStoreSource {
 public:
  explicit CaTrust(std::string pem) : pem_(std::move(pem)) {}
  std::vector<std::string> GetExtraRootCertificates() override { return {pem_}; }

 private:
  std::string pem_;
};

}  // namespace vespin_test

#endif  // COMPONENTS_VESPIN_DEVTOOLS_TEST_SDK_TEST_SUPPORT_H_
