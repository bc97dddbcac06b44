/*
 * Turns a JSON payload into HTTP requests, runs them through the URL request layer and replies
 * with JSON results. Run drops the previous run, parses the payload and makes one
 * HttpRequestClient per request; each client gathers the layer's callbacks and hands over one
 * result through its completion callback. A single request is answered with an object, several
 * with one array once the last has finished. The clients of a run share the cancel flag that was
 * current when it began, and setting that flag silences their replies and stops transfers at their
 * next data.
 */
#include "plugins/net_detector/http_request_task/http_request_task.h"

#include <mutex>
#include <utility>

#include "base/bind.h"
#include "base/json_text.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/time.h"
#include "components/cronet/simple_url_request_manager.h"
#include "net/gurl.h"

namespace zel::plugin::http_client {

namespace {

std::string ResultText(const HttpRequestResult& result) { return base::WriteJsonText(nlohmann::json(result)); }

// An empty list means there is nothing to run, which Run reports as "param is empty". An object
// gives one request and an array one per element, so `[{...},7]` gives two; `3`, `null` and `[]`
// give none.
std::vector<HttpRequestInfo> ReadRequests(const std::string& payload) {
  nlohmann::json json = base::ParseJsonText(payload);
  std::vector<HttpRequestInfo> requests;
  if (json.is_discarded()) {
    LOG(ERROR) << "parse json failed";
    return requests;
  }
  if (json.is_object()) {
    requests.emplace_back();
    HttpRequestInfoFromJson(json, &requests.back());
  } else if (json.is_array()) {
    // A non-object element is a request with every default.
    for (const auto& element : json) {
      requests.emplace_back();
      HttpRequestInfoFromJson(element, &requests.back());
    }
  }
  return requests;
}

}  // namespace

HttpRequestClient::HttpRequestClient(CompletionCallback completion, ProgressCallback progress)
    : completion_(std::move(completion)), progress_(std::move(progress)) {}

HttpRequestClient::~HttpRequestClient() = default;

void HttpRequestClient::Start(const HttpRequestInfo& info) {
  // weak_from_this yields an empty pointer unless a shared_ptr already owns the client. The layer
  // and the timer below are handed this weak pointer, so neither keeps an abandoned client alive.
  self_ = weak_from_this();
  info_ = info;
  zel::SimpleUrlRequestParams params;
  params.url = net::GURL(info_.url);
  params.method = info_.method;
  // An explicit method wins: PUT with an empty body stays PUT, while a request without a method
  // becomes POST as soon as it has a body.
  if (params.method.empty()) params.method = info_.body.empty() ? "GET" : "POST";
  params.body = info_.body;
  params.headers.assign(info_.headers.begin(), info_.headers.end());
  params.allow_redirect = info_.option.allow_redirect;
  params.dedicated_context = !info_.option.reuse_connection;
  params.client = self_;
  // A total time of the caller's replaces the layer's deadline.
  params.own_timeout = info_.option.total_timeout != 0;
  int32_t id = zel::StartSimpleUrlRequest(params);
  // Id 0 means the layer took no request, so no callback will follow. The completion therefore
  // runs here, on the caller's thread and before Start returns.
  if (id == 0) {
    LOG(ERROR) << "start request failed";
    result_.error_code = HttpRequestTask::kStartFailed;
    completed_ = true;
    if (completion_) completion_(result_);
    return;
  }
  // Atomic because it is written on the caller's thread and read on the layer's.
  request_id_.store(id);
  if (info_.option.total_timeout == 0) return;
  // A stalled server must not hold the request for ever.
  zel::GetSimpleUrlRequestManager()->task_runner()->PostDelayedTask(
      FROM_HERE, base::BindOnce([weak = self_] {
        if (auto self = weak.lock()) self->OnTotalTimeout();
      }),
      base::Milliseconds(info_.option.total_timeout));
}

// Stored before the body is complete so that a request ended by OnTotalTimeout still reports its
// status and headers. OnCompleted overwrites both.
void HttpRequestClient::OnResponse(int32_t status_code, const zel::HeaderPairs& headers, const std::string&) {
  result_.status_code = static_cast<uint32_t>(status_code);
  result_.headers.assign(headers.begin(), headers.end());
}

void HttpRequestClient::OnReadData(const char*, uint32_t, int64_t received_bytes) {
  HttpRequestProgress progress;
  progress.download_total_bytes = received_bytes;
  // received_bytes is a running count and no expected size is known here, so total and current
  // carry the same number.
  progress.download_current_bytes = received_bytes;
  if (progress_ && !progress_(info_, progress)) {
    int32_t id = request_id_.load();
    // An id of 0 means Start has not stored it yet; the next data callback then tries again.
    if (id != 0) zel::DestroySimpleUrlRequest(id);
  }
}

void HttpRequestClient::OnCompleted(const zel::SimpleUrlRequestResult* completion) {
  // A completion that arrives after the total timeout has answered is dropped, which keeps it to
  // one reply per request.
  if (completed_ || !completion) return;
  if (completion->error_code != 0) {
    LOG(WARNING) << "request " << net::UrlForLog(info_.url) << " get error: " << completion->error_code << " "
                 << completion->quic_error << " " << completion->error_text;
  } else {
    LOG(INFO) << "request " << net::UrlForLog(info_.url) << " finished";
  }
  result_.error_code = completion->error_code;
  result_.status_code = static_cast<uint32_t>(completion->status_code);
  result_.body = completion->body;
  result_.headers.assign(completion->headers.begin(), completion->headers.end());
  result_.remote_ip = completion->remote_ip;
  result_.total_upload_bytes = completion->sent_bytes;
  result_.total_download_bytes = completion->received_bytes;
  Complete();
}

// Leaves result_.body empty, since the body is copied only in OnCompleted.
void HttpRequestClient::OnTotalTimeout() {
  if (completed_) return;
  LOG(WARNING) << "request " << net::UrlForLog(info_.url) << " get error: " << HttpRequestTask::kTimedOut << " 0 total timeout";
  int32_t id = request_id_.load();
  if (id != 0) zel::DestroySimpleUrlRequest(id);
  result_.error_code = HttpRequestTask::kTimedOut;
  Complete();
}

void HttpRequestClient::Complete() {
  completed_ = true;
  if (completion_) completion_(result_);
}

HttpRequestTask::HttpRequestTask() = default;

HttpRequestTask::~HttpRequestTask() {
  clients_.clear();
  // Lambdas that outlive the task hold this flag, and setting it keeps them from replying.
  cancel_.flag()->exchange(true);
}

bool HttpRequestTask::Init() {
  RegisterAction("run", &HttpRequestTask::Run);
  RegisterAction("cancel", &HttpRequestTask::Cancel);
  return true;
}

// Keeps the clients, unlike Abandon: a running transfer sees the old flag set at its next data and
// ends itself.
void HttpRequestTask::Uninit() { cancel_.CancelAndRenewFlag(); }

void HttpRequestTask::Abandon() {
  cancel_.CancelAndRenewFlag();
  clients_.clear();
}

std::shared_ptr<HttpRequestClient> HttpRequestTask::MakeClient(HttpRequestClient::CompletionCallback completion) {
  // Held weakly so that a pending request does not prolong the life of the plug-in context.
  std::weak_ptr<zel::PluginContext> context = GetContext();
  std::shared_ptr<std::atomic<bool>> flag = cancel_.flag();
  auto progress = [context, flag](const HttpRequestInfo& info, const HttpRequestProgress& record) {
    if (info.option.enable_progress) {
      if (auto c = context.lock()) c->FireEvent("progress", base::WriteJsonText(nlohmann::json(record)));
    }
    return !flag->load();
  };
  auto client = std::make_shared<HttpRequestClient>(std::move(completion), std::move(progress));
  clients_.push_back(client);
  return client;
}

void HttpRequestTask::Run(std::string payload, zel::ActionReplyCallback reply) {
  // Comes before parsing, so even a payload that is then refused ends the run before it. The flag
  // must be fetched after this call, because the call replaces it.
  Abandon();
  std::vector<HttpRequestInfo> requests = ReadRequests(payload);
  if (requests.empty()) {
    reply(false, "param is empty");
    return;
  }
  std::shared_ptr<std::atomic<bool>> flag = cancel_.flag();
  if (requests.size() == 1) {
    auto client = MakeClient([reply, flag](HttpRequestResult result) {
      if (!flag->load()) reply(true, ResultText(result));
    });
    client->Start(requests.front());
    return;
  }
  struct Batch {
    std::mutex mutex;
    std::vector<HttpRequestResult> results;
    size_t remaining = 0;
  };
  auto batch = std::make_shared<Batch>();
  batch->results.resize(requests.size());
  // The full count is set before any client starts, because a refused start completes at once.
  // With three requests of which two are refused it goes 3, 2, 1, and the reply waits for the
  // third.
  batch->remaining = requests.size();
  std::vector<std::shared_ptr<HttpRequestClient>> started;
  for (size_t i = 0; i < requests.size(); ++i) {
    started.push_back(MakeClient([reply, flag, batch, i](HttpRequestResult result) {
      std::lock_guard<std::mutex> lock(batch->mutex);
      batch->results[i] = std::move(result);
      // Completions may come from the caller's thread and the layer's, so the counter and the
      // results are touched only under the batch mutex.
      if (--batch->remaining != 0 || flag->load()) return;
      nlohmann::json list = nlohmann::json::array();
      for (const HttpRequestResult& r : batch->results) list.push_back(r);
      reply(true, base::WriteJsonText(list));
    }));
  }
  for (size_t i = 0; i < requests.size(); ++i) started[i]->Start(requests[i]);
}

// Succeeds with an empty text whether or not anything was running; the cancelled run itself gets
// no reply.
void HttpRequestTask::Cancel(std::string, zel::ActionReplyCallback reply) {
  Abandon();
  reply(true, std::string());
}

}  // namespace zel::plugin::http_client
