#include "plugins/system_info/system_info/display_win.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "plugins/system_info/system_info/gpu_win.h"
#include "plugins/system_info/system_info/test/machine_fixture.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zel::plugin::system_info {
namespace {

// A 128-byte base block for maker GSM, product 0x5B09, 1920x1080 at 60 Hz,
// with the given 18-byte descriptors at 72, 90 and 108.
std::string MakeEdid(const std::vector<std::string>& descriptors) {
  std::string edid(128, '\0');
  const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  for (int i = 0; i < 8; ++i) edid[i] = static_cast<char>(header[i]);
  edid[8] = 0x1E;  // G S M in five-bit letters
  edid[9] = 0x6D;
  edid[10] = 0x09;
  edid[11] = 0x5B;
  // 148.5 MHz; 1920 + 280 by 1080 + 45.
  const unsigned char timing[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 18; ++i) edid[54 + i] = static_cast<char>(timing[i]);
  for (size_t i = 0; i < descriptors.size() && i < 3; ++i) {
    std::string block = descriptors[i];
    block.resize(18, '\0');
    edid.replace(72 + 18 * i, 18, block);
  }
  return edid;
}

std::string Descriptor(unsigned char tag, const std::string& text) {
  std::string block("\0\0\0", 3);
  block.push_back(static_cast<char>(tag));
  block.push_back('\0');
  block += text;
  block.resize(18, ' ');  // names end in a line feed and blank padding
  return block;
}

TEST(EdidTest, MonitorNames) {
  struct Case {
    const char* what;
    std::string edid;
    std::string name;
  };
  const Case cases[] = {
      {"name descriptor with line feed and blanks", MakeEdid({Descriptor(0xFF, "SN123"), Descriptor(0xFC, "MONITOR 27\n  ")}),
       "MONITOR 27"},
      {"thirteen letters", MakeEdid({Descriptor(0xFC, "ABCDEFGHIJKLM")}), "ABCDEFGHIJKLM"},
      {"only serial and range descriptors", MakeEdid({Descriptor(0xFF, "SN1"), Descriptor(0xFD, "")}), "GSM5B09"},
      {"a name of zero bytes only", MakeEdid({std::string("\0\0\0\xFC", 4)}), "GSM5B09"},
      {"no EDID", "", kUnknownDisplay},
      {"not an EDID block", std::string(128, 'x'), kUnknownDisplay},
      {"a block shorter than the base block", MakeEdid({Descriptor(0xFC, "SHORT")}).substr(0, 100), kUnknownDisplay},
  };
  for (const Case& c : cases) EXPECT_EQ(GetMonitorName(c.edid), c.name) << c.what;
  EXPECT_EQ(EdidHardwareId(MakeEdid({})), "GSM5B09");
  EXPECT_EQ(EdidRefreshRate(MakeEdid({})), 60);
  EXPECT_EQ(EdidRefreshRate(""), 0);
}

TEST(DrmScreensTest, ConnectedEnabledOutputsOnly) {
  zc::testing::ScopedTempDir dir;
  test::MachineFixture fixture(dir.path());
  fixture.AddGpu("card0", "0000:00:02.0", "i915", 0x8086, 0x9a49);
  std::string card = "sys/devices/pci0000:00/0000:00:02.0/drm/card0/";
  auto connector = [&](const std::string& name, const char* status, const char* enabled, const std::string& edid) {
    fixture.Write(card + "card0-" + name + "/status", status);
    fixture.Write(card + "card0-" + name + "/enabled", enabled);
    fixture.Write(card + "card0-" + name + "/modes", "1920x1080\n1280x720\n");
    fixture.Write(card + "card0-" + name + "/edid", edid);
    fixture.Link("sys/class/drm/card0-" + name, card + "card0-" + name);
  };
  connector("eDP-1", "connected\n", "enabled\n", MakeEdid({Descriptor(0xFC, "Panel\n")}));
  connector("HDMI-A-1", "connected\n", "disabled\n", MakeEdid({}));
  connector("DP-1", "disconnected\n", "disabled\n", "");
  connector("DP-2", "connected\n", "enabled\n", "");

  std::vector<ScreenInfo> screens = ScreensFromDrm(fixture.path("sys"));
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].device_name, "DP-2");
  EXPECT_TRUE(screens[0].is_primary);
  EXPECT_EQ(screens[0].hardware_id, kUnknownDisplay);
  EXPECT_EQ(screens[1].device_name, "eDP-1");
  EXPECT_FALSE(screens[1].is_primary);
  EXPECT_EQ(screens[1].hardware_id, "Panel");
  EXPECT_EQ(screens[1].width, 1920u);
  EXPECT_EQ(screens[1].height, 1080u);
  EXPECT_EQ(screens[1].refresh_rate_hz_current, 60);
  sysinfo::DrmCard adapter = sysinfo::ListDrmCards(fixture.path("sys")).at(0);
  EXPECT_EQ(screens[1].connected_adapter_model, AdapterDescription(adapter));

  nlohmann::json json = nlohmann::json(screens[1]);
  EXPECT_EQ(json["resolution_current"], (nlohmann::json{{"width", 1920u}, {"height", 1080u}}));
  EXPECT_EQ(json["is_primary"], false);
}

TEST(GpuTest, HardwareAdaptersWithStableLuids) {
  zc::testing::ScopedTempDir dir;
  test::MachineFixture fixture(dir.path());
  fixture.AddGpu("card0", "0000:00:02.0", "i915", 0x8086, 0x9a49);
  fixture.AddGpu("card1", "0000:01:00.0", "amdgpu", 0x1002, 0x73bf);
  fixture.Write("sys/devices/pci0000:00/0000:01:00.0/mem_info_vram_total", "17163091968\n");
  fixture.Write("sys/devices/virtual/drm/card2/dev", "226:2\n");  // a software frame buffer
  fixture.Link("sys/class/drm/card2", "sys/devices/virtual/drm/card2");
  zc::testing::ScopedLogCapture logs;
  std::vector<GpuInfo> gpus = ToGpuInfos(EnumerateGpuAdapters(fixture.path("sys")));
  ASSERT_EQ(gpus.size(), 2u);
  EXPECT_EQ(gpus[0].physical_index, 0);
  EXPECT_EQ(gpus[1].physical_index, 1);
  EXPECT_EQ(gpus[1].dedicated_memory_bytes, 17163091968);
  EXPECT_EQ(gpus[0].device_id, sysinfo::FormatLuid(sysinfo::LuidForDevice("0000:00:02.0")));
  EXPECT_TRUE(gpus[0].device_id.starts_with("0x00000000-0x"));
  EXPECT_EQ(gpus[0].device_id.size(), 21u);
  EXPECT_TRUE(logs.Contains("software device "));
  EXPECT_NE(gpus[0].device_id, gpus[1].device_id);
}

}  // namespace
}  // namespace zel::plugin::system_info
