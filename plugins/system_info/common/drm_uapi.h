// The records of the kernel's DRM mode-setting queries that the screen
// list uses (the kernel's ABI, laid out as the kernel lays it out).
#ifndef PLUGINS_SYSTEM_INFO_COMMON_DRM_UAPI_H_
#define PLUGINS_SYSTEM_INFO_COMMON_DRM_UAPI_H_

#include <sys/ioctl.h>

#include <cstdint>

namespace zel::sysinfo::drm_uapi {

struct ModeInfo {
  uint32_t clock;  // kHz
  uint16_t hdisplay, hsync_start, hsync_end, htotal, hskew;
  uint16_t vdisplay, vsync_start, vsync_end, vtotal, vscan;
  uint32_t vrefresh;
  uint32_t flags;
  uint32_t type;
  char name[32];
};
static_assert(sizeof(ModeInfo) == 68);

struct GetConnector {
  uint64_t encoders_ptr;
  uint64_t modes_ptr;
  uint64_t props_ptr;
  uint64_t prop_values_ptr;
  uint32_t count_modes;
  uint32_t count_props;
  uint32_t count_encoders;
  uint32_t encoder_id;  // the encoder driving it now, 0 for none
  uint32_t connector_id;
  uint32_t connector_type;
  uint32_t connector_type_id;
  uint32_t connection;
  uint32_t mm_width, mm_height;
  uint32_t subpixel;
  uint32_t pad;
};
static_assert(sizeof(GetConnector) == 80);

struct GetEncoder {
  uint32_t encoder_id;
  uint32_t encoder_type;
  uint32_t crtc_id;  // 0 for none
  uint32_t possible_crtcs;
  uint32_t possible_clones;
};
static_assert(sizeof(GetEncoder) == 20);

struct Crtc {
  uint64_t set_connectors_ptr;
  uint32_t count_connectors;
  uint32_t crtc_id;
  uint32_t fb_id;
  uint32_t x, y;
  uint32_t gamma_size;
  uint32_t mode_valid;
  ModeInfo mode;
};
static_assert(sizeof(Crtc) == 104);

inline constexpr unsigned long kGetCrtc = _IOWR('d', 0xA1, Crtc);
inline constexpr unsigned long kGetEncoder = _IOWR('d', 0xA6, GetEncoder);
inline constexpr unsigned long kGetConnector = _IOWR('d', 0xA7, GetConnector);

}  // namespace zel::sysinfo::drm_uapi

#endif  // PLUGINS_SYSTEM_INFO_COMMON_DRM_UAPI_H_
