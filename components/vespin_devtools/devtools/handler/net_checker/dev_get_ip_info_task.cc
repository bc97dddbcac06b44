/*
 * Asks a service about a list of addresses in one signed GET and keeps the answer per address.
 * SetParams must come before Execute, since it seeds the result and builds the list text that goes
 * into the URL. The request's client reduces the response to one JSON object and posts it back to
 * the starting sequence, where OnRequestCompleted stores the usable entries, releases the request
 * and answers. A response that cannot be used becomes an empty object, so the probe still ends and
 * the addresses keep their empty texts.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_get_ip_info_task.h"

#include "base/bind_post_task.h"
#include "base/json_reader.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/md5.h"
#include "base/rand_util.h"
#include "base/time.h"
#include "components/cronet/simple_url_request_manager.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"

namespace devtools {

namespace {

// An object whose "code" is the integer 0.
bool HasCodeZero(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  auto code = value.find("code");
  // The type test comes before get, which would throw on a text. The number 0 passes, while "0"
  // and 0.0 do not.
  return code != value.end() && code->is_number_integer() && code->get<int64_t>() == 0;
}

}  // namespace

std::string* IpInfoResult::Find(const std::string& ip) {
  for (auto& [key, text] : infos) {
    if (key == ip) return &text;
  }
  return nullptr;
}

// An unknown address gets an empty entry at the end, much as in a map. The entries live in a
// vector, so a returned reference may dangle once another address is added.
std::string& IpInfoResult::operator[](const std::string& ip) {
  if (std::string* text = Find(ip)) return *text;
  infos.emplace_back(ip, std::string());
  return infos.back().second;
}

std::string IpInfoSign(const std::string& timestamp, const std::string& nonce,
                       const std::string& access_key) {
  return base::MD5String(timestamp + " " + nonce + " " + access_key);
}

IpInfoRequestCallback::IpInfoRequestCallback(Reply reply) : reply_(std::move(reply)) {
  CHECK(reply_);
}

void IpInfoRequestCallback::OnCompleted(const zel::SimpleUrlRequestResult* result) {
  // This stays an empty object when the body does not parse, its code is not 0, or data or ip_info
  // is missing or no object. The reply runs in those cases too, because the task waits for it to
  // finish.
  nlohmann::json info = nlohmann::json::object();
  std::optional<nlohmann::json> body =
      base::JSONReader::Read(result->body, base::JSON_PARSE_CHROMIUM_EXTENSIONS);
  if (body && HasCodeZero(*body)) {
    auto data = body->find("data");
    if (data != body->end() && data->is_object()) {
      auto ip_info = data->find("ip_info");
      if (ip_info != data->end() && ip_info->is_object()) info = *ip_info;
    }
  }
  if (reply_) std::move(reply_).Run(result->request_id, std::move(info));
}

DevGetIpInfoTask::DevGetIpInfoTask()
    : DevNetDetectTask(kDetectIpInfo),
      access_key_(vespin_interface::VespinSettings::Get().access_key()) {}

DevGetIpInfoTask::~DevGetIpInfoTask() {
  // An id other than 0 means that a request is still open, and it must not outlive the task.
  if (last_request_id_ != 0) zel::DestroySimpleUrlRequest(last_request_id_);
}

void DevGetIpInfoTask::SetParams(const std::vector<std::string>& ips) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& ip : ips) {
    // Naming the address here creates its entry, so one the service leaves out still appears, with
    // an empty text. For the input a, b, a the result holds a and b, while the list text names a
    // twice.
    result_[ip].clear();
    list.push_back(ip);
  }
  ip_list_text_ = base::WriteJsonText(list);
}

bool DevGetIpInfoTask::Execute(DevDetectDoneCallback done) {
  if (access_key_.empty()) {
    LOG(INFO) << "request key is empty";
    // On this path done runs before Execute returns, so a caller must be ready for an answer from
    // inside the call.
    std::move(done).Run(-1);
    return true;
  }
  done_ = std::move(done);
  PrepareAndStart();
  return true;
}

void DevGetIpInfoTask::PrepareAndStart() {
  zel::SimpleUrlRequestParams params;
  params.url = net::GURL(vespin_interface::GetIpInfoBaseUrl() +
                         "/api/net_diagnosis/ip?ipList=" + ip_list_text_);
  // The reply is posted to the current sequence, where the weak pointer may be used. It therefore
  // cannot run before this method has returned, and pending_ is filled by then.
  auto reply = base::BindPostTask(
      base::SequencedTaskRunner::GetCurrentDefault(),
      base::OnceCallback<void(int32_t, nlohmann::json)>(
          base::BindOnce(&DevGetIpInfoTask::OnRequestCompleted, weak_factory_.GetWeakPtr())),
      base::Location("PrepareAndStart"));
  auto client = std::make_shared<IpInfoRequestCallback>(std::move(reply));
  params.dedicated_context = false;
  params.use_shared_proxy = true;
  params.client = client;

  // Timestamp and nonce are made once and used both in the headers and in the signature, which has
  // to cover the very values that are sent.
  const std::string timestamp = std::to_string(base::Time::Now().InMillisecondsSinceUnixEpoch());
  const std::string nonce = std::to_string(base::RandInt(0, 2147483647));
  params.headers.emplace_back("timestamp", timestamp);
  params.headers.emplace_back("nonce", nonce);
  params.headers.emplace_back("sign", IpInfoSign(timestamp, nonce, access_key_));

  int32_t request_id = zel::StartSimpleUrlRequest(params);
  last_request_id_ = request_id;
  if (request_id == 0) {
    // Nothing will complete: end with what is known so far.
    LOG(ERROR) << "ip info request not started " << ip_list_text_;
    if (pending_.empty() && done_) std::move(done_).Run(result_.code);
    return;
  }
  pending_[request_id] = std::move(client);
}

void DevGetIpInfoTask::OnRequestCompleted(int32_t request_id, nlohmann::json info) {
  LOG(INFO) << "OnRequestCompleted " << ip_list_text_ << ", size " << info.size();
  for (auto& [ip, value] : info.items()) {
    // An entry without its own code 0 is skipped and leaves the stored text as it was. An address
    // that was not asked for would be added at the end.
    if (HasCodeZero(value)) result_[ip] = base::WriteJsonText(value);
  }
  zel::DestroySimpleUrlRequest(request_id);
  // With the id cleared, the destructor does not destroy the same request a second time.
  if (request_id == last_request_id_) last_request_id_ = 0;
  pending_.erase(request_id);
  if (pending_.empty() && done_) std::move(done_).Run(result_.code);
}

}  // namespace devtools
