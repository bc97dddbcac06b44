// "network_hardware_detect_task": one JSON status of the network hardware,
// connectivity confirmed by ICMP echo where the report and the default
// adapter disagree, and name and HTTP reachability of a test URL.
#ifndef PLUGINS_NET_DETECTOR_NETWORK_HARDWARE_DETECT_NETWORK_HARDWARE_DETECT_H_
#define PLUGINS_NET_DETECTOR_NETWORK_HARDWARE_DETECT_NETWORK_HARDWARE_DETECT_H_

#include <memory>
#include <string>

#include "plugins/net_detector/network_hardware_detect/network_probes.h"
#include "src/engine/plugin_object.h"
#include "src/engine/promise.h"

namespace zel::plugin::network_hardware {

class NetHardwareDetectTask : public zel::PluginObject {
 public:
  // The probes and the targets; empty targets come from the settings file.
  struct Options {
    std::shared_ptr<NetworkProbes> probes;
    std::string default_test_url;
    std::string icmp_ipv4_target;
    std::string icmp_ipv6_target;
  };

  NetHardwareDetectTask();
  explicit NetHardwareDetectTask(Options options);
  ~NetHardwareDetectTask() override;

  bool Init() override;
  void Uninit() override;

 private:
  void Run(std::string payload, zel::ActionReplyCallback reply);
  void Cancel(std::string payload, zel::ActionReplyCallback reply);

  Options options_;
  zel::CancelToken cancel_flag_;
};

}  // namespace zel::plugin::network_hardware

#endif  // PLUGINS_NET_DETECTOR_NETWORK_HARDWARE_DETECT_NETWORK_HARDWARE_DETECT_H_
