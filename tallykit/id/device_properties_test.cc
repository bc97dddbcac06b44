/*
 * Runs DeviceProperties on canned command outputs to pin down parsing, the PowerShell fallback,
 * missing values and skipped members, then once on the Linux sources. That last test reads the
 * machine it runs on and needs a kernel release and a memory total there.
 */
#include "tallykit/id/device_properties.h"

#include <gtest/gtest.h>

namespace tallyer {
namespace {

// Answers commands from a table; a missing command prints nothing, as a
// missing wmic does on standard output.
class TableSources final : public DeviceSources {
 public:
  // Keyed by the full command text, so fallback entries need kPs in front.
  std::map<std::string, std::string> out;
  // Failing differs from printing nothing: Compute tries no fallback after a failure.
  std::set<std::string> failing;
  std::expected<std::string, std::string> RunCommand(const std::string& c) override {
    if (failing.count(c)) return std::unexpected(std::string("run windows command failed: x"));
    auto it = out.find(c);
    return it == out.end() ? std::string() : it->second;
  }
  std::optional<std::string> FirstMac() override { return mac; }
  int64_t TzOffsetSecs() override { return -18000; }
  uint64_t UptimeMs() override { return uptime_ms; }
  int64_t NowSecs() override { return 1'700'000'000; }
  std::optional<std::string> mac = "00:1A:2B:3C:4D:5E";
  // One hour and half a second, which shows that uptime is cut to whole seconds: 3600.
  uint64_t uptime_ms = 3'600'500;
};

const std::string kPs = "powershell -Command ";

TEST(DeviceProperties, ParsesTheInventoryOutputs) {
  TableSources src;
  // Splitting leaves one '\r' of each "\r\r\n" pair for the trimming, and the blank lines before
  // the value must be passed over.
  src.out["wmic csproduct get UUID /value"] = "\r\r\n\r\r\nUUID=4C4C4544-0042\r\r\n\r\r\n";
  src.out["wmic diskdrive get SerialNumber /value"] = "SerialNumber=ABC.123.\r\r\nSerialNumber=ZZZ\r\r\n";
  // The bare prefix counts as found, so the fallback is not asked.
  src.out["wmic csproduct get Name /value"] = "Name=\r\r\n";
  src.out["wmic baseboard get manufacturer"] = "Manufacturer   \r\r\n  Maker Inc.  \r\r\n\r\r\n";
  src.out["wmic os get Version /value"] = "Version=10.0.19045\r\n";
  // Two modules of 8589934592 add up to 17179869184; the junk line adds 0.
  src.out["wmic Path Win32_PhysicalMemory Get Capacity /value"] =
      "\r\r\nCapacity=8589934592\r\r\nCapacity=8589934592\r\r\nCapacity=junk\r\r\n";
  auto p = DeviceProperties({}, src);
  EXPECT_EQ(p["pc_uuid"], "4C4C4544-0042");
  EXPECT_EQ(p["pc_serial"], "ABC123");
  EXPECT_EQ(p["device_model"], "") << "an empty value after the prefix is still stored";
  EXPECT_EQ(p["device_brand"], "Maker Inc.");
  EXPECT_EQ(p["os_version"], "10.0.19045");
  EXPECT_EQ(p["mem_total"], 17179869184u);
  EXPECT_EQ(p["platform"], "windows");
  EXPECT_EQ(p["sdk_lib"], "Windows");
  EXPECT_EQ(p["mc"], "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(p["tz_offset"], "-18000");
  EXPECT_EQ(p["uptime"], 3600u);
  EXPECT_EQ(p["boot_time"], std::to_string(1'700'000'000 - 3600));
}

TEST(DeviceProperties, FallsBackToPowershellWhenWmicPrintsNothing) {
  TableSources src;
  src.out[kPs + "(Get-WmiObject -Class Win32_DiskDrive).SerialNumber"] = "  ABC.123.\r\n";
  // Plain numbers without Capacity= are summed as well: 4096 + 4096 = 8192.
  src.out[kPs + "(Get-WmiObject -Class Win32_PhysicalMemory).Capacity"] = "4096\r\n4096\r\n";
  src.failing.insert("wmic os get Version /value");
  src.mac.reset();
  src.uptime_ms = 999;
  auto p = DeviceProperties({}, src);
  EXPECT_EQ(p["pc_serial"], "ABC.123.") << "the fallback keeps the dots";
  EXPECT_EQ(p["pc_uuid"], "") << "nothing found gives an empty text";
  EXPECT_FALSE(p.count("device_model"));
  EXPECT_FALSE(p.count("device_brand"));
  EXPECT_FALSE(p.count("os_version")) << "a failing command has no fallback";
  EXPECT_EQ(p["mem_total"], 8192u);
  EXPECT_FALSE(p.count("mc"));
  EXPECT_EQ(p["uptime"], 0u);
  EXPECT_FALSE(p.count("boot_time")) << "under a second since start";
}

TEST(DeviceProperties, SkipsKnownMembers) {
  TableSources src;
  // boot_time is not in this set but goes missing with uptime, from which it is computed.
  auto p = DeviceProperties({"pc_uuid", "platform", "uptime", "mem_total"}, src);
  EXPECT_FALSE(p.count("pc_uuid"));
  EXPECT_FALSE(p.count("platform"));
  EXPECT_FALSE(p.count("uptime"));
  EXPECT_FALSE(p.count("boot_time"));
  EXPECT_FALSE(p.count("mem_total"));
  EXPECT_TRUE(p.count("sdk_lib"));
}

TEST(DeviceProperties, LinuxSourcesAnswerEveryCommand) {
  LinuxDeviceSources src;
  auto p = DeviceProperties({}, src);
  // This row and pc_serial are kEmptyText, so both members exist even on a machine that offers no
  // values.
  EXPECT_TRUE(p.count("pc_uuid"));
  EXPECT_TRUE(p.count("pc_serial"));
  ASSERT_TRUE(p.count("os_version"));
  EXPECT_FALSE(p["os_version"].get<std::string>().empty());
  EXPECT_GT(p["mem_total"].get<uint64_t>(), 0u);
  EXPECT_TRUE(src.RunCommand(kPs + "(Get-WmiObject -Class Win32_PhysicalMemory).Capacity").has_value());
  // The text is in neither command table, so it is answered with an error and nothing is executed.
  EXPECT_FALSE(src.RunCommand("del /q *").has_value());
}

}  // namespace
}  // namespace tallyer
