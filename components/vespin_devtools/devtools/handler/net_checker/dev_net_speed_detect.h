#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_NET_SPEED_DETECT_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_NET_SPEED_DETECT_H_

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/callback.h"
#include "base/task_runner.h"
#include "base/time.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "components/cronet/simple_url_request_client.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_get_ip_info_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_detect_task_executor.h"

namespace devtools {

// What a speed test measured. Speeds in MiB/s.
struct SpeedTestResult {
  float average = 0;
  float seconds = 0;  // whole seconds up to the last sample
  int32_t net_error = 0;
  int32_t http_status = 0;
  int32_t received = 0;  // whole MiB
  std::string ip;
  nlohmann::json ip_info = nlohmann::json::object();
};

class DevNetSpeedDetect;

// The request layer's clients; they forward to the detector's sequence.
class DownloadUrlClient : public zel::SimpleUrlRequestClient {
 public:
  explicit DownloadUrlClient(base::WeakPtr<DevNetSpeedDetect> detector,
                             scoped_refptr<base::SequencedTaskRunner> home);
  void OnResponse(int32_t status_code, const zel::HeaderPairs&, const std::string&) override;
  void OnReadData(const char*, uint32_t, int64_t) override {}
  void OnCompleted(const zel::SimpleUrlRequestResult* result) override;

 private:
  base::WeakPtr<DevNetSpeedDetect> detector_;
  scoped_refptr<base::SequencedTaskRunner> home_;
};

class DownloadClient : public zel::SimpleUrlRequestClient {
 public:
  explicit DownloadClient(base::WeakPtr<DevNetSpeedDetect> detector,
                          scoped_refptr<base::SequencedTaskRunner> home);
  void OnResponse(int32_t status_code, const zel::HeaderPairs&, const std::string& info) override;
  void OnReadData(const char*, uint32_t length, int64_t) override;
  void OnCompleted(const zel::SimpleUrlRequestResult* result) override;

 private:
  base::WeakPtr<DevNetSpeedDetect> detector_;
  scoped_refptr<base::SequencedTaskRunner> home_;
};

// Measures the download speed of one URL (asked from the network-diagnosis
// service when none is given), throttled by the request layer to 2.5 MiB/s,
// sampled at most once a second. Lives on the sequence that made it.
class DevNetSpeedDetect {
 public:
  using UrlCallback = base::OnceCallback<void(std::string)>;
  using CompletionCallback = base::OnceCallback<void(SpeedTestResult)>;
  using ProgressCallback = base::RepeatingCallback<void(uint64_t, float, float)>;

  static constexpr uint32_t kReceiveSpeedLimit = 2621440;
  static constexpr int32_t kDefaultTimeoutMs = 60000;
  static constexpr int32_t kIpInfoTimeoutMs = 3000;

  DevNetSpeedDetect();
  ~DevNetSpeedDetect();
  DevNetSpeedDetect(const DevNetSpeedDetect&) = delete;
  DevNetSpeedDetect& operator=(const DevNetSpeedDetect&) = delete;

  void SetSpeedTestCallbacks(UrlCallback url_callback, CompletionCallback completion_callback,
                             ProgressCallback progress_callback);
  void StartSpeedTest(const std::string& url, int32_t limit_bytes, int32_t timeout_ms);
  // Ends the test at once: the request under way is dropped and the result
  // so far reported, without IP information.
  void Cancel();

 private:
  friend class DownloadUrlClient;
  friend class DownloadClient;

  void GetDownloadUrl();
  void OnGetUrlCompleted(std::string body, int32_t error);
  void DoSpeedTest();
  void OnDownloadResponse(std::string info);
  void OnDownloadProgress(uint32_t length);
  void OnDownloadCompleted(int32_t error, int32_t status, std::string remote_ip);
  void UpdateSpeed(uint64_t bytes);
  void OnSpeedTestTimeout();
  void StopDownload();
  void FinishSpeedTest();
  void OnDownloadIpInfo(int32_t code, DevNetDetectTask* task);
  void ReportSpeedTestResult();

  std::shared_ptr<DownloadUrlClient> url_client_;
  std::shared_ptr<DownloadClient> download_client_;
  int32_t limit_bytes_ = 0;
  int32_t timeout_ms_ = 0;
  std::string download_url_;
  std::string download_ip_;
  nlohmann::json ip_info_ = nlohmann::json::object();
  uint64_t received_bytes_ = 0;
  uint64_t bytes_since_sample_ = 0;
  uint64_t sampled_bytes_ = 0;  // received up to the last sample
  bool timed_out_ = false;
  int32_t url_request_id_ = 0;
  int32_t request_id_ = 0;
  bool cancelled_ = false;
  // Set once the download has ended: late chunks change nothing.
  bool finishing_ = false;
  base::Time start_time_;
  base::Time last_sample_time_;
  uint32_t elapsed_ms_ = 0;
  float average_ = 0;
  int32_t net_error_ = 0;
  int32_t http_status_ = 0;
  UrlCallback url_callback_;
  CompletionCallback completion_callback_;
  ProgressCallback progress_callback_;
  base::OneShotTimer timeout_timer_;
  std::unique_ptr<DevNetDetectTaskExecutor> ip_info_executor_;
  std::unique_ptr<DevGetIpInfoTask> ip_info_task_;
  scoped_refptr<base::SequencedTaskRunner> home_;
  base::WeakPtrFactory<DevNetSpeedDetect> weak_factory_{this};
};

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_NET_CHECKER_DEV_NET_SPEED_DETECT_H_
