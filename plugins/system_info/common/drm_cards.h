#ifndef PLUGINS_SYSTEM_INFO_COMMON_DRM_CARDS_H_
#define PLUGINS_SYSTEM_INFO_COMMON_DRM_CARDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/system_info/common/luid.h"

namespace zel::sysinfo {

// One DRM card (<sys>/class/drm/cardN), the graphics adapter behind it.
struct DrmCard {
  std::string name;         // card0
  std::string bus_address;  // 0000:01:00.0, or the card name without a bus device
  std::string driver;       // i915, amdgpu, vkms, ...
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  bool software = false;    // virtual or firmware frame buffers
  AdapterLuid luid;
};

// Cards in name order (card0, card1, ...); connectors (card0-DP-1) are not cards.
std::vector<DrmCard> ListDrmCards(const std::string& sys_root);

// The card behind a connector or render node name under <sys>/class/drm.
std::string BusAddressOfDrmNode(const std::string& sys_root, const std::string& node);

}  // namespace zel::sysinfo

#endif  // PLUGINS_SYSTEM_INFO_COMMON_DRM_CARDS_H_
