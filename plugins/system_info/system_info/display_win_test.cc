/*
 * Checks EDID parsing, both ways of listing screens and the GPU adapter list against made-up
 * machines. MakeEdid and Descriptor build blocks byte by byte, and NameCases is one table used
 * twice: directly on GetMonitorName and again through connector directories. The DRM and GPU tests
 * lay out a fake sysfs tree in a temporary directory, so the screens and adapters they expect come
 * from the fixture. The RandR test needs an Xvfb server and skips when there is none.
 */
#include "plugins/system_info/system_info/display_win.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <map>

#include "base/logging.h"
#include "plugins/system_info/system_info/gpu_win.h"
#include "plugins/system_info/system_info/test/machine_fixture.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace zel::plugin::system_info {
namespace {

constexpr uint16_t kMakerGsm = 0x1E6D;  // G S M in five-bit letters

// A 128-byte base block for the given maker, product 0x5B09, 1920x1080 at
// 60 Hz, with the given 18-byte descriptors at 72, 90 and 108.
std::string MakeEdid(const std::vector<std::string>& descriptors, uint16_t maker = kMakerGsm) {
  // Slots that no descriptor fills stay zero: their tag is 0, not 0xFC, so the name search passes
  // them by.
  std::string edid(128, '\0');
  const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  for (int i = 0; i < 8; ++i) edid[i] = static_cast<char>(header[i]);
  edid[8] = static_cast<char>(maker >> 8);
  edid[9] = static_cast<char>(maker & 0xFF);
  edid[10] = 0x09;
  edid[11] = 0x5B;
  // 148.5 MHz; 1920 + 280 by 1080 + 45.
  const unsigned char timing[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 18; ++i) edid[54 + i] = static_cast<char>(timing[i]);
  // Descriptors past the third are ignored. Resizing to 18 pads a short one and cuts a long one,
  // so replace keeps the block at 128 bytes and the later slots in place.
  for (size_t i = 0; i < descriptors.size() && i < 3; ++i) {
    std::string block = descriptors[i];
    block.resize(18, '\0');
    edid.replace(72 + 18 * i, 18, block);
  }
  return edid;
}

// A display descriptor: tag, reserved byte, then the 13 bytes of text padded
// with `pad`.
std::string Descriptor(unsigned char tag, const std::string& text, char pad = ' ', char reserved = '\0') {
  // The length is given because the literal is all NULs and would otherwise end at the first.
  std::string block("\0\0\0", 3);
  block.push_back(static_cast<char>(tag));
  block.push_back(reserved);
  block += text;
  block.resize(18, pad);
  return block;
}

struct NameCase {
  const char* what;
  std::string edid;
  std::string name;
};

// The rows cover the order of choice: a name without stray bytes, then the first text with some,
// then maker and product code, then the fixed fallback. In the junk rows the bytes 01 F Z 90 P !
// 02 83 11 give FZP!: the leading 01 is stepped over, and 90 is dropped and makes the text stray
// at P. The literal is split after 01 because a hex escape would take the F as another digit.
std::vector<NameCase> NameCases() {
  std::string two_names = MakeEdid({Descriptor(0xFC, "FIRST\n"), Descriptor(0xFC, "SECOND\n")});
  std::string name_first = MakeEdid({});
  // Overwrites the timing, so the search finds a name in the very first slot.
  name_first.replace(54, 18, Descriptor(0xFC, "AT 54\n"));
  return {
      {"line feed and blanks", MakeEdid({Descriptor(0xFF, "SN123"), Descriptor(0xFC, "MONITOR 27\n  ")}),
       "MONITOR 27"},
      {"thirteen letters", MakeEdid({Descriptor(0xFC, "ABCDEFGHIJKLM")}), "ABCDEFGHIJKLM"},
      {"reserved byte set", MakeEdid({Descriptor(0xFC, "Lenovo AIO PC", ' ', ' ')}), "Lenovo AIO PC"},
      {"NUL padding", MakeEdid({Descriptor(0xFC, "INSPIRON ONE", '\0')}), "INSPIRON ONE"},
      {"bytes after the line feed", MakeEdid({Descriptor(0xFC, "DELL\nP2419H  ")}), "DELL"},
      {"blanks before NUL padding", MakeEdid({Descriptor(0xFC, "LCD   ", '\0')}), "LCD"},
      {"bytes outside printable ASCII", MakeEdid({Descriptor(0xFC, "AC\xFFME 24 \r\x7F\n")}), "ACME 24"},
      {"only 0xFF bytes", MakeEdid({Descriptor(0xFC, "", '\xFF')}), "GSM5B09"},
      {"maker _YM", MakeEdid({Descriptor(0xFC, "ODD MAKER\n")}, 0x7F2D), "ODD MAKER"},
      {"maker HB@ without a name", MakeEdid({Descriptor(0xFF, "SN1")}, 0x2040), "HB@5B09"},
      {"the first name descriptor counts", two_names, "FIRST"},
      {"a blank name descriptor before the name",
       MakeEdid({Descriptor(0xFC, "\n"), Descriptor(0xFC, "REAL NAME\n")}), "REAL NAME"},
      {"junk with printable bytes before a name",
       MakeEdid({Descriptor(0xFC, "\x01" "FZ\x90P!\x02\x83\x11"), Descriptor(0xFC, "HSD150PX17-A\n")}), "HSD150PX17-A"},
      {"junk with printable bytes and nothing better",
       MakeEdid({Descriptor(0xFC, "\x01" "FZ\x90P!\x02\x83\x11"), Descriptor(0xFF, "SN1")}), "FZP!"},
      {"a junk-only name descriptor before the name",
       MakeEdid({Descriptor(0xFC, "\x01\x02\x7F", '\xFF'), Descriptor(0xFF, "SN1"), Descriptor(0xFC, "LATER\n")}),
       "LATER"},
      {"reserved byte 2 set", MakeEdid({std::string("\0\0\x01\xFC\0NAME\n", 10)}), "NAME"},
      {"leading NUL and blank padding", MakeEdid({Descriptor(0xFC, std::string("\0\0 ACER X\n", 10))}), "ACER X"},
      {"high-byte padding", MakeEdid({Descriptor(0xFC, "VX2458", '\xA0')}), "VX2458"},
      {"a name in the first descriptor slot", name_first, "AT 54"},
      {"only serial and range descriptors", MakeEdid({Descriptor(0xFF, "SN1"), Descriptor(0xFD, "")}), "GSM5B09"},
      {"a name of zero bytes only", MakeEdid({std::string("\0\0\0\xFC", 4)}), "GSM5B09"},
      {"no EDID", "", kUnknownDisplay},
      {"not an EDID block", std::string(128, 'x'), kUnknownDisplay},
      {"truncated block", MakeEdid({Descriptor(0xFC, "SHORT")}).substr(0, 100), kUnknownDisplay},
  };
}

TEST(EdidTest, MonitorNames) {
  for (const NameCase& c : NameCases()) EXPECT_EQ(GetMonitorName(c.edid), c.name) << c.what;
}

TEST(EdidTest, ABlockWithoutTheHeaderIsLogged) {
  // The capture has to exist before the call to see the message. The 256 bytes pass the length
  // check, but byte 0 must be 0x00, so the header check fails.
  zc::testing::ScopedLogCapture logs;
  EXPECT_EQ(GetMonitorName(std::string(256, '\xFF')), kUnknownDisplay);
  EXPECT_TRUE(logs.Contains("get edid failed"));
}

TEST(EdidTest, HardwareIdTakesTheMakerBitsAsTheyAre) {
  EXPECT_EQ(EdidHardwareId(MakeEdid({})), "GSM5B09");
  // 0x7F2D splits into 31, 25 and 13: '@' + 31 is '_', then Y and M. In the name table 0x2040
  // gives 8, 2 and 0, hence HB@.
  EXPECT_EQ(EdidHardwareId(MakeEdid({}, 0x7F2D)), "_YM5B09");
  EXPECT_EQ(EdidHardwareId(MakeEdid({}, 0x0000)), "@@@5B09");
  // One byte short of a base block: the header is intact, yet the length alone rejects it.
  EXPECT_EQ(EdidHardwareId(MakeEdid({}).substr(0, 127)), "");
}

TEST(EdidTest, RefreshRateOfTheFirstDetailedTimingRoundsHalfUp) {
  // 800 + 200 by 600 + 400: a million pixels per frame, so the rate is the
  // clock (in 10 kHz) over 100.
  auto with_clock = [](uint16_t clock_10khz) {
    std::string edid = MakeEdid({});
    // The shared byte 0x30 adds 0x300 to 0x20 for 800 active columns and nothing to the blanking
    // 0xC8 = 200; 0x21 makes 0x258 = 600 lines and 0x190 = 400 blank ones.
    const unsigned char timing[8] = {static_cast<unsigned char>(clock_10khz & 0xFF),
                                     static_cast<unsigned char>(clock_10khz >> 8), 0x20, 0xC8, 0x30, 0x58, 0x90, 0x21};
    for (int i = 0; i < 8; ++i) edid[54 + i] = static_cast<char>(timing[i]);
    return edid;
  };
  EXPECT_EQ(EdidRefreshRate(MakeEdid({})), 60);
  // 5950 is 59.5 Hz and goes up to 60; 5949 is 59.49 and goes down, which holds the rounding point
  // from both sides.
  EXPECT_EQ(EdidRefreshRate(with_clock(5950)), 60);
  EXPECT_EQ(EdidRefreshRate(with_clock(5949)), 59);
  EXPECT_EQ(EdidRefreshRate(with_clock(0)), 0);
  EXPECT_EQ(EdidRefreshRate(""), 0);
}

// Of the four connectors two may pass: HDMI-A-1 fails on enabled and DP-1 on status. The helper
// writes no connector_id, so the default DeviceCurrentMode is not asked and the preferred mode is
// what the test sees.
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
  // eDP-1 was created first but comes second: names are sorted by byte value, and D is before e.
  // The primary flag follows that order.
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

// The mode shown now wins over the preferred one; where it cannot be read,
// the preferred mode stands.
TEST(DrmScreensTest, TheCurrentModeOverThePreferredOne) {
  zc::testing::ScopedTempDir dir;
  test::MachineFixture fixture(dir.path());
  fixture.AddGpu("card0", "0000:00:02.0", "i915", 0x8086, 0x9a49);
  std::string card = "sys/devices/pci0000:00/0000:00:02.0/drm/card0/";
  auto connector = [&](const std::string& name, const char* id) {
    fixture.Write(card + "card0-" + name + "/status", "connected\n");
    fixture.Write(card + "card0-" + name + "/enabled", "enabled\n");
    fixture.Write(card + "card0-" + name + "/modes", "1920x1080\n1280x720\n");
    fixture.Write(card + "card0-" + name + "/edid", MakeEdid({}));
    if (id) fixture.Write(card + "card0-" + name + "/connector_id", id);
    fixture.Link("sys/class/drm/card0-" + name, card + "card0-" + name);
  };
  connector("DP-1", "95\n");     // shows 2560x1440 at 144 Hz
  connector("DP-2", "96\n");     // the query fails
  connector("HDMI-A-1", nullptr);  // an older kernel without the id
  // Records the calls so that the test can check which connectors were asked about, as well as the
  // result.
  std::vector<std::pair<std::string, uint32_t>> asked;
  auto current = [&](const std::string& card_name, uint32_t id) -> std::optional<sysinfo::DrmMode> {
    asked.emplace_back(card_name, id);
    if (id == 95) return sysinfo::DrmMode{2560, 1440, 144};
    return std::nullopt;
  };
  std::vector<ScreenInfo> screens = ScreensFromDrm(fixture.path("sys"), current);
  ASSERT_EQ(screens.size(), 3u);
  struct Expected {
    const char* name;
    uint32_t width, height;
    int32_t hz;
  } expected[] = {{"DP-1", 2560, 1440, 144}, {"DP-2", 1920, 1080, 60}, {"HDMI-A-1", 1920, 1080, 60}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(screens[i].device_name, expected[i].name);
    EXPECT_EQ(screens[i].width, expected[i].width) << expected[i].name;
    EXPECT_EQ(screens[i].height, expected[i].height) << expected[i].name;
    EXPECT_EQ(screens[i].refresh_rate_hz_current, expected[i].hz) << expected[i].name;
  }
  // HDMI-A-1 must be absent: without an id the callback is not called. The calls come in sorted
  // connector order, with the card name cut at the dash.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, uint32_t>>{{"card0", 95}, {"card0", 96}}));
}

TEST(DrmScreensTest, MonitorNamesFromTheConnectorsEdid) {
  zc::testing::ScopedTempDir dir;
  test::MachineFixture fixture(dir.path());
  fixture.AddGpu("card0", "0000:00:02.0", "i915", 0x8086, 0x9a49);
  std::string card = "sys/devices/pci0000:00/0000:00:02.0/drm/card0/";
  std::vector<NameCase> cases = NameCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string connector = card + "card0-DP-" + std::to_string(i);
    fixture.Write(connector + "/status", "connected\n");
    fixture.Write(connector + "/enabled", "enabled\n");
    fixture.Write(connector + "/modes", "1920x1080\n");
    fixture.Write(connector + "/edid", cases[i].edid);
    fixture.Link("sys/class/drm/card0-DP-" + std::to_string(i), connector);
  }
  // Keyed by connector name, because sorting puts DP-10 before DP-2 and the list order does not
  // match the row numbers.
  std::map<std::string, std::string> names;
  for (const ScreenInfo& screen : ScreensFromDrm(fixture.path("sys"))) names[screen.device_name] = screen.hardware_id;
  // A dropped connector shows here: rows with an empty or broken EDID still have to yield a
  // screen.
  ASSERT_EQ(names.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(names["DP-" + std::to_string(i)], cases[i].name) << cases[i].what;
}

// Xvfb, like a plain X session, sets no primary output.
TEST(RandrScreensTest, WithoutAPrimaryOutputTheFirstScreenIs) {
  // Declared outside the block so that the result outlives the server object, which is destroyed
  // at the closing brace.
  std::optional<std::vector<ScreenInfo>> screens;
  {
    zc::testing::XvfbServer server(1024, 768);
    if (!server.skip_reason().empty()) GTEST_SKIP() << server.skip_reason();
    const char* old = getenv("DISPLAY");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    setenv("DISPLAY", server.display().c_str(), 1);
    screens = ScreensFromRandr("GPU A");
    // Put back before an assertion can leave the test, and removed if it was not set, so later
    // tests see the environment as it was.
    if (old) setenv("DISPLAY", saved.c_str(), 1); else unsetenv("DISPLAY");
  }
  if (!screens) GTEST_SKIP() << "built without RandR";
  ASSERT_FALSE(screens->empty());
  EXPECT_TRUE(screens->front().is_primary);
  EXPECT_EQ(std::count_if(screens->begin(), screens->end(), [](const ScreenInfo& s) { return s.is_primary; }), 1);
  EXPECT_EQ(screens->front().width, 1024u);
}

TEST(GpuTest, HardwareAdaptersWithStableLuids) {
  zc::testing::ScopedTempDir dir;
  test::MachineFixture fixture(dir.path());
  fixture.AddGpu("card0", "0000:00:02.0", "i915", 0x8086, 0x9a49);
  fixture.AddGpu("card1", "0000:01:00.0", "amdgpu", 0x1002, 0x73bf);
  fixture.Write("sys/devices/pci0000:00/0000:01:00.0/mem_info_vram_total", "17163091968\n");
  // The adapter list must leave this card out and log it, while the two PCI cards keep indexes 0
  // and 1.
  fixture.Write("sys/devices/virtual/drm/card2/dev", "226:2\n");  // a software frame buffer
  fixture.Link("sys/class/drm/card2", "sys/devices/virtual/drm/card2");
  zc::testing::ScopedLogCapture logs;
  std::vector<GpuInfo> gpus = ToGpuInfos(EnumerateGpuAdapters(fixture.path("sys")));
  ASSERT_EQ(gpus.size(), 2u);
  EXPECT_EQ(gpus[0].physical_index, 0);
  EXPECT_EQ(gpus[1].physical_index, 1);
  // Larger than 32 bits can hold, so a narrowed byte count would fail.
  EXPECT_EQ(gpus[1].dedicated_memory_bytes, 17163091968);
  // The expected id is computed from the PCI address alone, so it does not hang on the enumeration
  // order.
  EXPECT_EQ(gpus[0].device_id, sysinfo::FormatLuid(sysinfo::LuidForDevice("0000:00:02.0")));
  EXPECT_TRUE(gpus[0].device_id.starts_with("0x00000000-0x"));
  // The fixed prefix has 13 characters, which leaves 8 after it.
  EXPECT_EQ(gpus[0].device_id.size(), 21u);
  EXPECT_TRUE(logs.Contains("software device "));
  EXPECT_NE(gpus[0].device_id, gpus[1].device_id);
}

}  // namespace
}  // namespace zel::plugin::system_info
