/*
 * Runs one checker per host, or a single one under the empty key for the environment, and gathers
 * what they report into one JSON answer. A checker observes its own pipeline, stores the DNS,
 * connect and HTTP records, and passes a finished object to the manager when the pipeline is done.
 * The manager then removes that checker in a posted task, and the removal that empties the map, or
 * the one of the environment checker, runs the callback. Hosts must be set before the host check
 * starts.
 */
#include "components/vespin_devtools/vespin_interface/vespin_checker/net_check_task_manager.h"

#include "base/json_text.h"
#include "base/logging.h"
#include "base/task_runner.h"
#include "components/cronet/simple_url_request_manager.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_do_host_http_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/host_check_analyse.h"
#include "components/vespin_devtools/devtools/handler/utils/net_io_thread.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"

namespace dev_net_tool {

namespace {

constexpr char kVpnNotice[] = "当前设备存在VPN环境";

// {"ip": ip, "ipinfo": info} with "ipinfo" only when the text is an object.
nlohmann::json IpEntry(const std::string& ip, const std::string& info_text) {
  // The double braces matter: they make an object with one key, while a single pair would become a
  // two-element array.
  nlohmann::json entry = {{"ip", ip}};
  nlohmann::json info = base::ParseJsonText(info_text);
  if (info.is_object()) entry["ipinfo"] = std::move(info);
  return entry;
}

}  // namespace

nlohmann::json BuildEnvironmentReport(const devtools::NetEnvRecord& environment) {
  nlohmann::json clientip = nlohmann::json::object();
  // An empty list leaves its key out instead of giving an empty array, so a reader must test for
  // "public" and "private".
  if (!environment.public_ips.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [ip, info] : environment.public_ips) list.push_back(IpEntry(ip, info));
    clientip["public"] = std::move(list);
  }
  if (!environment.private_ips.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& ip : environment.private_ips) list.push_back({{"ip", ip}});
    clientip["private"] = std::move(list);
  }
  nlohmann::json dns = nlohmann::json::object();
  if (!environment.name_servers.empty()) dns["dns_server"] = environment.name_servers;
  if (!environment.dns_egress.empty()) {
    // Just the first entry in the container's order is reported, even if several resolvers were
    // seen; the enclosing check makes begin() valid.
    const auto& [ip, info] = *environment.dns_egress.begin();
    dns["export_dns"] = IpEntry(ip, info);
  }
  nlohmann::json report = {{"clientip", std::move(clientip)}, {"dns", std::move(dns)}};
  const std::string shared_proxy = zel::GetSimpleUrlRequestProxy();
  if (!shared_proxy.empty()) report["proxy_info"] = shared_proxy;
  // The shared proxy wins over the one found by the environment check. With "proxy-system" and a
  // VPN the text becomes "proxy-system | " plus the notice; with no proxy at all it is the notice
  // alone, without a separator.
  std::string proxy = !shared_proxy.empty() ? shared_proxy : environment.proxy;
  if (environment.vpn) {
    if (!proxy.empty()) proxy += " | ";
    proxy += kVpnNotice;
  }
  report["proxy"] = proxy;
  report["VPN"] = environment.vpn;
  report["loopback_dns"] = environment.loopback_dns;
  report["host"] = environment.hosts;
  report["routetable"] = environment.route_table;
  report["ipconfig"] = environment.ipconfig;
  return report;
}

NetCheckTaskManager::NetCheckTaskManager(int32_t kind, Callback callback)
    : kind_(kind), callback_(std::move(callback)) {}

NetCheckTaskManager::~NetCheckTaskManager() {
  LOG(INFO) << "NetCheckTaskManager::~NetCheckTaskManager()";
  // Destroys the checkers while the other members still exist, since each holds a plain pointer
  // back to this manager.
  checkers_.clear();
}

void NetCheckTaskManager::StartEnvCheck() {
  // Without the network thread nothing could report back, so the callback runs at once, inside
  // this call, with an empty object.
  if (!devtools::GetNetIoTaskRunner()) {
    Finish(nlohmann::json::object());
    return;
  }
  auto& checker = checkers_[std::string()];
  checker = std::make_unique<HostCheckerTask>(this);
  checker->StartCheck(std::string());
}

void NetCheckTaskManager::StartHostCheck() {
  if (hosts_.empty()) {
    LOG(ERROR) << "get default host empty1";
    Finish(nlohmann::json::object());
    return;
  }
  if (!devtools::GetNetIoTaskRunner()) {
    Finish(nlohmann::json::object());
    return;
  }
  // Finished checkers are erased in posted tasks, which cannot run during this loop. A host that
  // fails at once thus cannot empty the map and end the check before the later hosts have started.
  for (const vespin_interface::NetCheckHostEntry& entry : hosts_) {
    // The empty key belongs to the environment check; the parameters never
    // give such an entry, and a stray one must not end the domain check.
    if (entry.host.empty()) continue;
    auto& checker = checkers_[entry.host];
    // A host listed twice keeps one checker: the assignment destroys the earlier one, and the host
    // gives one result.
    checker = std::make_unique<HostCheckerTask>(this);
    checker->StartCheck(entry.host);
  }
  // The map is empty here just when each entry was skipped; no checker would then ever trigger the
  // answer.
  if (checkers_.empty()) Finish(nlohmann::json::object());
}

void NetCheckTaskManager::Cancel() {
  // Entries stay in the map here. A checker that reports from within Cancel is erased later, so
  // the loop's iterators stay valid.
  for (auto& [host, checker] : checkers_) checker->Cancel();
}

void NetCheckTaskManager::OnHostTaskDone(const std::string& host, nlohmann::json object) {
  LOG(INFO) << "OnHostTaskDone host: " << host << " size: " << checkers_.size();
  // The environment checker's own object is dropped, as its answer travels through
  // OnDetectEnvDone. If that never came, the erase posted below ends the check with a null result.
  if (!host.empty()) results_.push_back(std::move(object));
  // The caller is a method of the checker to be erased, so erasing it now would destroy an object
  // still in use. The weak pointer drops the task if the manager has gone by then.
  base::SequencedTaskRunner::GetCurrentDefault()->PostTask(
      base::Location("OnHostTaskDone"),
      base::BindOnce(&NetCheckTaskManager::EraseChecker, weak_factory_.GetWeakPtr(), host,
                     nlohmann::json()));
}

void NetCheckTaskManager::OnDetectEnvDone(const devtools::NetEnvRecord& environment) {
  LOG(INFO) << "dev_net_tool::NetCheckTaskManager::OnDetectEnvDone";
  nlohmann::json report = BuildEnvironmentReport(environment);
  LOG(INFO) << "OnDetectEnvDone data: " << base::WriteJsonText(report);
  base::SequencedTaskRunner::GetCurrentDefault()->PostTask(
      base::Location("OnDetectEnvDone"),
      base::BindOnce(&NetCheckTaskManager::EraseChecker, weak_factory_.GetWeakPtr(),
                     std::string(), std::move(report)));
}

void NetCheckTaskManager::EraseChecker(const std::string& host, nlohmann::json env_report) {
  // An environment check can post two erases, one from each report; the first wins and the second
  // finds nothing.
  if (checkers_.erase(host) == 0) return;
  if (host.empty()) {
    Finish(std::move(env_report));
  } else if (checkers_.empty()) {
    // The results stand in the order the hosts finished, not the order they were given.
    Finish({{"result", results_}});
  }
}

void NetCheckTaskManager::Finish(nlohmann::json result) {
  // Moving the callback out makes any later Finish do nothing. No member is touched after Run, and
  // the callers return straight afterwards; keep it so, in case the callback drops the manager.
  if (callback_) std::move(callback_).Run(kind_, std::move(result));
}

NetCheckTaskManager::HostCheckerTask::HostCheckerTask(NetCheckTaskManager* manager)
    : pipeline_(std::make_unique<devtools::DevDoHostCheckDetect>()), manager_(manager) {
  // The destructor undoes this registration while pipeline_ still exists, as members are destroyed
  // after its body.
  pipeline_->AddObserver(this);
}

NetCheckTaskManager::HostCheckerTask::~HostCheckerTask() { pipeline_->RemoveObserver(this); }

void NetCheckTaskManager::HostCheckerTask::StartCheck(const std::string& host) {
  LOG(INFO) << "dev_net_tool::NetCheckTaskManager::HostCheckerTask::StartCheck" << " host: "
            << host;
  host_ = host;
  if (!host.empty()) {
    pipeline_->StartHostDetect(host);
  } else {
    pipeline_->StartEnvDetect();
  }
}

void NetCheckTaskManager::HostCheckerTask::Cancel() {
  LOG(INFO) << "dev_net_tool::NetCheckTaskManager::HostCheckerTask::Cancel";
  pipeline_->Cancel();
}

void NetCheckTaskManager::HostCheckerTask::OnDetectEnvDone(
    const devtools::NetEnvRecord& environment) {
  manager_->OnDetectEnvDone(environment);
}

void NetCheckTaskManager::HostCheckerTask::OnDnsDetectDone(const std::string&,
                                                           const devtools::DnsDetectRecord& dns) {
  // An IP already listed keeps its earlier information.
  for (const auto& [ip, info] : dns.ip_infos) dns_ip_infos_.emplace(ip, info);
  // Reports can come more than once. The newest code replaces the old one, but a duration of zero
  // does not wipe out a measured one.
  dns_code_ = dns.code;
  if (dns.duration != 0) dns_duration_ = dns.duration;
}

void NetCheckTaskManager::HostCheckerTask::OnConnectDetectDone(
    const std::vector<devtools::ConnectAttemptRecord>& attempts) {
  for (const devtools::ConnectAttemptRecord& attempt : attempts) {
    // A linear search instead of a map keeps the endpoints in the order first reported; repeated
    // attempts at one endpoint are grouped under it.
    auto it = std::find_if(connects_.begin(), connects_.end(),
                           [&](const auto& entry) { return entry.first == attempt.endpoint; });
    if (it == connects_.end()) {
      connects_.emplace_back(attempt.endpoint, std::vector<devtools::ConnectAttemptRecord>());
      it = std::prev(connects_.end());
    }
    it->second.push_back(attempt);
  }
}

void NetCheckTaskManager::HostCheckerTask::OnHttpDetectDone(
    const std::string&, const devtools::HttpDetectRecord& record) {
  http_ = record;
}

void NetCheckTaskManager::HostCheckerTask::OnAllTaskDone(const std::string& host) {
  nlohmann::json object = BuildHostObject();
  LOG(INFO) << "OnAllTaskDone: " << host << " data: " << base::WriteJsonText(object);
  manager_->OnHostTaskDone(host, std::move(object));
}

nlohmann::json NetCheckTaskManager::HostCheckerTask::BuildHostObject() const {
  nlohmann::json lookup_ips = nlohmann::json::array();
  for (const auto& [ip, info] : dns_ip_infos_) lookup_ips.push_back(IpEntry(ip, info));
  nlohmann::json connects = nlohmann::json::array();
  for (const auto& [endpoint, attempts] : connects_) {
    nlohmann::json infos = nlohmann::json::array();
    for (const devtools::ConnectAttemptRecord& attempt : attempts) {
      infos.push_back({{"code", attempt.code}, {"connecttime", std::to_string(attempt.elapsed)}});
    }
    connects.push_back({{"connectip", endpoint}, {"connectinfo", std::move(infos)}});
  }

  const devtools::HttpDetectRecord& r = http_;
  devtools::HostCheckAnalyse& analyse = devtools::HostCheckAnalyse::GetInstance();
  const bool highlight = analyse.IsSlowOrFailed(r.net_error, r.request_time);
  auto [notice_level, error_type] = analyse.NoticePair(r.net_error, r.request_time);
  nlohmann::json domain = devtools::HttpDetectRecordJson(r);
  domain["highlight"] = highlight;
  domain["notes"] = "";
  // The verdict needs information on the address that served the request. If that address is not
  // among the collected ones, "ipinfo" is left out and the pair from NoticePair stands.
  auto info = dns_ip_infos_.find(r.request_ip);
  if (info != dns_ip_infos_.end()) {
    nlohmann::json parsed = base::ParseJsonText(info->second);
    if (parsed.is_object()) domain["ipinfo"] = std::move(parsed);
    // A verdict of 2 or 1 replaces the error type with 4 or 3 but can only raise the level: 0
    // becomes 1, and 2 stays 2. Verdict 1 is ignored when IsOsprelEnv() is true.
    const int32_t verdict = analyse.GetIPErrorInfo(info->second);
    if (verdict == 2) {
      error_type = 4;
      notice_level = std::max(notice_level, 1);
    } else if (verdict == 1 && !vespin_interface::IsOsprelEnv()) {
      error_type = 3;
      notice_level = std::max(notice_level, 1);
    }
  }
  domain["notice_level"] = notice_level;
  domain["error_type"] = error_type;

  return {{"domain", host_},
          {"dnsdetect",
           {{"dnscode", dns_code_},
            {"dnslookupip", std::move(lookup_ips)},
            {"dnsdurtime", std::to_string(dns_duration_)}}},
          {"connectdetect", std::move(connects)},
          {"domaindetect", std::move(domain)}};
}

}  // namespace dev_net_tool
