#include "plugins/system_info/public/records.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace zel::sysinfo {
namespace {

TEST(SystemUsageReaderTest, ReadsWhatTheWriterWrote) {
  SystemUsage usage;
  usage.cpu = {12.5f, 2400};
  usage.memory = {1, 2, 3, 4};
  DiskUsage disk;
  disk.active_time_usage_percent = 7.5f;
  disk.io_read_bps = 5;
  disk.disk_index = 1;
  disk.device_id = "\\\\.\\PhysicalDrive1";
  disk.volumes = {{"vol", "C:", 100, 50}};
  usage.disks = {disk};
  usage.gpus = {{0x1A2B3C4D, 1, 2, 3, 4, 5}};

  SystemUsage back = SystemUsageFromJson(nlohmann::json(usage));
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(back)), base::WriteJsonText(nlohmann::json(usage)));
}

TEST(SystemUsageReaderTest, ValuesOfAnotherTypeReadAsMissing) {
  const char* cases[] = {
      R"([1,2])",
      R"({"cpu":"fast","memory":[],"disks":{},"gpus":7})",
      R"({"cpu":{"cpu_usage_percent":"12","current_speed_mhz":true},"disks":[3,{"device_id":9,"volumes":"x"}]})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    SystemUsage usage = SystemUsageFromJson(base::ParseJsonText(text));
    EXPECT_EQ(usage.cpu.cpu_usage_percent, 0);
    EXPECT_EQ(usage.cpu.current_speed_mhz, 0);
    EXPECT_EQ(usage.memory.physical_memory_total_bytes, 0u);
    EXPECT_TRUE(usage.gpus.empty());
    for (const DiskUsage& disk : usage.disks) {
      EXPECT_TRUE(disk.device_id.empty());
      EXPECT_TRUE(disk.volumes.empty());
    }
  }
}

}  // namespace
}  // namespace zel::sysinfo
