/*
 * Gathers one fact about the machine's network environment per task, chosen by the sub-type from
 * the JSON parameters. TakeParams has to come before Run, which posts a blocking read to the
 * thread pool or starts service requests under a deadline. Answers are stored in members and lead
 * through Complete to End, as do Cancel and the deadline; End acts once, drops late answers and
 * reports done. GetResultJson then builds the text from what was stored until then.
 */
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_env_detect_task.h"

#include <filesystem>
#include <map>

#include "base/bind_post_task.h"
#include "base/json_reader.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/string_split.h"
#include "base/string_util.h"
#include "base/thread_pool.h"
#include "components/vespin_devtools/devtools/handler/utils/net_io_thread.h"
#include "components/vespin_devtools/devtools/handler/utils/net_utils.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"
#include "net/dns_config_service.h"
#include "win/path_resolver.h"
#include "win/registry.h"
#include "win/utf.h"

namespace vespin_interface {

namespace {

constexpr char kFirewallPolicy[] =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\";

// The error_code overload keeps exists() from throwing; a path that can't be resolved or checked
// counts as missing.
bool WindowsPathExists(const std::string& windows_path) {
  std::optional<std::filesystem::path> path = win::ResolveWindowsPath(windows_path);
  std::error_code ec;
  return path && std::filesystem::exists(*path, ec);
}

// "v2.30|Action=Block|App=...|" as its members; the first of a key counts.
std::map<std::string, std::string> ParseFirewallRule(const std::string& text) {
  std::map<std::string, std::string> members;
  for (const std::string& segment :
       base::SplitString(text, "|", base::TRIM_WHITESPACE, base::SPLIT_WANT_NONEMPTY)) {
    // Only the first equals sign splits, so a value may hold more of them. A segment without one,
    // such as v2.30, becomes a key with an empty value.
    size_t eq = segment.find('=');
    std::string key = eq == std::string::npos ? segment : segment.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : segment.substr(eq + 1);
    members.emplace(std::move(key), std::move(value));
  }
  return members;
}

// Decodes the raw UTF-16 bytes of a value and cuts at the first NUL, so a stored terminator
// doesn't end up in the rule's text.
std::string RegistryText(const std::vector<uint8_t>& data) {
  std::u16string text = win::BytesToUtf16(data.data(), data.size());
  size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return win::Utf16ToUtf8(text);
}

}  // namespace

// Works in two independent steps: the profile bits first, then the client. The early returns
// therefore still carry the bits, with the client state left at 0.
FirewallRecord ScanFirewallProfiles() {
  FirewallRecord record;
  const char* profiles[] = {"StandardProfile", "PublicProfile", "DomainProfile"};
  for (int bit = 0; bit < 3; ++bit) {
    win::RegKey key(win::HKEY_LOCAL_MACHINE, std::string(kFirewallPolicy) + profiles[bit],
                    win::KEY_QUERY_VALUE);
    uint32_t enabled = 0;
    if (key.Valid() && key.ReadValueDW("EnableFirewall", &enabled) == win::ERROR_SUCCESS &&
        enabled != 0) {
      // Standard and domain on with public off give 1 + 4 = 5. A key or value that can't be read
      // leaves its bit clear.
      record.firewall_bits |= 1 << bit;
    }
  }
  win::RegKey product(win::HKEY_CURRENT_USER, "SOFTWARE\\Kalvo", win::KEY_QUERY_VALUE);
  std::string install_dir, exe_name;
  if (!product.Valid() || product.ReadValue("InstallDir", &install_dir) != win::ERROR_SUCCESS) {
    LOG(INFO) << "InstallDir not exists.";
    return record;
  }
  if (product.ReadValue("ExeFileName", &exe_name) != win::ERROR_SUCCESS) {
    LOG(INFO) << "ExeFileName not exists.";
    return record;
  }
  const std::string client_path = install_dir + "app\\" + exe_name;
  if (!WindowsPathExists(client_path)) {
    LOG(INFO) << "InstallFullPath not exists.";
    return record;
  }
  record.client_state = 1;
  for (win::RegistryValueIterator it(win::HKEY_LOCAL_MACHINE,
                                     std::string(kFirewallPolicy) + "FirewallRules");
       it.Valid(); ++it) {
    std::map<std::string, std::string> rule = ParseFirewallRule(RegistryText(it.Value()));
    auto app = rule.find("App");
    // The rule's path must exist and also equal the client's as text, ASCII case aside, so a rule
    // that names the file through %ProgramFiles% isn't matched.
    if (app == rule.end() || !WindowsPathExists(app->second) ||
        !base::EqualsCaseInsensitiveASCII(app->second, client_path)) {
      continue;
    }
    // A rule switched off blocks nothing.
    auto active = rule.find("Active");
    if (active != rule.end() && active->second == "FALSE") continue;
    auto action = rule.find("Action");
    // Compared with exact case: anything but Allow, even allow, counts as blocking, while a rule
    // without an action is skipped.
    if (action == rule.end() || action->second == "Allow") continue;
    auto name = rule.find("Name");
    LOG(INFO) << "Kalvo blocked by Firewall rules:" << (name != rule.end() ? name->second : "");
    record.client_state = 2;
    break;
  }
  return record;
}

NetEnvDetectParams::NetEnvDetectParams(int32_t task_id)
    : VespinTaskParams(kVespinTaskEnvDetect, task_id) {}

int32_t NetEnvDetectParams::ParsedJsonParams(const std::string& json) {
  LOG(INFO) << "vespin_interface::NetEnvDetectParams::ParsedJsonParams" << " hosts: " << json;
  std::optional<nlohmann::json> value =
      base::JSONReader::Read(json, base::JSON_PARSE_CHROMIUM_EXTENSIONS);
  if (!value || !value->is_object()) return kVespinInvalidJson;
  auto type = value->find("net_env_detect_task_type");
  // A missing or non-integer type is no error: it becomes 0, which Run ends at once with the empty
  // text.
  net_env_detect_task_type = type != value->end() && type->is_number_integer()
                                 ? static_cast<int32_t>(type->get<int64_t>())
                                 : 0;
  return kVespinOk;
}

VespinNetEnvDetectTask::VespinNetEnvDetectTask(int32_t task_id)
    : VespinTask(task_id, kVespinTaskEnvDetect, false) {}

VespinNetEnvDetectTask::~VespinNetEnvDetectTask() = default;

void VespinNetEnvDetectTask::TakeParams(const VespinTaskParams& params) {
  sub_type_ = static_cast<const NetEnvDetectParams&>(params).net_env_detect_task_type;
}

// Runs read on a pool thread that may block and hands its result to store back on the calling
// sequence. read is a plain function that touches no member, and store is bound to a weak pointer,
// so an answer that comes after End or after the task is gone is dropped.
template <typename T>
void VespinNetEnvDetectTask::PostBlocking(const char* location, T (*read)(),
                                          void (VespinNetEnvDetectTask::*store)(T)) {
  base::ThreadPool::PostTaskAndReplyWithResult(
      base::Location(location), base::TaskTraits(base::MayBlock()),
      base::OnceCallback<T()>([read] { return read(); }),
      base::OnceCallback<void(T)>(base::BindOnce(store, weak_factory_.GetWeakPtr())));
}

int32_t VespinNetEnvDetectTask::Run() {
  task_runner_ = base::SequencedTaskRunner::GetCurrentDefault();
  switch (sub_type_) {
    case kNetEnvHosts:
      PostBlocking<std::string>("DoHostsDetect", &devtools::ReadHostsFile,
                                &VespinNetEnvDetectTask::StoreHosts);
      break;
    case kNetEnvRouteTable:
      PostBlocking<std::string>("DoRoutetableDetect", &devtools::GetRouteTableText,
                                &VespinNetEnvDetectTask::StoreRouteTable);
      break;
    case kNetEnvVpn:
      PostBlocking<std::pair<bool, bool>>("DoVPNDetect", &devtools::DetectVpnAndLoopbackDns,
                                          &VespinNetEnvDetectTask::StoreVpn);
      break;
    case kNetEnvProxy:
      PostBlocking<std::string>("DoProxyDetect", &devtools::GetProxyText,
                                &VespinNetEnvDetectTask::StoreProxy);
      break;
    case kNetEnvDnsServer:
    case kNetEnvClientIp:
      // Armed before the request starts, so that even an answer that comes at once finds the timer
      // running and stops it through End.
      if (task_runner_) deadline_.Start(FROM_HERE,
                      base::Milliseconds(ScaledStepTimeoutMs(
                          VespinSettings::Get().timing_defaults().host_check_step_timeout_ms)),
                      base::BindOnce(&VespinNetEnvDetectTask::OnDeadline, weak_factory_.GetWeakPtr()));
      if (sub_type_ == kNetEnvDnsServer) {
        DoDnsServerDetect();
      } else {
        DoClientIpDetect();
      }
      break;
    case kNetEnvFirewall:
      PostBlocking<FirewallRecord>("DoFirewallDetect", &ScanFirewallProfiles,
                                   &VespinNetEnvDetectTask::StoreFirewall);
      break;
    default:
      // Nothing to read; end so the caller gets the (empty) answer.
      Complete();
      break;
  }
  return 0;
}

void VespinNetEnvDetectTask::Complete() { End(); }

void VespinNetEnvDetectTask::Cancel() {
  LOG(INFO) << "VespinNetEnvDetectTask::Cancel " << task_id();
  End();
}

// The client addresses are copied before End, which gives client_ip_task_ away. The DNS sub-type
// needs no copy: a half that has answered is already stored, and the other stays an empty list.
void VespinNetEnvDetectTask::OnDeadline() {
  LOG(ERROR) << "net env detect task timeout " << sub_type_;
  // The client IPs found by the tries that ended count.
  if (client_ip_task_) client_ips_ = client_ip_task_->GetResult()->ips;
  End();
}

// Shared exit of answers, deadline and Cancel. ended_ is set first so that done is reported once,
// and the weak pointers are invalidated before the report so that no pending answer can change the
// result afterwards.
void VespinNetEnvDetectTask::End() {
  if (ended_) return;
  ended_ = true;
  deadline_.Stop();
  weak_factory_.InvalidateWeakPtrs();
  // Their destructors drop their requests; in a task of their own, as this
  // may run inside one's answer.
  if (task_runner_) {
    if (export_ip_task_) task_runner_->DeleteSoon(FROM_HERE, std::move(export_ip_task_));
    if (client_ip_task_) task_runner_->DeleteSoon(FROM_HERE, std::move(client_ip_task_));
  }
  ReportDone();
}

void VespinNetEnvDetectTask::StoreHosts(std::string text) {
  hosts_ = std::move(text);
  Complete();
}

void VespinNetEnvDetectTask::StoreRouteTable(std::string text) {
  route_table_ = std::move(text);
  Complete();
}

void VespinNetEnvDetectTask::StoreVpn(std::pair<bool, bool> facts) {
  vpn_ = facts.first;
  loopback_dns_ = facts.second;
  Complete();
}

void VespinNetEnvDetectTask::StoreProxy(std::string text) {
  proxy_ = std::move(text);
  Complete();
}

void VespinNetEnvDetectTask::StoreFirewall(FirewallRecord record) {
  firewall_ = record;
  Complete();
}

// Starts two lookups side by side: the resolver's egress address and the configured name servers.
// Both must reach OnDnsHalfDone, even on failure, or the sub-type ends only at its deadline.
void VespinNetEnvDetectTask::DoDnsServerDetect() {
  export_ip_task_ = std::make_unique<devtools::DevGetDNSExportIPTask>();
  export_ip_task_->Execute(
      base::BindOnce(&VespinNetEnvDetectTask::OnExportIpDone, weak_factory_.GetWeakPtr()));

  scoped_refptr<base::SingleThreadTaskRunner> net_runner = devtools::GetNetIoTaskRunner();
  if (!net_runner) {
    // An empty list stands for this half, so the egress half can still complete the task.
    OnDnsServersDone({});
    return;
  }
  // Brings the answer back to the task's own sequence, where the weak pointer and the members may
  // be used.
  auto reply = base::BindPostTask(
      task_runner_,
      base::OnceCallback<void(std::vector<std::string>)>(
          base::BindOnce(&VespinNetEnvDetectTask::OnDnsServersDone, weak_factory_.GetWeakPtr())),
      base::Location("OnDnsServerDetectCompletedOnNetThread"));
  // The configuration service lives and dies on the net thread; only the
  // texts travel back.
  net_runner->PostTask(
      base::Location("DoDnsServerDetect"), base::OnceClosure([reply = std::move(reply)]() mutable {
        LOG(INFO) << "DoDnsServerDetectOnNetThread";
        auto service = std::make_shared<net::SystemDnsConfigService>();
        // Shared because both the callback and the path for a read that didn't start need the one
        // move-only reply; the check before each Run keeps it to a single call.
        auto shared_reply =
            std::make_shared<base::OnceCallback<void(std::vector<std::string>)>>(std::move(reply));
        // The callback holds the service too, as the local pointer is gone once this closure
        // returns, which may be before the servers are read.
        bool started = service->ReadConfigOnce(base::OnceCallback<void(std::vector<net::IPEndPoint>)>(
            [service, shared_reply](std::vector<net::IPEndPoint> servers) {
              LOG(INFO) << "OnDnsConfigCallback " << servers.size();
              std::vector<std::string> texts;
              for (const net::IPEndPoint& server : servers) {
                LOG(INFO) << "dns server " << server.ToString();
                texts.push_back(server.ToString());
              }
              if (*shared_reply) std::move(*shared_reply).Run(std::move(texts));
            }));
        if (!started && *shared_reply) std::move(*shared_reply).Run({});
      }));
}

// The code is ignored and ip is added even when the lookup found none, which shows as one entry
// with an empty ip.
void VespinNetEnvDetectTask::OnExportIpDone(int32_t) {
  export_ips_.push_back(export_ip_task_->GetResult()->ip);
  OnDnsHalfDone();
}

void VespinNetEnvDetectTask::OnDnsServersDone(std::vector<std::string> servers) {
  name_servers_ = std::move(servers);
  OnDnsHalfDone();
}

// The order of the halves doesn't matter: the first to arrive sets the flag, the second completes
// the task.
void VespinNetEnvDetectTask::OnDnsHalfDone() {
  if (!dns_half_done_) {
    dns_half_done_ = true;
    return;
  }
  Complete();
}

void VespinNetEnvDetectTask::DoClientIpDetect() {
  client_ip_task_ = std::make_unique<devtools::DevCipEnvDetectTask>();
  client_ip_task_->Execute(
      base::BindOnce(&VespinNetEnvDetectTask::OnClientIpDone, weak_factory_.GetWeakPtr()));
}

void VespinNetEnvDetectTask::OnClientIpDone(int32_t) {
  client_ips_ = client_ip_task_->GetResult()->ips;
  Complete();
}

std::string VespinNetEnvDetectTask::GetResultJson() {
  switch (sub_type_) {
    case kNetEnvHosts:
      return hosts_;
    case kNetEnvRouteTable:
      return route_table_;
    case kNetEnvVpn:
      return base::WriteJsonText({{"VPN", vpn_}, {"loopback_dns", loopback_dns_}});
    case kNetEnvProxy:
      return proxy_;
    case kNetEnvDnsServer: {
      nlohmann::json exports = nlohmann::json::array();
      for (const std::string& ip : export_ips_) exports.push_back({{"ip", ip}});
      return base::WriteJsonText(
          {{"dns_server", name_servers_}, {"export_dns_server", std::move(exports)}});
    }
    case kNetEnvClientIp: {
      nlohmann::json list = nlohmann::json::array();
      for (const std::string& ip : client_ips_) list.push_back({{"ip", ip}});
      return base::WriteJsonText(list);
    }
    case kNetEnvFirewall:
      // app_enabled carries the client state 0 to 2, not a yes or no, and firewall_enabled the
      // profile bits, so 5 means standard and domain.
      return base::WriteJsonText(
          {{"app_enabled", firewall_.client_state}, {"firewall_enabled", firewall_.firewall_bits}});
    default:
      return std::string();
  }
}

}  // namespace vespin_interface
