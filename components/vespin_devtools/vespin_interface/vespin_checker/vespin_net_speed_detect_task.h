#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_SPEED_DETECT_TASK_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_SPEED_DETECT_TASK_H_

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/weak_ptr.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_speed_detect.h"
#include "components/vespin_devtools/vespin_interface/private/vespin_task.h"

namespace vespin_interface {

// {"download_test": {"speed_test_limit_bytes", "speed_test_timeout" (ms),
// "speed_test_url"}}; the empty text takes the defaults.
class NetSpeedDetectParams : public VespinTaskParams {
 public:
  explicit NetSpeedDetectParams(int32_t task_id);
  int32_t ParsedJsonParams(const std::string& json) override;

  int32_t limit_bytes = 0;
  int32_t timeout_ms = 0;
  std::string url;
};

// Type 4: the download speed test. Progress messages {"DownloadTest":
// {"DownloadUrl", "taskid"}} once the URL is known, then one a second with
// "TimeDelta", "RealtimeSpeed", "AveSpeed"; the final one adds "Receive",
// "Ip", "IpInfo", "finished", "net_error", "http_status_code".
class VespinNetSpeedDetectTask : public VespinTask {
 public:
  explicit VespinNetSpeedDetectTask(int32_t task_id);
  ~VespinNetSpeedDetectTask() override;

  void TakeParams(const VespinTaskParams& params) override;
  int32_t Run() override;
  std::string GetResultJson() override;
  void Cancel() override;
  bool IsRunning() const override { return running_; }

 private:
  void OnUrl(std::string url);
  void OnProgress(uint64_t seconds, float current, float average);
  void OnCompleted(devtools::SpeedTestResult result);

  std::unique_ptr<devtools::DevNetSpeedDetect> detector_;
  bool running_ = false;
  std::string download_url_;
  nlohmann::json result_ = nlohmann::json::object();
  int32_t limit_bytes_ = 0;
  int32_t timeout_ms_ = 0;
  std::string url_;
  base::WeakPtrFactory<VespinNetSpeedDetectTask> weak_factory_{this};
};

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_CHECKER_VESPIN_NET_SPEED_DETECT_TASK_H_
