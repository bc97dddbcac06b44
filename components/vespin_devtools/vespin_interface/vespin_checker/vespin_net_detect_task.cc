/*
 * Runs a single network probe, chosen by the sub type, and turns its outcome into JSON: a DNS
 * lookup, a connect to given addresses, an HTTPS request or an IP information query. Parsed
 * parameters are copied in by TakeParams, Run arms a deadline and starts the probe, and the
 * probe's callback copies its findings into the members that GetResultJson reads. A finished
 * probe, Cancel and the deadline all meet in End; the first to get there decides the result, and
 * later ones have no effect. TakeParams must come before Run, which picks the probe from the
 * stored sub type.
 */
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_detect_task.h"

#include <cerrno>
#include <cstdlib>

#include "base/bind_post_task.h"
#include "base/json_reader.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/string_split.h"
#include "base/string_util.h"
#include "base/thread_pool.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_connect_detect_task.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"

namespace vespin_interface {

NetDetectParams::NetDetectParams(int32_t task_id) : VespinTaskParams(kVespinTaskNetDetect, task_id) {}

int32_t NetDetectParams::ParsedJsonParams(const std::string& json) {
  LOG(INFO) << "vespin_interface::NetDetectParams::ParsedJsonParams" << " hosts: " << json;
  std::optional<nlohmann::json> value =
      base::JSONReader::Read(json, base::JSON_PARSE_CHROMIUM_EXTENSIONS);
  if (!value || !value->is_object()) return kVespinInvalidJson;
  auto type = value->find("net_detect_task_type");
  // Only text that is not a JSON object is refused. A type that is missing or no integer, such as
  // the text "2", becomes 0 and parsing still succeeds.
  net_detect_task_type = type != value->end() && type->is_number_integer()
                             ? static_cast<int32_t>(type->get<int64_t>())
                             : 0;
  domain = base::JsonString(*value, "domain");
  auto list = value->find("ips");
  if (list != value->end() && list->is_array()) {
    for (const nlohmann::json& ip : *list) {
      // Entries that are no texts are dropped without an error, so ips can be shorter than the
      // list given.
      if (ip.is_string()) ips.push_back(ip.get<std::string>());
    }
  }
  return kVespinOk;
}

net::IPEndPoint ParseIPv4Endpoint(const std::string& text) {
  std::vector<std::string> parts;
  for (const std::string& part : base::SplitString(text, ".", base::TRIM_WHITESPACE,
                                                   base::SPLIT_WANT_NONEMPTY)) {
    parts.push_back(part);
  }
  if (parts.size() != 4) {
    LOG(ERROR) << "parse ip string size error " << parts.size();
    return {};
  }
  uint8_t octets[4];
  for (size_t i = 0; i < 4; ++i) {
    const char* start = parts[i].c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // reject a good octet. A part without digits shows as end == start.
    errno = 0;
    long long value = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return {};
    // An octet out of range names no address; wrapping it would test
    // another host.
    if (value < 0 || value > 255) {
      LOG(ERROR) << "ip part out of range " << parts[i];
      return {};
    }
    octets[i] = static_cast<uint8_t>(value);
  }
  return net::IPEndPoint(net::IPAddress(octets[0], octets[1], octets[2], octets[3]), 0);
}

VespinNetDetectTask::VespinNetDetectTask(int32_t task_id)
    : VespinTask(task_id, kVespinTaskNetDetect, false) {}

VespinNetDetectTask::~VespinNetDetectTask() = default;

void VespinNetDetectTask::TakeParams(const VespinTaskParams& params) {
  // The cast is not checked at run time, so params must really be NetDetectParams.
  const auto& p = static_cast<const NetDetectParams&>(params);
  sub_type_ = p.net_detect_task_type;
  domain_ = p.domain;
  ips_ = p.ips;
}

int32_t VespinNetDetectTask::Run() {
  // Kept for End, which deletes the probes in a later task on this same sequence.
  task_runner_ = base::SequencedTaskRunner::GetCurrentDefault();
  // Every probe has its step's bound: a silent server must not hold the task
  // (and a release waiting for it) until the kernel gives up.
  const VespinTimingDefaults timing = VespinSettings::Get().timing_defaults();
  const int32_t bound_ms = ScaledStepTimeoutMs(sub_type_ == kNetDetectHttps
                                                   ? timing.host_check_long_step_timeout_ms
                                                   : timing.host_check_step_timeout_ms);
  // Relies on the four probe sub types lying between these two values. A sub type added outside
  // the range would run without a deadline.
  const bool probes = sub_type_ >= kNetDetectDnsLookup && sub_type_ <= kNetDetectIpInfo;
  if (probes && task_runner_) {
    deadline_.Start(FROM_HERE, base::Milliseconds(bound_ms),
                    base::BindOnce(&VespinNetDetectTask::OnDeadline, weak_factory_.GetWeakPtr()));
  }
  switch (sub_type_) {
    case kNetDetectDnsLookup:
      DoNSLookup();
      break;
    case kNetDetectConnect:
      DoConnectDetect();
      break;
    case kNetDetectHttps:
      DoHttpDetect();
      break;
    case kNetDetectIpInfo:
      DoIpInfoDetect();
      break;
    default:
      // Nothing to probe; end so the caller gets the (empty) answer.
      Complete();
      break;
  }
  return 0;
}

void VespinNetDetectTask::Complete() { End(); }

// Reports done before returning, unless the task has already ended. The result then holds whatever
// the members had, as an open probe has stored nothing yet.
void VespinNetDetectTask::Cancel() {
  LOG(INFO) << "VespinNetDetectTask::Cancel " << task_id();
  End();
}

// Puts a timed-out outcome where GetResultJson looks for this sub type, then ends the task. It
// cannot overwrite a real answer, because End stops the timer and voids this callback.
void VespinNetDetectTask::OnDeadline() {
  LOG(ERROR) << "net detect task timeout " << sub_type_;
  constexpr int32_t kTimedOut = -7;
  switch (sub_type_) {
    case kNetDetectDnsLookup:
      dns_code_ = kTimedOut;
      break;
    case kNetDetectConnect:
      // Addresses without an outcome have none to show.
      connect_records_.clear();
      break;
    case kNetDetectHttps:
      http_record_ = devtools::HttpDetectRecord();
      http_record_.request_url = domain_;
      http_record_.domain = domain_;
      http_record_.net_error = kTimedOut;
      break;
    case kNetDetectIpInfo:
      ip_info_code_ = kTimedOut;
      break;
    default:
      break;
  }
  End();
}

void VespinNetDetectTask::End() {
  // Makes the end happen once: a Cancel after the probe has answered returns here, and ReportDone
  // is not called again.
  if (ended_) return;
  ended_ = true;
  deadline_.Stop();
  // Voids the callbacks bound in Run and in the Do methods, so a probe that answers after a cancel
  // or a time-out cannot change the result already reported.
  weak_factory_.InvalidateWeakPtrs();
  // The probes' destructors drop their requests in the request layer; they go
  // in a task of their own, as this may run inside a probe's own answer.
  if (task_runner_) {
    if (connect_task_) task_runner_->DeleteSoon(FROM_HERE, std::move(connect_task_));
    if (http_task_) task_runner_->DeleteSoon(FROM_HERE, std::move(http_task_));
    if (ip_info_task_) task_runner_->DeleteSoon(FROM_HERE, std::move(ip_info_task_));
  }
  // Comes last, when the result and the state are final; nothing in this method touches the task
  // afterwards.
  ReportDone();
}

void VespinNetDetectTask::DoNSLookup() {
  // The system lookup blocks, so it runs on the thread pool with its own copy of the host and
  // touches no member there. It is not interrupted when the task ends; its late answer is dropped
  // through the weak pointer.
  base::ThreadPool::PostTaskAndReplyWithResult(
      base::Location("DoNSLookup"), base::TaskTraits(base::MayBlock()),
      base::OnceCallback<net::HostResolverResult()>(
          [host = domain_] { return net::SystemHostResolverCall(host); }),
      base::OnceCallback<void(net::HostResolverResult)>(
          base::BindOnce(&VespinNetDetectTask::OnNSLookupDone, weak_factory_.GetWeakPtr())));
}

void VespinNetDetectTask::OnNSLookupDone(net::HostResolverResult record) {
  dns_code_ = record.net_error;
  dns_endpoints_.clear();
  for (const net::IPEndPoint& endpoint : record.endpoints) {
    dns_endpoints_.push_back(endpoint.ToString());
  }
  dns_duration_ms_ = record.elapsed_ms;
  Complete();
}

void VespinNetDetectTask::DoConnectDetect() {
  std::vector<net::IPEndPoint> endpoints;
  // A text that cannot be parsed still adds a default endpoint, so the list handed to the probe
  // matches ips_ in length and order.
  for (const std::string& ip : ips_) endpoints.push_back(ParseIPv4Endpoint(ip));
  connect_task_ = std::make_unique<devtools::DevNetThreadConnectTask>();
  connect_task_->SetParams(std::move(endpoints));
  connect_task_->Execute(base::BindOnce(&VespinNetDetectTask::OnConnectDetectDone,
                                        weak_factory_.GetWeakPtr()));
}

void VespinNetDetectTask::OnConnectDetectDone(int32_t) {
  connect_records_.clear();
  // The callback's own code is ignored, as each entry carries its own. The entries are copied
  // because Complete gives the probe away for deletion.
  for (const devtools::ConnectDetectEntry& entry : connect_task_->GetResult()->entries) {
    connect_records_.push_back({entry.code, entry.endpoint.ToString(), entry.elapsed_ms});
  }
  Complete();
}

void VespinNetDetectTask::DoHttpDetect() {
  http_task_ = std::make_unique<devtools::DevDoHostHttpTask>(domain_);
  http_task_->Execute(base::BindOnce(&VespinNetDetectTask::OnHttpDetectDone,
                                     weak_factory_.GetWeakPtr()));
}

void VespinNetDetectTask::OnHttpDetectDone(int32_t) {
  // Read before Complete, which gives up http_task_ and the result it owns.
  http_record_ = devtools::HttpDetectRecordOf(*http_task_->GetResult(), domain_);
  Complete();
}

void VespinNetDetectTask::DoIpInfoDetect() {
  ip_info_task_ = std::make_unique<devtools::DevGetIpInfoTask>();
  ip_info_task_->SetParams(ips_);
  ip_info_task_->Execute(base::BindOnce(&VespinNetDetectTask::OnIpInfoDetectDone,
                                        weak_factory_.GetWeakPtr()));
}

void VespinNetDetectTask::OnIpInfoDetectDone(int32_t) {
  // Refers into the probe, so the code and the texts are copied to members before Complete hands
  // the probe over.
  const devtools::IpInfoResult& r = *ip_info_task_->GetResult();
  ip_info_code_ = r.code;
  ip_infos_ = r.infos;
  Complete();
}

// The shape depends on the sub type: an object for a lookup, a request or IP information, an array
// for connects, and an empty string for an unknown type. A connect probe that timed out gives [],
// since its records were cleared.
std::string VespinNetDetectTask::GetResultJson() {
  switch (sub_type_) {
    case kNetDetectDnsLookup: {
      nlohmann::json ips = nlohmann::json::array();
      for (const std::string& endpoint : dns_endpoints_) ips.push_back({{"ip", endpoint}});
      // The code goes out as a number and the duration as text, so 9 ms reads "9".
      return base::WriteJsonText({{"dnscode", dns_code_},
                                  {"dnslookupip", ips},
                                  {"dnsdurtime", std::to_string(dns_duration_ms_)}});
    }
    case kNetDetectConnect: {
      nlohmann::json list = nlohmann::json::array();
      for (const devtools::ConnectAttemptRecord& record : connect_records_) {
        list.push_back({{"connectip", record.endpoint},
                        {"code", record.code},
                        {"connecttime", std::to_string(record.elapsed)}});
      }
      return base::WriteJsonText(list);
    }
    case kNetDetectHttps:
      return base::WriteJsonText(devtools::HttpDetectRecordJson(http_record_));
    case kNetDetectIpInfo: {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& [ip, text] : ip_infos_) {
        nlohmann::json entry = {{"ip", ip}};
        nlohmann::json info = base::ParseJsonText(text);
        // Information that does not parse to an object is left out, and the entry then has only
        // its "ip".
        if (info.is_object()) entry["ip_info"] = std::move(info);
        list.push_back(std::move(entry));
      }
      return base::WriteJsonText({{"code", ip_info_code_}, {"ip_info_result", list}});
    }
    default:
      return std::string();
  }
}

}  // namespace vespin_interface
