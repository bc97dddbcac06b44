/*
 * Checks the connector, encoder and CRTC walk against a fake kernel passed in as the ioctl call,
 * so no graphics device is needed. Each case breaks or changes one link of the chain and states
 * the mode expected, or none.
 */
#include "plugins/system_info/common/drm_modes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "plugins/system_info/common/drm_uapi.h"

namespace zel::sysinfo {
namespace {

// A kernel with one connector (7) driven by encoder 8 on CRTC 9.
struct FakeKernel {
  uint32_t encoder_of_connector = 8;
  uint32_t crtc_of_encoder = 9;
  uint32_t mode_valid = 1;
  drm_uapi::ModeInfo mode{};
  // Zero matches none of the three requests, so by default nothing fails.
  unsigned long failing = 0;  // a request that fails
  uint32_t asked_modes = 0;

  int operator()(int, unsigned long request, void* arg) {
    if (request == failing) {
      errno = EINVAL;
      return -1;
    }
    if (request == drm_uapi::kGetConnector) {
      auto* c = static_cast<drm_uapi::GetConnector*>(arg);
      // Recorded before the id is checked, so the unknown connector case has a count as well.
      asked_modes = c->count_modes;
      if (c->connector_id != 7) return errno = ENOENT, -1;
      c->encoder_id = encoder_of_connector;
      c->count_modes = 3;  // more than the slot offered: none copied
      return 0;
    }
    if (request == drm_uapi::kGetEncoder) {
      auto* e = static_cast<drm_uapi::GetEncoder*>(arg);
      if (e->encoder_id != 8) return errno = ENOENT, -1;
      e->crtc_id = crtc_of_encoder;
      return 0;
    }
    if (request == drm_uapi::kGetCrtc) {
      auto* c = static_cast<drm_uapi::Crtc*>(arg);
      if (c->crtc_id != 9) return errno = ENOENT, -1;
      c->mode_valid = mode_valid;
      c->mode = mode;
      return 0;
    }
    // A request outside the three known ones fails, so an unexpected query cannot pass unnoticed
    // as success.
    return errno = ENOTTY, -1;
  }
};

drm_uapi::ModeInfo Mode(uint16_t w, uint16_t h, uint32_t vrefresh, uint32_t clock = 0, uint16_t htotal = 0,
                        uint16_t vtotal = 0) {
  drm_uapi::ModeInfo m{};
  m.hdisplay = w;
  m.vdisplay = h;
  m.vrefresh = vrefresh;
  m.clock = clock;
  m.htotal = htotal;
  m.vtotal = vtotal;
  return m;
}

TEST(DrmModesTest, TheModeTheConnectorShowsNow) {
  struct Case {
    const char* what;
    FakeKernel kernel;
    uint32_t connector;
    std::optional<std::tuple<uint32_t, uint32_t, int32_t>> mode;
  };
  // Starts each case from a working 2560 x 1440 mode at 144 Hz and applies a single change to it.
  auto kernel = [](auto change) {
    FakeKernel k;
    k.mode = Mode(2560, 1440, 144);
    change(k);
    return k;
  };
  // In the second case vrefresh is 0, so the rate comes from the timing: 148500000 / (2200 * 1125)
  // = 60. In the third the totals are zero too, and the rate stays 0 while the size is still
  // reported.
  Case cases[] = {
      {"current mode", kernel([](FakeKernel&) {}), 7, std::make_tuple(2560u, 1440u, 144)},
      {"rate from the timing", kernel([](FakeKernel& k) { k.mode = Mode(1920, 1080, 0, 148500, 2200, 1125); }), 7,
       std::make_tuple(1920u, 1080u, 60)},
      {"no rate at all", kernel([](FakeKernel& k) { k.mode = Mode(1920, 1080, 0); }), 7,
       std::make_tuple(1920u, 1080u, 0)},
      {"connector drives nothing", kernel([](FakeKernel& k) { k.encoder_of_connector = 0; }), 7, std::nullopt},
      {"encoder on no CRTC", kernel([](FakeKernel& k) { k.crtc_of_encoder = 0; }), 7, std::nullopt},
      {"CRTC off", kernel([](FakeKernel& k) { k.mode_valid = 0; }), 7, std::nullopt},
      {"unknown connector", kernel([](FakeKernel&) {}), 5, std::nullopt},
      {"refused query", kernel([](FakeKernel& k) { k.failing = drm_uapi::kGetCrtc; }), 7, std::nullopt},
  };
  for (Case& c : cases) {
    // std::ref keeps the call on this very kernel; a plain argument would be copied into the
    // std::function, and asked_modes would change in the copy only.
    std::optional<DrmMode> mode = ReadDrmCurrentMode("/nonexistent/card0", c.connector, std::ref(c.kernel));
    ASSERT_EQ(mode.has_value(), c.mode.has_value()) << c.what;
    if (mode) {
      EXPECT_EQ(std::make_tuple(mode->width, mode->height, mode->refresh_hz), *c.mode) << c.what;
    }
    // A query without a mode slot would probe the monitor again.
    EXPECT_EQ(c.kernel.asked_modes, 1u) << c.what;
  }
}

// No ioctl is passed, so the failed open ends the call before a query is made.
TEST(DrmModesTest, NoDeviceNoMode) {
  EXPECT_FALSE(ReadDrmCurrentMode("/nonexistent/card0", 7).has_value());
}

}  // namespace
}  // namespace zel::sysinfo
