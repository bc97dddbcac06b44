/*
 * Checks the hexadecimal parser by table, then the converter's lists, first through direct Update
 * calls and then through a fake plug-in host. The fixture resets the singleton before and after
 * each test, so lists and pending replies do not carry over. The host test goes through the whole
 * path from Init to the lists, including a reply that fails.
 */
#include "curavel/hardware_index_converter.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "curavel/test/shell_test_support.h"
#include "testing/log_capture.h"

namespace curavel {

namespace {

using zel::plugin::system_info::DiskInfo;
using zel::plugin::system_info::GpuInfo;
using zel::plugin::system_info::SystemBasicInfo;

// Signs, prefixes and limits meet here: "+1a" loses its plus and gives 1*16+10 = 26, while "0x0x1"
// loses one prefix and fails at the second 'x'. FFFFFFFF is the largest value accepted.
TEST(HexParseTest, Table) {
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  } cases[] = {
      {"+1a", 26},       {"0X1A", 26},        {"0x1a", 26},          {"1A", 26},
      {"0x", std::nullopt}, {"12G", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt},  {"+", std::nullopt}, {"+0x", std::nullopt},
      {"FFFFFFFF", 0xffffffffu}, {"100000000", std::nullopt}, {"0000000000000001", 1},
      {"0x0x1", std::nullopt}, {"0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHexUint32(c.text), c.value) << c.text;
}

// Fills in the identifiers alone, since Update reads no other GPU field.
SystemBasicInfo WithGpus(std::vector<std::string> ids) {
  SystemBasicInfo info;
  for (const std::string& id : ids) {
    GpuInfo gpu;
    gpu.device_id = id;
    info.gpus.push_back(gpu);
  }
  return info;
}

class HardwareIndexConverterTest : public ::testing::Test {
 protected:
  void SetUp() override { converter()->ResetForTesting(); }
  void TearDown() override { converter()->ResetForTesting(); }
  HardwareIndexConverter* converter() { return HardwareIndexConverter::GetInstance(); }
};

TEST_F(HardwareIndexConverterTest, IndexesPositionsAndDisks) {
  SystemBasicInfo info = WithGpus({"0x00000000-0x0000D1B7", "0x00000000-0x00012A40"});
  DiskInfo disk;
  disk.device_id = "\\\\.\\PhysicalDrive0";
  disk.type = "SSD";
  info.disks.push_back(disk);
  converter()->Update(info);
  EXPECT_EQ(converter()->GetGpuIndexCount(), 2u);
  // 0xD1B7 is 53687 and 0x12A40 is 76352; the part before the dash plays no role.
  EXPECT_EQ(converter()->GetGpuIndexAt(0), 53687u);
  EXPECT_EQ(converter()->GetGpuIndexAt(1), 76352u);
  EXPECT_EQ(converter()->GetGpuIndexAt(2), 0u);
  EXPECT_EQ(converter()->GetGpuPosition(76352), 1u);
  // An index that is not listed gives 0, just as the first position would.
  EXPECT_EQ(converter()->GetGpuPosition(5), 0u);
  EXPECT_EQ(converter()->FindDisk("\\\\.\\PhysicalDrive0").type, "SSD");
  EXPECT_EQ(converter()->FindDisk("\\\\.\\physicaldrive0"), DiskInfo());

  converter()->Uninit();
  EXPECT_EQ(converter()->GetGpuIndexCount(), 0u);
  // Uninit empties the GPU list but keeps the disks; the empty record passed to Update below is
  // what removes them.
  EXPECT_EQ(converter()->FindDisk("\\\\.\\PhysicalDrive0").type, "SSD");

  converter()->Update(SystemBasicInfo());
  EXPECT_EQ(converter()->FindDisk("\\\\.\\PhysicalDrive0"), DiskInfo());
}

TEST_F(HardwareIndexConverterTest, DeviceIdsWithoutAUsableLowPart) {
  // Five of the twelve identifiers survive: "+1a" and "0X1A" give 26, the zero-padded one gives 1,
  // and the last two give 5 each. "a-b-c" fails because "b-c" still contains a dash.
  converter()->Update(WithGpus({"", "nodash", "0x1-", "0x1-0x", "0x1-12G", "0x1-+1a", "0x1-0X1A",
                                "a-b-c", "0x1-0x100000000", "0x1-00000000001", "0x1-5", "0x2-5"}));
  std::vector<uint64_t> got;
  for (uint64_t i = 0; i < converter()->GetGpuIndexCount(); ++i)
    got.push_back(converter()->GetGpuIndexAt(i));
  EXPECT_EQ(got, (std::vector<uint64_t>{26, 26, 1, 5, 5}));
  // Both final entries hold 5, and the search returns the earlier one, at position 3.
  EXPECT_EQ(converter()->GetGpuPosition(5), 3u);
}

TEST_F(HardwareIndexConverterTest, FetchesTheRecordAtInit) {
  shell_test::ScopedUIThread ui;
  shell_test::FakePluginHost host;
  // Shared with the handler so that the second request can be made to fail while the host keeps
  // running.
  auto fail = std::make_shared<bool>(false);
  host.AddGlobal("global.system_info",
                 {{"action.get_system_info",
                   [fail](zel::PluginObject*, const std::string&, zel::ActionReplyCallback r) {
                     if (*fail) return r(false, "");
                     r(true, R"({"gpus":[{"device_id":"0x00000000-0x0000D1B7"}],"disks":[{"device_id":"d0"}]})");
                   }}});
  host.Start(ui);
  converter()->Init(host.engine().get());
  // The reply arrives through the UI loop, so the test waits for its effect before reading the
  // lists.
  ui.RunUntil([&] { return converter()->GetGpuIndexCount() == 1; });
  EXPECT_EQ(converter()->GetGpuIndexAt(0), 53687u);
  EXPECT_EQ(converter()->FindDisk("d0").device_id, "d0");

  // A failed reply leaves the lists as they are.
  *fail = true;
  zc::testing::ScopedLogCapture logs;
  converter()->Init(host.engine().get());
  // A failed reply changes no list, which leaves the log line as the sign that it has arrived.
  ui.RunUntil([&] { return logs.Contains("get system info failed"); });
  EXPECT_EQ(converter()->GetGpuIndexCount(), 1u);
}

}  // namespace

}  // namespace curavel
