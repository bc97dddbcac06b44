/*
 * Runs one download as a speed test and hands over a single result with speed, status and the
 * server's IP information. Without a given URL it first asks the diagnosis service for one; the
 * request clients then post their events to the detector's home sequence, where chunks are counted
 * and sampled. Completion, byte limit, time-out and Cancel all lead to FinishSpeedTest, which may
 * look up the IP before ReportSpeedTestResult runs the completion callback. From then on
 * finishing_ keeps events that were already queued from changing the result. Callbacks have to be
 * set before the start.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_speed_detect.h"

#include <cmath>

#include "base/bind_post_task.h"
#include "base/json_reader.h"
#include "base/logging.h"
#include "base/rand_util.h"
#include "base/string_split.h"
#include "components/cronet/simple_url_request_manager.h"
#include "net/gurl.h"
#include "net/net_errors.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"

namespace devtools {

namespace {

// The URL of a domain-setting answer: {"code": 0, "data": {"domain_setting_info":
// {"download_resource_url": "..."}}}; empty for anything else.
std::string DownloadUrlFromBody(const std::string& body) {
  if (body.empty()) return {};
  std::optional<nlohmann::json> value =
      base::JSONReader::Read(body, base::JSON_PARSE_CHROMIUM_EXTENSIONS);
  if (!value || !value->is_object()) return {};
  auto code = value->find("code");
  // Each level is looked up with find and its type checked before it is read, because a JSON value
  // of another type would throw on get. A code of "0" as text or 0.0 is refused too.
  if (code == value->end() || !code->is_number_integer() || code->get<int64_t>() != 0) return {};
  auto data = value->find("data");
  if (data == value->end() || !data->is_object()) return {};
  auto info = data->find("domain_setting_info");
  if (info == data->end() || !info->is_object()) return {};
  auto url = info->find("download_resource_url");
  if (url == info->end() || !url->is_string()) return {};
  return url->get<std::string>();
}

// 3145728 bytes in 1500 ms are 3 MiB in 1.5 s, so 2.0. With 0 ms the division gives infinity, or
// NaN for 0 bytes, and both become 0, which callers rely on when no sample was taken.
float MiBPerSecond(uint64_t bytes, uint32_t ms) {
  float speed = static_cast<float>(bytes) / 1024.0f / 1024.0f / (static_cast<float>(ms) / 1000.0f);
  return std::isfinite(speed) ? speed : 0.0f;
}

}  // namespace

DownloadUrlClient::DownloadUrlClient(base::WeakPtr<DevNetSpeedDetect> detector,
                                     scoped_refptr<base::SequencedTaskRunner> home)
    : detector_(std::move(detector)), home_(std::move(home)) {}

void DownloadUrlClient::OnResponse(int32_t status_code, const zel::HeaderPairs&, const std::string&) {
  LOG(INFO) << "get download url response " << status_code;
}

// Body and error go into the task as values, so the result pointer is not used on the other
// sequence. The weak pointer is resolved when the task runs on home_; if the detector is gone by
// then, the task does nothing.
void DownloadUrlClient::OnCompleted(const zel::SimpleUrlRequestResult* result) {
  home_->PostTask(base::Location("OnGetUrlCompleted"),
                  base::BindOnce(&DevNetSpeedDetect::OnGetUrlCompleted, detector_, result->body,
                                 result->error_code));
}

DownloadClient::DownloadClient(base::WeakPtr<DevNetSpeedDetect> detector,
                               scoped_refptr<base::SequencedTaskRunner> home)
    : detector_(std::move(detector)), home_(std::move(home)) {}

void DownloadClient::OnResponse(int32_t, const zel::HeaderPairs&, const std::string& info) {
  home_->PostTask(base::Location("OnDownloadResponse"),
                  base::BindOnce(&DevNetSpeedDetect::OnDownloadResponse, detector_, info));
}

// Just the length is passed on, as the data itself is not needed. Tasks on one sequence run in the
// order they were posted, so chunks are counted before a completion posted after them.
void DownloadClient::OnReadData(const char*, uint32_t length, int64_t) {
  home_->PostTask(base::Location("OnDownloadProgress"),
                  base::BindOnce(&DevNetSpeedDetect::OnDownloadProgress, detector_, length));
}

void DownloadClient::OnCompleted(const zel::SimpleUrlRequestResult* result) {
  LOG(INFO) << "download package completed " << result->error_code
            << " status_code: " << result->status_code;
  home_->PostTask(base::Location("OnDownloadCompleted"),
                  base::BindOnce(&DevNetSpeedDetect::OnDownloadCompleted, detector_,
                                 result->error_code, result->status_code, result->remote_ip));
}

// The sequence current at construction becomes the one that all client events are posted to, so
// the object has to be made, used and destroyed there.
DevNetSpeedDetect::DevNetSpeedDetect() : home_(base::SequencedTaskRunner::GetCurrentDefault()) {}

// An id of 0 means that no request is under way. Events still queued are dropped through the weak
// pointers.
DevNetSpeedDetect::~DevNetSpeedDetect() {
  if (url_request_id_ != 0) zel::DestroySimpleUrlRequest(url_request_id_);
  if (request_id_ != 0) zel::DestroySimpleUrlRequest(request_id_);
}

void DevNetSpeedDetect::SetSpeedTestCallbacks(UrlCallback url_callback,
                                              CompletionCallback completion_callback,
                                              ProgressCallback progress_callback) {
  url_callback_ = std::move(url_callback);
  completion_callback_ = std::move(completion_callback);
  progress_callback_ = std::move(progress_callback);
}

// Counters, finishing_ and the one-shot callbacks are not reset here, so an object serves one
// test. A limit of 0 means no byte limit, and a time-out of 0 selects kDefaultTimeoutMs.
void DevNetSpeedDetect::StartSpeedTest(const std::string& url, int32_t limit_bytes,
                                       int32_t timeout_ms) {
  limit_bytes_ = limit_bytes;
  timeout_ms_ = timeout_ms;
  cancelled_ = false;
  if (!url.empty()) {
    download_url_ = url;
    DoSpeedTest();
  } else {
    GetDownloadUrl();
  }
}

void DevNetSpeedDetect::GetDownloadUrl() {
  url_client_ = std::make_shared<DownloadUrlClient>(weak_factory_.GetWeakPtr(), home_);
  zel::SimpleUrlRequestParams params;
  params.url =
      net::GURL(vespin_interface::GetIpInfoBaseUrl() + "/api/net_diagnosis/domain_setting");
  params.client = url_client_;
  // The same timestamp and nonce strings must go into the headers and into the signature, or the
  // service could not recompute it.
  const std::string timestamp = std::to_string(base::Time::Now().InMillisecondsSinceUnixEpoch());
  const std::string nonce = std::to_string(base::RandInt(0, 32767));
  params.headers.emplace_back("timestamp", timestamp);
  params.headers.emplace_back("nonce", nonce);
  params.headers.emplace_back(
      "sign", IpInfoSign(timestamp, nonce, vespin_interface::VespinSettings::Get().access_key()));
  url_request_id_ = zel::StartSimpleUrlRequest(params);
  LOG(INFO) << "do get url id " << url_request_id_;
  if (url_request_id_ == 0) {
    // Nothing will answer: end with the empty result.
    home_->PostTask(base::Location("GetDownloadUrl"),
                    base::BindOnce(&DevNetSpeedDetect::OnGetUrlCompleted,
                                   weak_factory_.GetWeakPtr(), std::string(), net::ERR_FAILED));
  }
}

void DevNetSpeedDetect::OnGetUrlCompleted(std::string body, int32_t error) {
  // The request is released before anything else, even when the test was already ended, and the
  // zeroed id keeps Cancel and the destructor from releasing it again.
  if (url_request_id_ != 0) zel::DestroySimpleUrlRequest(url_request_id_);
  url_request_id_ = 0;
  if (finishing_) return;
  std::string url = DownloadUrlFromBody(body);
  if (!url.empty()) download_url_ = url;
  // The address may carry a signature in its query, so it is logged through UrlForLog and not as
  // it is.
  LOG(INFO) << "download_url_ " << net::UrlForLog(download_url_);
  if (!download_url_.empty()) {
    DoSpeedTest();
  } else {
    // Without an address there is no test: the service's failure is its reason.
    net_error_ = error != 0 ? error : net::ERR_INVALID_RESPONSE;
    FinishSpeedTest();
  }
}

void DevNetSpeedDetect::DoSpeedTest() {
  if (download_url_.empty()) return;
  // The address is announced before the download starts, so it comes ahead of any progress. Being
  // a one-shot callback, it runs at most once.
  if (url_callback_) std::move(url_callback_).Run(download_url_);
  download_client_ = std::make_shared<DownloadClient>(weak_factory_.GetWeakPtr(), home_);
  zel::SimpleUrlRequestParams params;
  params.url = net::GURL(download_url_);
  params.client = download_client_;
  params.receive_speed_limit = kReceiveSpeedLimit;
  params.use_shared_proxy = true;
  // Counted, not kept.
  params.keep_body = false;
  // Ended by the test's own time-out below.
  params.own_timeout = true;
  request_id_ = zel::StartSimpleUrlRequest(params);
  LOG(INFO) << "start download " << request_id_;
  // Both clocks start together, so the first sample also includes the time spent on connecting.
  start_time_ = last_sample_time_ = base::Time::Now();
  // The timer covers the download alone; the request for the address comes before it.
  timeout_timer_.Start(FROM_HERE,
                       base::Milliseconds(timeout_ms_ != 0 ? timeout_ms_ : kDefaultTimeoutMs),
                       base::BindOnce(&DevNetSpeedDetect::OnSpeedTestTimeout,
                                      weak_factory_.GetWeakPtr()));
  // No completion will arrive for a request that did not start, so the test is ended here, which
  // also stops the timer just started.
  if (request_id_ == 0) FinishSpeedTest();
}

void DevNetSpeedDetect::OnDownloadResponse(std::string info) {
  if (finishing_) return;
  std::vector<std::string> parts =
      base::SplitString(info, "#", base::TRIM_WHITESPACE, base::SPLIT_WANT_NONEMPTY);
  // The address is the second of exactly two parts around "#"; with any other form the address
  // known so far stays.
  if (parts.size() == 2) download_ip_ = parts[1];
  LOG(INFO) << "download_ip_ " << download_ip_;
}

void DevNetSpeedDetect::OnDownloadProgress(uint32_t length) {
  if (finishing_) return;
  UpdateSpeed(length);
  // The comparison is strict: with a limit of 1048576, exactly that many bytes let the download go
  // on and the next chunk ends it. The chunk that crosses the limit is counted in full.
  if (limit_bytes_ != 0 && received_bytes_ > static_cast<uint32_t>(limit_bytes_)) {
    StopDownload();
    FinishSpeedTest();
  }
}

void DevNetSpeedDetect::OnDownloadCompleted(int32_t error, int32_t status, std::string remote_ip) {
  if (request_id_ != 0) zel::DestroySimpleUrlRequest(request_id_);
  request_id_ = 0;
  if (finishing_) return;
  // The address from the completion replaces the one from the response. Downloads stopped by
  // limit, time-out or Cancel do not get here, so they keep the earlier address and a status of 0.
  download_ip_ = remote_ip;
  net_error_ = error;
  http_status_ = status;
  FinishSpeedTest();
}

// Adds each chunk, but takes a sample only when at least 1000 ms have passed since the last one.
// With chunks at 400, 900 and 1250 ms the first sample falls at 1250 ms; if 2621440 bytes have
// come by then, the average is 2.5 / 1.25 = 2.0 MiB/s and the callback is told 1 second.
void DevNetSpeedDetect::UpdateSpeed(uint64_t bytes) {
  received_bytes_ += bytes;
  bytes_since_sample_ += bytes;
  const base::Time now = base::Time::Now();
  const int64_t dt = (now - last_sample_time_).InMilliseconds();
  if (dt < 1000) return;
  elapsed_ms_ = static_cast<uint32_t>((now - start_time_).InMilliseconds());
  // Bytes and time are saved as a pair, so the final average does not mix later bytes with an
  // earlier time.
  sampled_bytes_ = received_bytes_;
  average_ = MiBPerSecond(sampled_bytes_, elapsed_ms_);
  const float current = MiBPerSecond(bytes_since_sample_, static_cast<uint32_t>(dt));
  LOG(INFO) << "current speed " << current << ", ave speed " << average_;
  last_sample_time_ = now;
  bytes_since_sample_ = 0;
  if (progress_callback_) progress_callback_.Run(elapsed_ms_ / 1000, current, average_);
}

void DevNetSpeedDetect::OnSpeedTestTimeout() {
  LOG(INFO) << "speed test timeout " << request_id_;
  // Set before finishing, as FinishSpeedTest picks the time-out error by it when nothing was
  // received.
  timed_out_ = true;
  StopDownload();
  FinishSpeedTest();
}

void DevNetSpeedDetect::StopDownload() {
  if (request_id_ != 0) zel::DestroySimpleUrlRequest(request_id_);
  request_id_ = 0;
}

// Ends the measuring and either reports at once or starts the IP lookup, which reports when it is
// done. A status above 204, such as 404, is left without a net error since it already tells the
// reason; a status of 0 or 200 with no bytes gets one.
void DevNetSpeedDetect::FinishSpeedTest() {
  LOG(INFO) << "speed test all done ";
  finishing_ = true;
  timeout_timer_.Stop();
  // The bytes of the time measured: up to the last sample; none yet gives 0.
  average_ = MiBPerSecond(sampled_bytes_, elapsed_ms_);
  // A download that received nothing measured nothing: it failed, and says why.
  if (!cancelled_ && received_bytes_ == 0 && net_error_ == 0 && http_status_ <= 204) {
    net_error_ = timed_out_ ? net::ERR_TIMED_OUT : net::ERR_EMPTY_RESPONSE;
  }
  if (download_ip_.empty() || cancelled_) {
    ReportSpeedTestResult();
    return;
  }
  // A lookup already started will report by itself, so a second one is not begun.
  if (ip_info_executor_ || ip_info_task_) {
    LOG(INFO) << "waiting for pre task";
    return;
  }
  ip_info_executor_ = std::make_unique<DevNetDetectTaskExecutor>();
  ip_info_task_ = std::make_unique<DevGetIpInfoTask>();
  ip_info_task_->SetParams({download_ip_});
  ip_info_executor_->DoDetectTaskOnSingleThread(
      ip_info_task_.get(), kIpInfoTimeoutMs,
      base::BindOnce(&DevNetSpeedDetect::OnDownloadIpInfo, weak_factory_.GetWeakPtr()));
}

void DevNetSpeedDetect::OnDownloadIpInfo(int32_t code, DevNetDetectTask* task) {
  // The code is only logged: after a failed lookup the test is still reported, with whatever
  // information the task holds. Text that is not a JSON object leaves ip_info_ unchanged, and of
  // several objects the last one stays.
  for (const auto& [ip, text] : static_cast<DevGetIpInfoTask*>(task)->GetResult()->infos) {
    std::optional<nlohmann::json> value = base::JSONReader::Read(text);
    if (value && value->is_object()) ip_info_ = *value;
  }
  LOG(INFO) << "get ip info " << code;
  ReportSpeedTestResult();
}

void DevNetSpeedDetect::ReportSpeedTestResult() {
  // The callback is used up by the first report, so a later call ends here. Integer division cuts
  // to whole units: 3900 ms become 3 seconds, and 1.5 MiB become 1.
  if (!completion_callback_) return;
  SpeedTestResult result;
  result.average = average_;
  result.seconds = static_cast<float>(elapsed_ms_ / 1000);
  result.net_error = net_error_;
  result.http_status = http_status_;
  result.received = static_cast<int32_t>(received_bytes_ / 1024 / 1024);
  result.ip = download_ip_;
  result.ip_info = ip_info_;
  std::move(completion_callback_).Run(std::move(result));
}

void DevNetSpeedDetect::Cancel() {
  // Set first, because FinishSpeedTest then skips the IP lookup and adds no error for missing
  // bytes. If the result has already been delivered, nothing else happens.
  cancelled_ = true;
  if (!completion_callback_) return;
  if (url_request_id_ != 0) zel::DestroySimpleUrlRequest(url_request_id_);
  url_request_id_ = 0;
  StopDownload();
  // An IP-information lookup under way is dropped with its answer.
  ip_info_executor_.reset();
  ip_info_task_.reset();
  FinishSpeedTest();
}

}  // namespace devtools
