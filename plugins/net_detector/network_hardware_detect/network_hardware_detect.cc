/*
 * Answers "run" with one JSON status that a chain of steps fills in: report, default adapter and
 * driver state first, then ICMP echoes where these leave doubt, then the test URL, and last the
 * reply. The steps share one status object and go on only when the step before calls next(). The
 * cancel flag ties the methods together: a run takes the current flag, and a later run, "cancel",
 * Uninit or the destructor sets it, which ends the chain without a reply.
 */
#include "plugins/net_detector/network_hardware_detect/network_hardware_detect.h"

#include <utility>

#include "base/json_text.h"
#include "base/logging.h"
#include "plugins/net_detector/common/net_detector_settings.h"
#include "plugins/net_detector/public/network_hardware_records.h"

namespace zel::plugin::network_hardware {

NetHardwareDetectTask::NetHardwareDetectTask() : NetHardwareDetectTask(Options{}) {}

NetHardwareDetectTask::NetHardwareDetectTask(Options options) : options_(std::move(options)) {
  if (!options_.probes) options_.probes = std::make_shared<NetworkProbes>();
  // The settings are read only when a value is missing, and they never replace one that was given.
  if (options_.default_test_url.empty() || options_.icmp_ipv4_target.empty() || options_.icmp_ipv6_target.empty()) {
    net_detector::NetDetectorSettings settings = net_detector::GetNetDetectorSettings();
    if (options_.default_test_url.empty()) options_.default_test_url = settings.default_test_url;
    if (options_.icmp_ipv4_target.empty()) options_.icmp_ipv4_target = settings.icmp_ipv4_target;
    if (options_.icmp_ipv6_target.empty()) options_.icmp_ipv6_target = settings.icmp_ipv6_target;
  }
}

// Stops a chain that still holds the flag. No new flag is needed, as no run can follow.
NetHardwareDetectTask::~NetHardwareDetectTask() { cancel_flag_.flag()->exchange(true); }

bool NetHardwareDetectTask::Init() {
  RegisterAction("run", &NetHardwareDetectTask::Run);
  RegisterAction("cancel", &NetHardwareDetectTask::Cancel);
  return true;
}

void NetHardwareDetectTask::Uninit() { cancel_flag_.CancelAndRenewFlag(); }

void NetHardwareDetectTask::Run(std::string payload, zel::ActionReplyCallback reply) {
  // Ends an earlier run, which holds the old flag, and gives this one a flag that is not set.
  cancel_flag_.CancelAndRenewFlag();
  std::string test_url;
  nlohmann::json json = base::ParseJsonText(payload);
  if (json.is_discarded()) {
    LOG(ERROR) << "parse result failed, args: " << payload;
  } else {
    test_url = base::JsonString(json, "test_url");
  }
  if (test_url.empty()) test_url = options_.default_test_url;

  // The steps capture this status and copies of the options instead of the task, so they do not
  // depend on its lifetime.
  auto status = std::make_shared<NetworkHardwareStatus>();
  std::shared_ptr<NetworkProbes> probes = options_.probes;
  std::string ipv4_target = options_.icmp_ipv4_target;
  std::string ipv6_target = options_.icmp_ipv6_target;
  zel::StepSequence steps(cancel_flag_.flag());
  steps
      .Then([probes, status](zel::Continuation next) {
        Connectivity connectivity = probes->QueryConnectivity();
        status->ipv4_available = connectivity.ipv4;
        status->ipv6_available = connectivity.ipv6;
        AdapterTable adapters = probes->CollectAdapters();
        uint32_t index = probes->FindDefaultRouteInterface();
        // Index 0 means no default route. An index without a collected adapter also leaves the
        // list empty, and the next step then treats both alike.
        if (index != 0) {
          auto it = adapters.find(index);
          if (it != adapters.end()) status->default_adapter_info.push_back(it->second);
        }
        status->network_driver_state = probes->QueryNetworkDriverState();
        next();
      })
      .Then([probes, status, ipv4_target, ipv6_target](zel::Continuation next) {
        bool ipv4 = status->ipv4_available;
        bool ipv6 = status->ipv6_available;
        // An echo that could not be sent tells nothing: the flag stays the
        // report's, and the status says why the check was not made.
        auto take = [&status](bool& flag, EchoOutcome outcome) {
          if (outcome == EchoOutcome::kAdministratorsOnly)
            status->icmp_needs_admin = true;
          else
            flag = outcome == EchoOutcome::kReplied;
        };
        // With no adapter to compare with, only a reported family is tested, so an echo can take a
        // flag away but not add one.
        if (status->default_adapter_info.empty()) {
          if (ipv4) take(ipv4, probes->PingIPv4(ipv4_target));
          if (ipv6) take(ipv6, probes->PingIPv6(ipv6_target));
        } else {
          const NetworkAdapterInfo& adapter = status->default_adapter_info.front();
          if (ipv4 != !adapter.ipv4_address.empty()) take(ipv4, probes->PingIPv4(ipv4_target));
          if (ipv6 != !adapter.ipv6_address.empty()) take(ipv6, probes->PingIPv6(ipv6_target));
        }
        status->ipv4_available = ipv4;
        status->ipv6_available = ipv6;
        next();
      })
      .Then([probes, status, test_url](zel::Continuation next) {
        HttpProbeResult http = probes->CheckHttpConnectivity(test_url);
        status->dns_available = http.name_resolved;
        status->http_available = http.answered;
        next();
      })
      .Then([status, reply](zel::Continuation) { reply(true, WriteNetworkHardwareStatus(*status)); });
  steps.Run();
}

void NetHardwareDetectTask::Cancel(std::string, zel::ActionReplyCallback reply) {
  // This answers the cancel request itself; the run that it stops sends nothing.
  cancel_flag_.CancelAndRenewFlag();
  reply(true, std::string());
}

}  // namespace zel::plugin::network_hardware
