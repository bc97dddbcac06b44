/*
 * Follows the kernel's chain from connector to encoder to CRTC, each answer giving the id for the
 * next query, and turns the CRTC's mode into size and rate. A failed query, a zero id or an
 * invalid mode leaves the result empty.
 */
#include "plugins/system_info/common/drm_modes.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "plugins/system_info/common/drm_uapi.h"

namespace zel::sysinfo {

namespace {

// Repeats without limit while the call is interrupted or asked to try again; other errors go back
// to the caller.
int Retried(const DrmIoctl& call, int fd, unsigned long request, void* arg) {
  int result = 0;
  do {
    result = call(fd, request, arg);
  } while (result == -1 && (errno == EINTR || errno == EAGAIN));
  return result;
}

}  // namespace

std::optional<DrmMode> ReadDrmCurrentMode(const std::string& device, uint32_t connector_id,
                                          const DrmIoctl& ioctl_call) {
  const DrmIoctl call = ioctl_call ? ioctl_call : [](int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
  };
  int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  // With a replaced ioctl the queries go on even without a descriptor, so tests need no device.
  if (fd < 0 && !ioctl_call) return std::nullopt;
  std::optional<DrmMode> result;
  // One mode slot: with none the kernel probes the connector again, which
  // reads the monitor and takes long.
  drm_uapi::ModeInfo modes[1] = {};
  drm_uapi::GetConnector connector{};
  connector.modes_ptr = reinterpret_cast<uintptr_t>(modes);
  connector.count_modes = 1;
  connector.connector_id = connector_id;
  drm_uapi::GetEncoder encoder{};
  drm_uapi::Crtc crtc{};
  if (Retried(call, fd, drm_uapi::kGetConnector, &connector) == 0 && connector.encoder_id != 0) {
    encoder.encoder_id = connector.encoder_id;
    if (Retried(call, fd, drm_uapi::kGetEncoder, &encoder) == 0 && encoder.crtc_id != 0) {
      crtc.crtc_id = encoder.crtc_id;
      if (Retried(call, fd, drm_uapi::kGetCrtc, &crtc) == 0 && crtc.mode_valid) {
        DrmMode mode;
        mode.width = crtc.mode.hdisplay;
        mode.height = crtc.mode.vdisplay;
        mode.refresh_hz = static_cast<int32_t>(crtc.mode.vrefresh);
        // Pixel clock over pixels per frame, rounded to nearest: 148500 kHz with 2200 x 1125 is
        // 148500000 / 2475000 = 60.
        if (mode.refresh_hz == 0 && crtc.mode.htotal && crtc.mode.vtotal) {
          uint64_t pixels = static_cast<uint64_t>(crtc.mode.htotal) * crtc.mode.vtotal;
          mode.refresh_hz = static_cast<int32_t>((static_cast<uint64_t>(crtc.mode.clock) * 1000 + pixels / 2) / pixels);
        }
        result = mode;
      }
    }
  }
  if (fd >= 0) ::close(fd);
  return result;
}

}  // namespace zel::sysinfo
