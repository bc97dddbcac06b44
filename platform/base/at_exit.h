#ifndef BASE_AT_EXIT_H_
#define BASE_AT_EXIT_H_

#include <mutex>
#include <vector>

#include "base/callback.h"

namespace base {

// Callbacks to run when the manager goes away, last registered first. The
// innermost live manager takes registrations; a manager made with
// ShadowingForTesting hides the outer one until it ends.
class AtExitManager {
 public:
  AtExitManager();
  ~AtExitManager();
  AtExitManager(const AtExitManager&) = delete;
  AtExitManager& operator=(const AtExitManager&) = delete;

  // Without a live manager the callback is dropped with an error log.
  static void RegisterCallback(void (*func)(void*), void* param);
  static void RegisterTask(OnceClosure task);
  // Runs and forgets the callbacks registered so far.
  static void ProcessCallbacksNow();

 protected:
  struct ShadowingForTesting {};
  explicit AtExitManager(ShadowingForTesting);

 private:
  void RunCallbacks();

  std::mutex mutex_;
  std::vector<OnceClosure> stack_;
  AtExitManager* next_manager_;
};

// A manager that stands in for the process one during a test.
class ShadowingAtExitManager : public AtExitManager {
 public:
  ShadowingAtExitManager() : AtExitManager(ShadowingForTesting()) {}
};

}  // namespace base

#endif  // BASE_AT_EXIT_H_
