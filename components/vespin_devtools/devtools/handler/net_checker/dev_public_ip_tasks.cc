/*
 * Finds the machine's public addresses through two asynchronous tasks built on simple URL
 * requests. The resolver task fetches a page, takes the URL of a second page from it, reads the
 * resolver's address there and then looks up that address's information. The client-IP task asks
 * its hosts in parallel, retries empty answers and gathers the distinct addresses. Replies are
 * posted back to the sequence that started the request and bound to a weak pointer, so a late one
 * finds no task and is dropped. Both tasks must therefore be run and destroyed on that sequence.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_public_ip_tasks.h"

#include <regex>

#include "base/bind_post_task.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "components/cronet/simple_url_request_manager.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"
#include "net/gurl.h"
#include "net/ip_address.h"

namespace devtools {

namespace {

constexpr int32_t kIpInfoTimeoutMs = 3000;

}  // namespace

// For "<i src='ab'>", "src=" is at 3, so start is 8, just past the opening quote; the closing
// quote is at 10 and the result is "ab".
std::string FindDnsCheckPageUrl(const std::string& body) {
  size_t i = body.find("src=");
  if (i == std::string::npos) {
    LOG(INFO) << "no find src=";
    return {};
  }
  size_t start = i + 5;
  // A body that ends right after "src=" puts start one past size().
  if (start > body.size()) return {};
  size_t end = body.find('\'', start);
  if (end == std::string::npos) return {};
  return body.substr(start, end - start);
}

std::string FindDnsEgressIp(const std::string& body) {
  // Static, so the pattern is compiled once, on the first call.
  static const std::regex kIpv4(R"(\b(?:[0-9]{1,3}\.){3}[0-9]{1,3}\b)", std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_search(body, match, kIpv4)) return {};
  // The suffix needs a named copy: match keeps iterators into the string it searched, so that
  // string must live until match.str() has copied the text out.
  std::string rest = match.suffix().str();
  if (!std::regex_search(rest, match, kIpv4)) return {};
  return match.str();
}

std::string ClientIpFromBody(const std::string& body) {
  nlohmann::json value = base::ParseJsonText(body);
  if (value.is_object()) {
    auto cip = value.find("cip");
    if (cip != value.end() && cip->is_string()) return cip->get<std::string>();
    // An object without a string "cip" ends here; its text is not tried as an address.
    return {};
  }
  // The whole body must parse, so even a trailing newline makes the answer empty.
  if (net::IPAddress::FromString(body)) return body;
  return {};
}

DnsExportRequestClient::DnsExportRequestClient(Reply reply) : reply_(std::move(reply)) {}

void DnsExportRequestClient::OnCompleted(const zel::SimpleUrlRequestResult* result) {
  // The body is passed on whatever the status code was. Moving reply_ out leaves it null, so a
  // second completion would do nothing.
  if (reply_) std::move(reply_).Run(result->body);
}

DevGetDNSExportIPTask::DevGetDNSExportIPTask() : DevNetDetectTask(kDetectDnsEgressIp) {}

DevGetDNSExportIPTask::~DevGetDNSExportIPTask() {
  // Ids above 0 belong to started requests; 0 means there is none to destroy.
  if (request_id_ > 0) zel::DestroySimpleUrlRequest(request_id_);
}

bool DevGetDNSExportIPTask::Execute(DevDetectDoneCallback done) {
  done_ = std::move(done);
  if (vespin_interface::IsOsprelEnv()) {
    LOG(INFO) << "no impl for osprel env";
    // Here done runs before Execute returns, so the caller must be ready for it by then.
    std::move(done_).Run(0);
    return true;
  }
  if (stage_ == 1) {
    DoGetRealUrlStage();
  } else {
    DoGetIpDataStage();
  }
  return true;
}

void DevGetDNSExportIPTask::DoGetRealUrlStage() {
  StartRequest("https://" + vespin_interface::GetDnsCheckHost() + "/", 1);
}

void DevGetDNSExportIPTask::DoGetIpDataStage() { StartRequest(get_ip_data_url_, 2); }

void DevGetDNSExportIPTask::StartRequest(const std::string& url, int32_t stage) {
  // The task holds one request at a time; starting another drops the one before.
  if (request_id_ > 0) zel::DestroySimpleUrlRequest(request_id_);
  auto runner = base::SequencedTaskRunner::GetCurrentDefault();
  // The stage is bound into the reply, which is how OnRequestDone knows which page the body
  // belongs to.
  client_ = std::make_shared<DnsExportRequestClient>(base::BindPostTask(
      runner,
      base::OnceCallback<void(std::string)>(base::BindOnce(
          &DevGetDNSExportIPTask::OnRequestDone, weak_factory_.GetWeakPtr(), stage)),
      base::Location("DevGetDNSExportIPTask::StartRequest")));
  zel::SimpleUrlRequestParams params;
  params.url = net::GURL(url);
  params.dedicated_context = false;
  params.client = client_;
  request_id_ = zel::StartSimpleUrlRequest(params);
  // Posted and not called directly, so that done cannot run while Execute is still on the stack.
  if (request_id_ == 0) {
    // Nothing will complete; count it as an empty answer.
    runner->PostTask(FROM_HERE, base::BindOnce(&DevGetDNSExportIPTask::OnRequestDone,
                                               weak_factory_.GetWeakPtr(), stage, std::string()));
  }
}

void DevGetDNSExportIPTask::OnRequestDone(int32_t stage, std::string body) {
  LOG(INFO) << "DevGetDNSExportIPTask OnRequestDone " << stage << ", " << body.size();
  if (request_id_ > 0) zel::DestroySimpleUrlRequest(request_id_);
  // Cleared so that neither StartRequest nor the destructor destroys the same request again.
  request_id_ = 0;
  if (stage == 1) {
    if (!body.empty()) {
      get_ip_data_url_ = FindDnsCheckPageUrl(body);
      if (!get_ip_data_url_.empty()) LOG(INFO) << "get_ip_data_url_ " << net::UrlForLog(get_ip_data_url_);
    }
    // Without a URL for the second page there is no address either, and Finish reports -1.
    if (!get_ip_data_url_.empty()) {
      DoGetIpDataStage();
      return;
    }
    Finish();
    return;
  }
  result_.ip = FindDnsEgressIp(body);
  LOG(INFO) << "ip_string " << result_.ip;
  if (result_.ip.empty()) {
    Finish();
    return;
  }
  // The executor gets a raw pointer to the task, so both are kept as members. The executor is
  // declared after the task and is thus destroyed before it.
  ip_info_executor_ = std::make_unique<DevNetDetectTaskExecutor>();
  ip_info_task_ = std::make_unique<DevGetIpInfoTask>();
  ip_info_task_->SetParams({result_.ip});
  ip_info_executor_->DoDetectTaskOnSingleThread(
      ip_info_task_.get(), kIpInfoTimeoutMs,
      base::BindOnce(&DevGetDNSExportIPTask::OnIpInfoDone, weak_factory_.GetWeakPtr()));
}

void DevGetDNSExportIPTask::OnIpInfoDone(int32_t code, DevNetDetectTask*) {
  const IpInfoResult& infos = *ip_info_task_->GetResult();
  // One address was asked for, so the first entry is the one that matters. A failed or timed-out
  // lookup only leaves ip_info empty: the outcome still depends on ip alone.
  if (!infos.infos.empty()) {
    result_.ip_info = infos.infos.front().second;
    LOG(INFO) << "get ip info " << code << ", ipinfo " << result_.ip_info;
  }
  Finish();
}

void DevGetDNSExportIPTask::Finish() {
  if (done_) std::move(done_).Run(result_.ip.empty() ? -1 : 0);
}

CipRequestCallback::CipRequestCallback(Reply reply) : complete_callback_(std::move(reply)) {
  // A null callback ends the process here, at construction, and not later when the answer comes.
  CHECK(complete_callback_);
}

void CipRequestCallback::OnCompleted(const zel::SimpleUrlRequestResult* result) {
  LOG(INFO) << "CipRequestCallback::OnCompleted requestid: " << result->request_id
            << " status_code: " << result->status_code << " data: " << result->body.size();
  if (complete_callback_) {
    std::move(complete_callback_).Run(result->request_id, ClientIpFromBody(result->body));
  }
}

DevCipEnvDetectTask::DevCipEnvDetectTask() : DevNetDetectTask(kDetectClientIp) {}

DevCipEnvDetectTask::~DevCipEnvDetectTask() {
  for (const auto& [id, pending] : requests_) {
    // Negative keys stand for requests that never started, so there is nothing to destroy for
    // them.
    if (id > 0) zel::DestroySimpleUrlRequest(id);
  }
}

bool DevCipEnvDetectTask::Execute(DevDetectDoneCallback done) {
  done_ = std::move(done);
  std::vector<std::string> hosts = vespin_interface::GetClientIpProbeTargetList();
  // The order of the list matters: the Osprel environment keeps only its first host.
  if (vespin_interface::IsOsprelEnv() && hosts.size() > 1) hosts.resize(1);
  if (hosts.empty()) {
    // Without the settings there is nothing to ask.
    std::move(done_).Run(0);
    return true;
  }
  // Answers arrive as posted tasks, so none is handled before this loop has entered every host in
  // requests_. Otherwise a quick first answer could empty the map and report too early.
  for (const std::string& host : hosts) DoCipDetect(host, 0);
  return true;
}

void DevCipEnvDetectTask::DoCipDetect(const std::string& host, int32_t retry) {
  // The host text may carry a port, path and query; it is used as it stands after the scheme.
  const std::string url = "https://" + host;
  auto runner = base::SequencedTaskRunner::GetCurrentDefault();
  auto client = std::make_shared<CipRequestCallback>(base::BindPostTask(
      runner,
      base::OnceCallback<void(int32_t, std::string)>(base::BindOnce(
          &DevCipEnvDetectTask::OnRequestCompleted, weak_factory_.GetWeakPtr(), retry)),
      base::Location("DevCipEnvDetectTask::DoCipDetect")));
  zel::SimpleUrlRequestParams params;
  params.url = net::GURL(url);
  params.use_shared_proxy = true;
  params.client = client;
  LOG(INFO) << "do url request " << net::UrlForLog(url);
  int32_t request_id = zel::StartSimpleUrlRequest(params);
  if (request_id == 0) {
    // Not started: nothing will complete, so it answers empty at once.
    request_id = --unstarted_key_;
    runner->PostTask(FROM_HERE, base::BindOnce(&DevCipEnvDetectTask::OnRequestCompleted,
                                               weak_factory_.GetWeakPtr(), retry, request_id,
                                               std::string()));
  }
  // The entry is in place before the answer can be handled, because even the empty answer above is
  // only posted.
  requests_[request_id] = {host, std::move(client)};
  LOG(INFO) << "request_id: " << request_id << " host: " << net::UrlForLog(host);
}

void DevCipEnvDetectTask::OnRequestCompleted(int32_t retry, int32_t request_id, std::string ip) {
  LOG(INFO) << "OnRequestCompleted result: " << ip << " request_id: " << request_id
            << " retry_times: " << retry;
  auto it = requests_.find(request_id);
  // An id that is no longer listed has been dealt with already.
  if (it == requests_.end()) return;
  if (!ip.empty()) {
    // Two hosts often report the same address, and a linear search keeps the order in which they
    // were found.
    if (std::find(result_.ips.begin(), result_.ips.end(), ip) == result_.ips.end()) {
      result_.ips.push_back(ip);
    }
  } else if (retry < 2) {
    // Copied out because DoCipDetect inserts into requests_, which may rehash the map and
    // invalidate the iterator; it is looked up again below for the same reason.
    std::string host = it->second.host;
    // The new try is entered before the old entry is erased, so requests_ cannot look empty
    // between the two.
    DoCipDetect(host, retry + 1);
    if (request_id > 0) zel::DestroySimpleUrlRequest(request_id);
    it = requests_.find(request_id);
  }
  if (it != requests_.end()) requests_.erase(it);
  // The last host to settle ends the task. The code is 0 even when no address was found, so
  // callers must look at ips.
  if (requests_.empty() && done_) std::move(done_).Run(0);
}

}  // namespace devtools
