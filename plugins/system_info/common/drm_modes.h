// The mode a DRM connector shows now, from the kernel's mode-setting
// queries on /dev/dri/cardN (sysfs lists only the modes it could show).
#ifndef PLUGINS_SYSTEM_INFO_COMMON_DRM_MODES_H_
#define PLUGINS_SYSTEM_INFO_COMMON_DRM_MODES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zel::sysinfo {

struct DrmMode {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t refresh_hz = 0;  // 0 when the mode does not say
};

// The kernel's ioctl, replaceable in tests.
using DrmIoctl = std::function<int(int fd, unsigned long request, void* arg)>;

// The current mode of the connector with `connector_id` on the card device
// `device` (/dev/dri/card0): connector, its encoder, the encoder's CRTC.
// nullopt when the device cannot be opened or the connector drives nothing.
std::optional<DrmMode> ReadDrmCurrentMode(const std::string& device, uint32_t connector_id,
                                          const DrmIoctl& ioctl_call = nullptr);

}  // namespace zel::sysinfo

#endif  // PLUGINS_SYSTEM_INFO_COMMON_DRM_MODES_H_
