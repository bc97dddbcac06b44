// The process-wide worker behind the Vespin detector: initialises the
// library once, starts its tasks, keeps the running ones and routes each
// result to its task's callbacks.
#ifndef PLUGINS_NET_DETECTOR_SRC_VESPIN_NET_DETECTER_VESPIN_DETECTER_H_
#define PLUGINS_NET_DETECTOR_SRC_VESPIN_NET_DETECTER_VESPIN_DETECTER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"

namespace zel::plugin::vespin_detector {

// The library's C functions, so tests can script the library.
struct VespinFunctions {
  std::function<int32_t(const VespinBuffer*)> initialize;
  std::function<int32_t()> release;
  std::function<int32_t(const VespinBuffer*)> set_proxy_config;
  std::function<int32_t(uint32_t*, const VespinCallback*)> start_environment_check;
  std::function<int32_t(const VespinBuffer*, uint32_t*, const VespinCallback*)> start_domain_check;
  std::function<int32_t(const VespinBuffer*, uint32_t*, const VespinCallback*)> start_net_tool;
  std::function<int32_t(const VespinBuffer*, uint32_t*, const VespinCallback*)> start_speed_test;
  std::function<int32_t(uint32_t*, const VespinCallback*)> start_proxy_config_query;
  std::function<int32_t(const VespinBuffer*, uint32_t*, const VespinCallback*)> start_env_detect;
  std::function<int32_t(const VespinBuffer*, uint32_t*, const VespinCallback*)> start_net_detect;
  std::function<int32_t(int32_t)> cancel_task;
  std::function<int32_t(const VespinBuffer*)> import_certificate;
  std::function<int32_t(uint8_t, VespinBuffer*)> get_root_cert_list;
  std::function<int32_t(VespinBuffer*)> get_adapters_info;
  std::function<int32_t(VespinBuffer*)> free_buffer;
};

// The real library (zc_vespin).
VespinFunctions DefaultVespinFunctions();

// Plug-in codes.
inline constexpr int32_t kDetectOk = 0;
inline constexpr int32_t kDetectBadArgument = -1001;
inline constexpr int32_t kDetectDuplicateTask = -1002;
inline constexpr int32_t kDetectNotEnabled = -1004;
inline constexpr int32_t kDetectCertExists = -2001;
inline constexpr int32_t kDetectCertImportFailed = -2002;

// Library code to plug-in code. Unlisted non-zero codes are failures: a start
// the library refused must not look like task 0 whose result never comes.
int32_t ConvertSdkCode(int32_t sdk_code);

// The text of a buffer: `length` bytes from `data`, empty when `data` is null.
std::string VespinBufferToString(const VespinBuffer& buffer);

class VespinDetecter {
 public:
  using ResultCallback = std::function<void(const std::string& json)>;
  using StreamCallback = std::function<void(const std::string& json)>;
  // Run with the task id after a start succeeded, before any result of the
  // task can be routed (the first reply goes out here).
  using StartedCallback = std::function<void(uint32_t task_id)>;

  struct Settings {
    std::string log_path;
    std::string info_key;
  };

  // The process-wide worker over the real library; made on first use.
  static VespinDetecter* GetInstance();

  VespinDetecter(VespinFunctions functions, const Settings& settings);
  ~VespinDetecter();
  VespinDetecter(const VespinDetecter&) = delete;
  // Releases the library once, while the program's threads still run; later
  // calls answer "not enabled".
  void Shutdown();
  VespinDetecter& operator=(const VespinDetecter&) = delete;

  // The settings JSON handed to the library's initialisation.
  static std::string BuildInitSettings(const Settings& settings);

  int32_t QueryAdaptersInfo(std::string* out);
  int32_t QueryCertList(const std::string& payload, std::string* out);
  int32_t ImportCert(const std::string& payload);
  int32_t SetProxyConfig(const std::string& payload);
  int32_t CancelTask(int32_t task_id);

  int32_t DetectNetworkEnvironment(uint32_t* task_id, ResultCallback callback, StartedCallback started = {});
  int32_t DoDomainDetect(const std::string& payload, uint32_t* task_id, ResultCallback callback,
                         StartedCallback started = {});
  int32_t QueryProxyConfig(uint32_t* task_id, ResultCallback callback, StartedCallback started = {});
  int32_t DoEnvDetect(int32_t sub_type, uint32_t* task_id, ResultCallback callback, StartedCallback started = {});
  int32_t DoDetect(int32_t sub_type, const std::string& payload, uint32_t* task_id, ResultCallback callback,
                   StartedCallback started = {});
  int32_t DoNetDetect(const std::string& payload, uint32_t* task_id, StreamCallback callback,
                      StartedCallback started = {});
  int32_t DoNetSpeedTest(const std::string& payload, uint32_t* task_id, StreamCallback callback,
                         StartedCallback started = {});

  bool enabled() const { return enable_; }
  size_t TaskCountForTesting();

 private:
  class DetectTask;
  using Start = std::function<int32_t(uint32_t* task_id, const VespinCallback* callback)>;

  static void OnVespinTaskResult(const VespinTaskResult* result);
  void OnSDKTaskResponse(uint32_t task_id, const std::string& json);
  void OnTaskFinished(uint32_t task_id);
  // Hands a result to the task when it is still registered as `task`.
  void Route(uint32_t task_id, const std::string& json, std::shared_ptr<DetectTask> task);
  // Starts, then registers; a result that comes before the caller has its
  // id, even one delivered inside the library's start call, waits and goes
  // out after `started` in the order it came.
  int32_t StartTask(const char* name, bool is_stream, const Start& start, uint32_t* task_id,
                    ResultCallback result_callback, StreamCallback stream_callback, StartedCallback started);

  VespinFunctions functions_;
  std::atomic<bool> enable_{true};
  std::atomic<bool> released_{false};
  std::mutex tasks_lock_;
  std::unordered_map<uint32_t, std::shared_ptr<DetectTask>> tasks_;
  // Under tasks_lock_: starts under way, and the results that came meanwhile
  // for ids not registered yet.
  int starting_ = 0;
  std::unordered_map<uint32_t, std::vector<std::string>> early_;
};

}  // namespace zel::plugin::vespin_detector

#endif  // PLUGINS_NET_DETECTOR_SRC_VESPIN_NET_DETECTER_VESPIN_DETECTER_H_
