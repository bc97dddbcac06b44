/*
 * Runs one download speed test as a task. The JSON parameters are parsed into a params object,
 * TakeParams copies them into the task, and Run hands them to a detector it creates, so TakeParams
 * has to come first. The detector's URL, progress and completion callbacks are posted back to the
 * sequence that called Run, where each rewrites the shared result object and reports it.
 * GetResultJson serialises whatever that object holds at the moment, so a report's message has to
 * be read before the next one replaces it.
 */
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_speed_detect_task.h"

#include "base/bind_post_task.h"
#include "base/json_reader.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "net/gurl.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"

namespace vespin_interface {

namespace {

// A missing key, a string or a fraction such as 1.5 reads as 0, so a malformed number does not
// fail the parse.
int32_t IntOr0(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  return static_cast<int32_t>(it->get<int64_t>());
}

}  // namespace

NetSpeedDetectParams::NetSpeedDetectParams(int32_t task_id)
    : VespinTaskParams(kVespinTaskSpeedTest, task_id) {}

int32_t NetSpeedDetectParams::ParsedJsonParams(const std::string& json) {
  // Empty text returns before the reader sees it, since the reader yields no value for it and the
  // parse would end as invalid JSON.
  if (json.empty()) return kVespinOk;
  std::optional<nlohmann::json> value =
      base::JSONReader::Read(json, base::JSON_PARSE_CHROMIUM_EXTENSIONS);
  if (!value || !value->is_object()) return kVespinInvalidJson;
  auto test = value->find("download_test");
  if (test == value->end() || !test->is_object()) return kVespinInvalidJson;
  limit_bytes = IntOr0(*test, "speed_test_limit_bytes");
  timeout_ms = IntOr0(*test, "speed_test_timeout");
  url = base::JsonString(*test, "speed_test_url");
  return kVespinOk;
}

VespinNetSpeedDetectTask::VespinNetSpeedDetectTask(int32_t task_id)
    : VespinTask(task_id, kVespinTaskSpeedTest, true) {}

VespinNetSpeedDetectTask::~VespinNetSpeedDetectTask() = default;

void VespinNetSpeedDetectTask::TakeParams(const VespinTaskParams& params) {
  // The cast is unchecked: the caller must pass the params type that belongs to this task.
  const auto& p = static_cast<const NetSpeedDetectParams&>(params);
  limit_bytes_ = p.limit_bytes;
  timeout_ms_ = p.timeout_ms;
  url_ = p.url;
}

int32_t VespinNetSpeedDetectTask::Run() {
  running_ = true;
  detector_ = std::make_unique<devtools::DevNetSpeedDetect>();
  // The weak pointer may be followed only on the sequence it is bound to, so every callback below
  // comes back here first. Run therefore needs a current task runner.
  auto here = base::SequencedTaskRunner::GetCurrentDefault();
  auto weak = weak_factory_.GetWeakPtr();
  detector_->SetSpeedTestCallbacks(
      base::BindPostTask(here,
                         base::OnceCallback<void(std::string)>(
                             base::BindOnce(&VespinNetSpeedDetectTask::OnUrl, weak)),
                         base::Location("DoTask")),
      base::BindPostTask(here,
                         base::OnceCallback<void(devtools::SpeedTestResult)>(
                             base::BindOnce(&VespinNetSpeedDetectTask::OnCompleted, weak)),
                         base::Location("DoTask")),
      base::RepeatingCallback<void(uint64_t, float, float)>(
          [here, weak](uint64_t seconds, float current, float average) {
            // The weak pointer is tested when the posted task runs, so progress still queued when
            // the task is destroyed is dropped.
            here->PostTask(base::Location("DoTask"),
                           base::BindOnce(&VespinNetSpeedDetectTask::OnProgress, weak, seconds,
                                          current, average));
          }));
  detector_->StartSpeedTest(url_, limit_bytes_, timeout_ms_);
  return 0;
}

std::string VespinNetSpeedDetectTask::GetResultJson() { return base::WriteJsonText(result_); }

void VespinNetSpeedDetectTask::Cancel() {
  // Before Run there is no detector and nothing happens. running_ stays as it is; OnCompleted is
  // what clears it.
  if (detector_) detector_->Cancel();
}

void VespinNetSpeedDetectTask::OnUrl(std::string url) {
  download_url_ = std::move(url);
  result_["DownloadTest"] = {{"DownloadUrl", download_url_}, {"taskid", task_id()}};
  LOG(INFO) << "speed test url obtain " << net::UrlForLog(download_url_);
  ReportProgress();
}

void VespinNetSpeedDetectTask::OnProgress(uint64_t seconds, float current, float average) {
  // A late progress report would overwrite the final result, which has "finished" and the error
  // codes.
  if (!running_) return;
  result_["DownloadTest"] = {{"DownloadUrl", download_url_},
                             {"TimeDelta", static_cast<double>(seconds)},
                             {"RealtimeSpeed", current},
                             {"AveSpeed", average},
                             {"taskid", task_id()}};
  ReportProgress();
}

void VespinNetSpeedDetectTask::OnCompleted(devtools::SpeedTestResult r) {
  // The whole object is replaced, so "RealtimeSpeed" from the last progress message disappears.
  // "IpInfo" becomes {} unless the detector supplied an object, which keeps its type the same for
  // readers.
  result_["DownloadTest"] = {{"DownloadUrl", download_url_},
                             {"TimeDelta", static_cast<double>(r.seconds)},
                             {"AveSpeed", r.average},
                             {"Receive", r.received},
                             {"Ip", r.ip},
                             {"IpInfo", r.ip_info.is_object() ? r.ip_info : nlohmann::json::object()},
                             {"taskid", task_id()},
                             {"finished", true},
                             {"net_error", r.net_error},
                             {"http_status_code", r.http_status}};
  // Cleared before the report, so a done callback that asks IsRunning gets false.
  running_ = false;
  ReportDone();
}

}  // namespace vespin_interface
