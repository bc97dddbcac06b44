/*
 * Runs a queue of detection tasks one after another, either for one host or for the machine's
 * network environment, and tells observers what was found. A start method fills the queue and sets
 * the first state; DoLoop takes the next task, and RunStep starts it with the completion handler
 * of that state. The handler merges the result into the shared members, chooses the next state and
 * calls DoLoop again. Queue order and state order must therefore agree, and RunStep ends the check
 * when they do not. Observers may destroy the pipeline while being notified, so handlers stop as
 * soon as Notify returns false.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_do_host_check_detect.h"

#include <algorithm>
#include <mutex>

#include "base/logging.h"
#include "base/no_destructor.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_connect_detect_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_do_host_http_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_env_info_tasks.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_get_ip_info_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_host_lookup_task.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_public_ip_tasks.h"
#include "components/vespin_devtools/devtools/handler/net_checker/host_check_analyse.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"

namespace devtools {

namespace {

// A connect pass has its own bound, whatever the settings say.
constexpr int32_t kConnectPassTimeoutMs = 10000;

// One factory serves every pipeline in the process; `mutex` guards it, so it must be held for each
// read or write of `factory`.
struct FactoryHolder {
  std::mutex mutex;
  DevDoHostCheckDetect::TaskFactory factory;
};

FactoryHolder& Factory() {
  static base::NoDestructor<FactoryHolder> holder;
  return *holder;
}

// Just the HTTP task takes the host here; the lookup, connect and IP information tasks get their
// input in RunStep, once earlier steps have produced it. An unknown kind gives null, which Enqueue
// skips.
std::unique_ptr<DevNetDetectTask> MakeRealTask(int32_t kind, const std::string& host) {
  switch (kind) {
    case kDetectDnsEnvironment:
      return std::make_unique<DevDnsEnvDetectTask>();
    case kDetectHostLookup:
      return std::make_unique<DevHostLookupTask>();
    case kDetectConnect:
      return std::make_unique<DevNetThreadConnectTask>();
    case kDetectHostHttp:
      return std::make_unique<DevDoHostHttpTask>(host);
    case kDetectClientIp:
      return std::make_unique<DevCipEnvDetectTask>();
    case kDetectIpInfo:
      return std::make_unique<DevGetIpInfoTask>();
    case kDetectDnsEgressIp:
      return std::make_unique<DevGetDNSExportIPTask>();
    case kDetectHardwareNetInfo:
      return std::make_unique<DevGetHardwareNetInfoTask>();
    default:
      return nullptr;
  }
}

std::unique_ptr<DevNetDetectTask> MakeTask(int32_t kind, const std::string& host) {
  DevDoHostCheckDetect::TaskFactory factory;
  {
    // The factory is copied under the lock and called after its release, so a factory that itself
    // reaches for this mutex does not deadlock.
    std::lock_guard<std::mutex> lock(Factory().mutex);
    factory = Factory().factory;
  }
  return factory ? factory(kind, host) : MakeRealTask(kind, host);
}

}  // namespace

DevDoHostCheckDetect::DevDoHostCheckDetect() {
  const vespin_interface::VespinTimingDefaults timing =
      vespin_interface::VespinSettings::Get().timing_defaults();
  // The step bounds are read once, so a settings change after construction does not affect this
  // pipeline.
  general_timeout_ms_ = vespin_interface::ScaledStepTimeoutMs(timing.host_check_step_timeout_ms);
  http_timeout_ms_ = vespin_interface::ScaledStepTimeoutMs(timing.host_check_long_step_timeout_ms);
  connect_timeout_ms_ = vespin_interface::ScaledStepTimeoutMs(kConnectPassTimeoutMs);
}

DevDoHostCheckDetect::~DevDoHostCheckDetect() = default;

// An empty factory brings the real tasks back. Tasks already queued are not replaced, since they
// are made in Enqueue.
void DevDoHostCheckDetect::SetTaskFactoryForTesting(TaskFactory factory) {
  std::lock_guard<std::mutex> lock(Factory().mutex);
  Factory().factory = std::move(factory);
}

void DevDoHostCheckDetect::AddObserver(DevHostCheckObserver* observer) {
  // A duplicate would be called twice per event, while RemoveObserver takes out just one entry.
  CHECK(std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
      << "observer added twice";
  observers_.push_back(observer);
}

void DevDoHostCheckDetect::RemoveObserver(DevHostCheckObserver* observer) {
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it != observers_.end()) observers_.erase(it);
}

void DevDoHostCheckDetect::Enqueue(int32_t kind) {
  if (std::unique_ptr<DevNetDetectTask> task = MakeTask(kind, host_)) {
    queue_.push_back(std::move(task));
  }
}

void DevDoHostCheckDetect::StartHostDetect(const std::string& host) {
  // Mode 2 makes OnIpInfoDone file its answers under the DNS result. `host_` has to be set before
  // BuildHostTasks, which parses it and hands it to the tasks.
  mode_ = 2;
  host_ = host;
  BuildHostTasks();
  DoLoop();
}

void DevDoHostCheckDetect::StartEnvDetect() {
  // Mode 1 sends the IP information to `environment_`. The order of kinds below repeats the chain
  // of states that the handlers set, from OnDnsEnvDone to OnIpInfoDone. DoDone reports the
  // environment only while `host_` is empty.
  mode_ = 1;
  for (int32_t kind : {kDetectDnsEnvironment, kDetectHardwareNetInfo, kDetectDnsEgressIp,
                       kDetectClientIp, kDetectIpInfo}) {
    Enqueue(kind);
  }
  state_ = kHostCheckDnsEnvironment;
  DoLoop();
}

void DevDoHostCheckDetect::Cancel() {
  LOG(INFO) << "DevDoHostCheckDetect::Cancel";
  // The flag also covers a call made by an observer from within a handler. The handler has ended
  // its executor by then, so this method may return below without reporting, and the handler's own
  // DoLoop sees the flag and calls DoDone.
  cancelled_ = true;
  if (state_ == kHostCheckDone || executors_.empty()) return;
  // The running step ends now rather than at its time-out: its probe goes,
  // which cancels its request in the request layer, and the check reports
  // what the earlier steps found.
  const bool https_running = state_ == kHostCheckHttps;
  // Executors go before the task, because they were given `current_` as a raw pointer.
  executors_.clear();
  current_.reset();
  queue_.clear();
  if (https_running) {
    // The request was stopped, not answered: it must not read as a success.
    HttpDetectRecord record;
    record.request_url = host_;
    record.domain = host_;
    record.net_error = -3;
    const std::string host = host_;
    if (!Notify([&](DevHostCheckObserver* o) { o->OnHttpDetectDone(host, record); })) return;
  }
  DoDone();
}

// A host that parses as an IP address needs no lookup and gets no HTTPS step; its address goes
// straight into `addresses_` with port 0, as the connect test sets its own ports. In both branches
// the state set at the end must match the first kind queued.
void DevDoHostCheckDetect::BuildHostTasks() {
  addresses_.clear();
  if (std::optional<net::IPAddress> address = net::IPAddress::FromString(host_)) {
    is_ip_ = true;
    LOG(INFO) << "do net detect ip " << host_;
    dns_.code = 0;
    dns_.duration = 0;
    // The parsed address serves IPv6 literals too, which have no dotted parts.
    addresses_.push_back(net::IPEndPoint(*address, 0));
    query_ips_.push_back(address->ToString());
    for (int32_t kind : {kDetectIpInfo, kDetectConnect, kDetectConnect, kDetectConnect}) {
      Enqueue(kind);
    }
    state_ = kHostCheckIpInfo;
    return;
  }
  LOG(INFO) << "do net detect host " << host_;
  // The three connect entries are three separate passes over the same addresses; OnConnectDone
  // stays in the connect state until the queue's front is the HTTP task.
  for (int32_t kind : {kDetectHostLookup, kDetectIpInfo, kDetectConnect, kDetectConnect,
                       kDetectConnect, kDetectHostHttp}) {
    Enqueue(kind);
  }
  state_ = kHostCheckLookup;
}

void DevDoHostCheckDetect::DoLoop() {
  while (!cancelled_) {
    if (queue_.empty()) {
      current_.reset();
    } else {
      // This assignment destroys the previous task and with it the result its handler was reading,
      // which is why handlers call DoLoop as their last act.
      current_ = std::move(queue_.front());
      queue_.pop_front();
    }
    // Every step answers later (or ends the check); one step per call.
    if (RunStep() == -1) return;
  }
  DoDone();
}

int32_t DevDoHostCheckDetect::RunStep() {
  using Self = DevDoHostCheckDetect;
  // The weak pointer turns a completion that arrives after the pipeline's destruction into a
  // no-op.
  auto bind = [this](void (Self::*method)(int32_t, DevNetDetectTask*)) {
    return DevNetDetectTaskExecutor::Callback(base::BindOnce(method, weak_factory_.GetWeakPtr()));
  };
  // Task kinds and states are compared as plain numbers, so the matching constants of both enums
  // must stay equal. With an empty queue in the connect state, for example, `current_` is null and
  // the switch falls to DoDone.
  if (state_ != kHostCheckDone && (!current_ || current_->kind() != state_)) {
    // A queue that does not match its state cannot go on; end with what is
    // known rather than stall.
    LOG(ERROR) << "no task for state " << state_;
    state_ = kHostCheckDone;
  }
  switch (state_) {
    case kHostCheckDnsEnvironment: {
      int32_t rv = RunTaskStep(general_timeout_ms_, bind(&Self::OnDnsEnvDone));
      LOG(INFO) << "DoDetectNetEnv " << rv;
      return rv;
    }
    case kHostCheckLookup:
      static_cast<DevHostLookupTask*>(current_.get())->SetParams(host_);
      return RunTaskStep(general_timeout_ms_, bind(&Self::OnLookupDone));
    case kHostCheckConnect:
      // `addresses_` may be empty after a failed lookup; the pass then yields no entries.
      static_cast<DevNetThreadConnectTask*>(current_.get())->SetParams(addresses_);
      return RunTaskStep(connect_timeout_ms_, bind(&Self::OnConnectDone));
    case kHostCheckHttps:
      return RunTaskStep(http_timeout_ms_, bind(&Self::OnHttpDone));
    case kHostCheckClientIp:
      return RunTaskStep(general_timeout_ms_, bind(&Self::OnClientIpDone));
    case kHostCheckIpInfo:
      static_cast<DevGetIpInfoTask*>(current_.get())->SetParams(query_ips_);
      return RunTaskStep(general_timeout_ms_, bind(&Self::OnIpInfoDone));
    case kHostCheckDnsEgressIp:
      return RunTaskStep(general_timeout_ms_, bind(&Self::OnDnsEgressIpDone));
    case kHostCheckHardwareNetInfo: {
      int32_t rv = RunTaskStep(general_timeout_ms_, bind(&Self::OnHardwareNetInfoDone));
      LOG(INFO) << "DoGetHardwareNetInfo " << rv;
      return rv;
    }
    default:
      return DoDone();
  }
}

int32_t DevDoHostCheckDetect::RunTaskStep(int32_t timeout_ms,
                                          DevNetDetectTaskExecutor::Callback completion) {
  DevNetDetectTask* task = current_.get();
  // The map keeps the executor alive while the step is pending; EndExecutor or Cancel removes it.
  // The -1 of a pending step makes DoLoop return, whereas another value would make it take the
  // next task.
  auto& executor = executors_[task];
  executor = std::make_unique<DevNetDetectTaskExecutor>();
  return executor->DoDetectTaskOnSingleThread(task, timeout_ms, std::move(completion));
}

// Ends the check and tells observers which kind has finished, by whether `host_` is set. The -1
// makes DoLoop return at once, which matters because an observer may have destroyed the pipeline.
int32_t DevDoHostCheckDetect::DoDone() {
  state_ = kHostCheckDone;
  if (!host_.empty()) {
    const std::string host = host_;
    Notify([&host](DevHostCheckObserver* o) { o->OnAllTaskDone(host); });
  } else {
    const NetEnvRecord environment = environment_;
    Notify([&environment](DevHostCheckObserver* o) { o->OnDetectEnvDone(environment); });
  }
  return -1;
}

// Returns false when an observer destroyed the pipeline during its call; the caller must then
// return without touching a member.
bool DevDoHostCheckDetect::Notify(const std::function<void(DevHostCheckObserver*)>& call) {
  auto weak = weak_factory_.GetWeakPtr();
  // A copy: an observer may remove itself, or destroy this pipeline.
  const std::vector<DevHostCheckObserver*> observers = observers_;
  for (DevHostCheckObserver* observer : observers) {
    // Skips an observer that an earlier one has removed in this same round. One added during the
    // round is first called at the next event.
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) continue;
    call(observer);
    if (!weak) return false;
  }
  return true;
}

// The task itself stays in `current_`, so a handler can still read its result after this call.
void DevDoHostCheckDetect::EndExecutor(DevNetDetectTask* task) { executors_.erase(task); }

// The completion code is not looked at, so whatever the task's result holds is taken over and the
// check goes on, even after a step that failed.
void DevDoHostCheckDetect::OnDnsEnvDone(int32_t, DevNetDetectTask* task) {
  EndExecutor(task);
  const DnsEnvFindings& r = *static_cast<DevDnsEnvDetectTask*>(task)->GetResult();
  for (const net::IPEndPoint& server : r.name_servers) {
    environment_.name_servers.push_back(server.ToString());
  }
  environment_.hosts = r.hosts;
  environment_.proxy = r.proxy;
  environment_.vpn = r.vpn;
  environment_.loopback_dns = r.loopback_dns;
  state_ = kHostCheckHardwareNetInfo;
  DoLoop();
}

void DevDoHostCheckDetect::OnHardwareNetInfoDone(int32_t, DevNetDetectTask* task) {
  EndExecutor(task);
  const HardwareNetInfo& r = *static_cast<DevGetHardwareNetInfoTask*>(task)->GetResult();
  for (const AdapterEntry& adapter : r.adapters) {
    // An adapter without a gateway is left out of the private addresses.
    if (!adapter.adapter_gateway_address.empty()) environment_.private_ips.push_back(adapter.ip);
  }
  environment_.route_table = r.route_table;
  environment_.ipconfig = r.ipconfig;
  state_ = kHostCheckDnsEgressIp;
  DoLoop();
}

void DevDoHostCheckDetect::OnDnsEgressIpDone(int32_t, DevNetDetectTask* task) {
  EndExecutor(task);
  const DnsExportIpResult& r = *static_cast<DevGetDNSExportIPTask*>(task)->GetResult();
  // Without an egress address the map stays empty, rather than holding an entry with an empty key.
  if (!r.ip.empty()) environment_.dns_egress[r.ip] = r.ip_info;
  state_ = kHostCheckClientIp;
  DoLoop();
}

void DevDoHostCheckDetect::OnClientIpDone(int32_t, DevNetDetectTask* task) {
  EndExecutor(task);
  const CipResult& r = *static_cast<DevCipEnvDetectTask*>(task)->GetResult();
  for (const std::string& ip : r.ips) {
    query_ips_.push_back(ip);
    // The address is listed with an empty text for now; OnIpInfoDone rebuilds the map from its own
    // answers.
    environment_.public_ips[ip] = std::string();
  }
  state_ = kHostCheckIpInfo;
  DoLoop();
}

void DevDoHostCheckDetect::OnIpInfoDone(int32_t, DevNetDetectTask* task) {
  EndExecutor(task);
  const IpInfoResult& r = *static_cast<DevGetIpInfoTask*>(task)->GetResult();
  // In environment mode this is the last step. The map is cleared first, so an address for which
  // no information came back drops out of `public_ips`.
  if (mode_ == 1) {
    environment_.public_ips.clear();
    std::vector<std::string> infos;
    for (const auto& [ip, info] : r.infos) {
      environment_.public_ips[ip] = info;
      infos.push_back(info);
    }
    HostCheckAnalyse::GetInstance().SetClientIpInfos(infos);
    state_ = kHostCheckDone;
  } else {
    dns_.ip_infos.clear();
    for (const auto& [ip, info] : r.infos) dns_.ip_infos[ip] = info;
    // The queue is empty here when this is the extra step that OnHttpDone added, which ends the
    // check. The regular step still has connect passes queued behind it.
    state_ = queue_.empty() ? kHostCheckDone : kHostCheckConnect;
  }
  // The arguments are local copies, because references to members would dangle if an observer
  // destroyed the pipeline during the call.
  const std::string host = host_;
  const DnsDetectRecord dns = dns_;
  if (!Notify([&](DevHostCheckObserver* o) { o->OnDnsDetectDone(host, dns); })) return;
  DoLoop();
}

void DevDoHostCheckDetect::OnLookupDone(int32_t code, DevNetDetectTask* task) {
  EndExecutor(task);
  const HostLookupResult& r = *static_cast<DevHostLookupTask*>(task)->GetResult();
  // A lookup that did not complete with a positive code leaves `addresses_` as BuildHostTasks
  // cleared it.
  if (code > 0) addresses_ = r.endpoints;
  if (r.net_error == 0) {
    for (const net::IPEndPoint& endpoint : r.endpoints) {
      query_ips_.push_back(endpoint.ToStringWithoutPort());
    }
  }
  // A lookup that timed out has no net error of its own; it shows as -7.
  dns_.code = r.code != 0 ? r.code : r.net_error;
  dns_.duration = r.elapsed_ms;
  state_ = kHostCheckIpInfo;
  DoLoop();
}

void DevDoHostCheckDetect::OnConnectDone(int32_t code, DevNetDetectTask* task) {
  EndExecutor(task);
  const ConnectDetectResult& r = *static_cast<DevNetThreadConnectTask*>(task)->GetResult();
  std::vector<ConnectAttemptRecord> attempts;
  for (const ConnectDetectEntry& entry : r.entries) {
    attempts.push_back({entry.code, entry.endpoint.ToString(), entry.elapsed_ms});
  }
  // For a host name the queue after the three passes starts with connect, connect and HTTP, giving
  // the connect state twice and then HTTPS. For an address it is empty after the third pass, which
  // ends the check.
  if (queue_.empty()) {
    state_ = kHostCheckDone;
  } else {
    state_ = queue_.front()->kind() == kDetectConnect ? kHostCheckConnect : kHostCheckHttps;
  }
  const std::string host = host_;
  // A host given by its address has no HTTPS step: the last connect pass is
  // its verdict. One port that answered is enough; otherwise the first
  // attempt's failure stands, and a pass that ran out of time is a time-out.
  if (is_ip_ && state_ == kHostCheckDone) {
    HttpDetectRecord record;
    record.request_ip = host_;
    record.header = "no headers";
    if (attempts.empty()) {
      // Without entries, a negative step code is passed on and other codes become -7, so a done(0)
      // from a net thread that did not start shows as -7. The time is then the whole bound of the
      // pass.
      record.net_error = code < 0 ? code : -7;
      record.request_time = connect_timeout_ms_;
    } else {
      const bool answered = std::any_of(attempts.begin(), attempts.end(),
                                        [](const ConnectAttemptRecord& a) { return a.code == 0; });
      // If port 80 fails with -102 and port 443 reports 0, `net_error` is 0, but the time still
      // comes from the first entry, the one for port 80.
      record.net_error = answered ? 0 : attempts.front().code;
      record.request_time = attempts.front().elapsed;
    }
    record.connect_time = record.request_time;
    if (!Notify([&](DevHostCheckObserver* o) { o->OnHttpDetectDone(host, record); })) return;
  }
  if (!Notify([&](DevHostCheckObserver* o) { o->OnConnectDetectDone(attempts); })) return;
  DoLoop();
}

void DevDoHostCheckDetect::OnHttpDone(int32_t, DevNetDetectTask* task) {
  EndExecutor(task);
  const HostHttpResult& r = *static_cast<DevDoHostHttpTask*>(task)->GetResult();
  // Done is the default outcome; the state is set back below if one more address needs
  // information.
  state_ = kHostCheckDone;
  HttpDetectRecord record = HttpDetectRecordOf(r, host_);
  const std::string host = host_;
  if (!Notify([&](DevHostCheckObserver* o) { o->OnHttpDetectDone(host, record); })) return;
  // A request that reached no server has no address to ask about.
  if (!record.request_ip.empty() &&
      std::find(query_ips_.begin(), query_ips_.end(), record.request_ip) == query_ips_.end()) {
    LOG(INFO) << "has one more ip to detect " << record.request_ip;
    // Replaces the list instead of adding to it, so the extra step asks about this address alone.
    // Observers then get OnDnsDetectDone a second time, with the information of that step only.
    query_ips_ = {record.request_ip};
    Enqueue(kDetectIpInfo);
    state_ = kHostCheckIpInfo;
  }
  DoLoop();
}

}  // namespace devtools
