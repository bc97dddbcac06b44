#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_COMMON_VESPIN_MANAGER_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_COMMON_VESPIN_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/thread_pool.h"
#include "base/waitable_event.h"

namespace vespin_interface {

// The library's process-wide object behind init and release.
class VespinManager : public base::WorkerThreadObserver {
 public:
  static constexpr char kPoolName[] = "vespin_thread_pool";
  static VespinManager& Get();

  // 0, -1004 already initialised, -1005 not a JSON object, -1003 when the
  // library thread does not start (the library then stays uninitialised).
  int32_t InitSdkSettings(const std::string& json);
  // Blocks until teardown is complete; at once when not initialised.
  void ReleaseSDK();
  bool IsInitialized() const { return initialized_.load(); }

  // What the init text said (kept for the settings and for tests).
  struct LogConfig {
    std::string log_path;
    std::string process_name;
    int32_t min_log_level = 0;
    std::string launch_time;
  };
  LogConfig log_config() const;

  void OnWorkerThreadMainEntry() override;
  void OnWorkerThreadMainExit() override;

  // min(max(processors - 1, 3), 7).
  static int PoolWorkerCount();

 private:
  void SetupOnSdkThread();
  void TeardownOnSdkThread(std::shared_ptr<base::WaitableEvent> released);

  std::atomic<bool> initialized_{false};
  mutable std::mutex lock_;  // guards the fields below
  int32_t worker_count_ = 0;
  std::unique_ptr<base::WaitableEvent> workers_gone_;
  LogConfig log_config_;
  std::string access_key_;
  bool osprel_env_ = false;
  // The pool this library made (null when the host already had one).
  base::ThreadPoolInstance* own_pool_ = nullptr;
  std::mutex init_mutex_;  // one init or release at a time
};

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_COMMON_VESPIN_MANAGER_H_
