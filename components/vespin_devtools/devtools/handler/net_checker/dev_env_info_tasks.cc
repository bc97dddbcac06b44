/*
 * Two probes that describe the machine's own network setup. The DNS probe starts two independent
 * halves, a pool task for the blocking reads and a read of the system DNS configuration. Each half
 * stores its findings, sets its flag and tries to finish, so whichever comes last gives the
 * answer. The hardware probe has one pool task, whose record becomes the result as a whole.
 * Replies are bound to weak pointers and fill the result on the probe's side, so a destroyed probe
 * is left alone.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_env_info_tasks.h"

#include "base/logging.h"
#include "base/thread_pool.h"

namespace devtools {

DevDnsEnvDetectTask::DevDnsEnvDetectTask() : DevNetDetectTask(kDetectDnsEnvironment) {}
DevDnsEnvDetectTask::~DevDnsEnvDetectTask() = default;

bool DevDnsEnvDetectTask::Execute(DevDetectDoneCallback done) {
  done_ = std::move(done);
  base::ThreadPool::PostTaskAndReplyWithResult(
      base::Location("DevDnsEnvDetectTask::Execute"), base::TaskTraits(base::MayBlock()),
      base::OnceCallback<DnsEnvFindings()>([] {
        // The worker fills a record of its own and touches no member, because the probe may be
        // destroyed while these reads are still running.
        DnsEnvFindings findings;
        findings.hosts = ReadHostsFile();
        findings.proxy = GetProxyText();
        auto [vpn, loopback_dns] = DetectVpnAndLoopbackDns();
        findings.vpn = vpn;
        findings.loopback_dns = loopback_dns;
        return findings;
      }),
      base::OnceCallback<void(DnsEnvFindings)>(
          base::BindOnce(&DevDnsEnvDetectTask::OnBlockingHalfDone, weak_factory_.GetWeakPtr())));
  DoDnsEndDetect();
  return true;
}

void DevDnsEnvDetectTask::DoDnsEndDetect() {
  LOG(INFO) << "DoDnsEnvDetect";
  dns_config_service_ = std::make_unique<net::SystemDnsConfigService>();
  dns_config_service_->ReadConfigOnce(base::OnceCallback<void(std::vector<net::IPEndPoint>)>(
      base::BindOnce(&DevDnsEnvDetectTask::OnDnsConfigCallback, weak_factory_.GetWeakPtr())));
}

void DevDnsEnvDetectTask::OnBlockingHalfDone(DnsEnvFindings findings) {
  // The fields are moved one by one instead of assigning the whole record: OnDnsConfigCallback may
  // have run first, and the empty name_servers in findings would wipe out the servers it stored.
  result_.hosts = std::move(findings.hosts);
  result_.proxy = std::move(findings.proxy);
  result_.vpn = findings.vpn;
  result_.loopback_dns = findings.loopback_dns;
  blocking_done_ = true;
  MaybeFinish();
}

void DevDnsEnvDetectTask::OnDnsConfigCallback(std::vector<net::IPEndPoint> servers) {
  LOG(INFO) << "OnDnsConfigCallback " << servers.size();
  for (net::IPEndPoint& server : servers) {
    LOG(INFO) << "dns server " << server.ToString();
    result_.name_servers.push_back(std::move(server));
  }
  config_done_ = true;
  MaybeFinish();
}

void DevDnsEnvDetectTask::MaybeFinish() {
  // The halves may arrive in either order, so the first one stops here. Running done_ empties it,
  // which also rules out a second answer.
  if (!blocking_done_ || !config_done_ || !done_) return;
  std::move(done_).Run(result_.name_servers.empty() ? 0 : 1);
}

std::vector<AdapterEntry> AdapterEntriesOf(const std::vector<IpAdapterEntry>& list) {
  std::vector<AdapterEntry> entries;
  for (const IpAdapterEntry& adapter : list) {
    if (adapter.ip == "0.0.0.0" || adapter.gateway == "0.0.0.0") continue;
    // The values follow the field order of AdapterEntry. Four of them are strings, so reordering
    // that struct would still compile but mix up the texts.
    entries.push_back({adapter.ip, adapter.description, std::string(), adapter.gateway,
                       static_cast<int32_t>(adapter.type)});
  }
  return entries;
}

DevGetHardwareNetInfoTask::DevGetHardwareNetInfoTask() : DevNetDetectTask(kDetectHardwareNetInfo) {}
DevGetHardwareNetInfoTask::~DevGetHardwareNetInfoTask() = default;

bool DevGetHardwareNetInfoTask::Execute(DevDetectDoneCallback done) {
  done_ = std::move(done);
  base::ThreadPool::PostTaskAndReplyWithResult(
      base::Location("DevGetHardwareNetInfoTask::Execute"), base::TaskTraits(base::MayBlock()),
      base::OnceCallback<HardwareNetInfo()>([] {
        HardwareNetInfo info;
        info.ipconfig = GetAdapterConfigText();
        info.route_table = GetRouteTableText();
        info.adapters = AdapterEntriesOf(GetAdapterInfoList());
        return info;
      }),
      base::OnceCallback<void(HardwareNetInfo)>(
          base::BindOnce(&DevGetHardwareNetInfoTask::OnBlockingDone, weak_factory_.GetWeakPtr())));
  return true;
}

void DevGetHardwareNetInfoTask::OnBlockingDone(HardwareNetInfo info) {
  result_ = std::move(info);
  // The result is in place before done_ runs, so the callback can already read it through
  // GetResult.
  if (done_) std::move(done_).Run(0);
}

}  // namespace devtools
