// Settings of the network-detection plug-ins, shipped as
// config/net_detector.json beside the program:
//   {"info_key": "...", "default_test_url": "https://...",
//    "icmp_ipv4_target": "a.b.c.d", "icmp_ipv6_target": "..."}
#ifndef PLUGINS_NET_DETECTOR_COMMON_NET_DETECTOR_SETTINGS_H_
#define PLUGINS_NET_DETECTOR_COMMON_NET_DETECTOR_SETTINGS_H_

#include <filesystem>
#include <string>

namespace zel::plugin::net_detector {

struct NetDetectorSettings {
  std::string info_key;  // the Vespin service's access key; never logged
  std::string default_test_url;
  std::string icmp_ipv4_target;
  std::string icmp_ipv6_target;
};

// Missing members stay empty; a file that cannot be read or is not a JSON
// object gives empty settings and a WARNING.
NetDetectorSettings LoadNetDetectorSettings(const std::filesystem::path& file);
// config/net_detector.json in the program's shipped config folder (`ShippedConfigDir`),
// read once; tests replace it.
NetDetectorSettings GetNetDetectorSettings();
void SetNetDetectorSettingsForTesting(const NetDetectorSettings& settings);

}  // namespace zel::plugin::net_detector

#endif  // PLUGINS_NET_DETECTOR_COMMON_NET_DETECTOR_SETTINGS_H_
