#include <gtest/gtest.h>

#include "plugins/system_info/public/system_basic_info.h"

namespace {

using namespace zel::plugin::system_info;

TEST(SystemBasicInfoTest, ReadsValueOrDefault) {
  auto empty = ParseSystemBasicInfo("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, SystemBasicInfo());

  auto info = ParseSystemBasicInfo(
      R"({"cpu":{"cores":4.0,"extra":1},"gpus":[{"physical_index":2,"display_name":"G"}],)"
      R"("disks":[{"bus_type":7,"volumes":[{"drive_type":2}]}],"unknown":{"x":1}})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->cpu.cores, 4);
  ASSERT_EQ(info->gpus.size(), 1u);
  EXPECT_EQ(info->gpus[0].device_id, "");
  EXPECT_EQ(info->gpus[0].physical_index, 2);
  EXPECT_EQ(info->gpus[0].display_name, "G");
  EXPECT_EQ(info->disks[0].bus_type, 7);
  EXPECT_EQ(info->disks[0].volumes[0].drive_type, 2);

  for (const char* bad : {"not json", "[]", R"({"cpu":{"cores":"4"}})", R"({"gpus":{}})",
                          R"({"screens":[{"is_primary":1}]})",
                          R"({"screens":[{"resolution_current":[1920,1080]}]})", R"({"os":{"name":5}})"})
    EXPECT_FALSE(ParseSystemBasicInfo(bad).has_value()) << bad;
}

TEST(SystemBasicInfoTest, WritesEveryKeySortedAndReadsBack) {
  SystemBasicInfo info;
  info.os.name = "Debian";
  info.os.install_time_s = 1700000000;
  info.memory.page_file_total_bytes = 1ull << 40;
  GpuInfo gpu;
  gpu.device_id = "0x00000000-0x0000D1B7";
  gpu.dedicated_memory_bytes = -1;
  info.gpus.push_back(gpu);
  DiskInfo disk;
  disk.model_name = "Disk é";
  disk.volumes.push_back(VolumeInfo{"v", "/", "ext4", 2, 10, 5});
  info.disks.push_back(disk);
  ScreenInfo screen;
  screen.is_primary = true;
  screen.width = 1920;
  screen.height = 1080;
  info.screens.push_back(screen);
  std::string text = WriteSystemBasicInfo(info);
  EXPECT_TRUE(text.starts_with(R"({"cpu":{"cores":0,"logical_processors":0,"max_speed_mhz":0,"model_name":""},"disks":)"));
  EXPECT_NE(text.find("Disk é"), std::string::npos);
  EXPECT_EQ(text.find(' '), text.find("Disk é") + 4);
  auto back = ParseSystemBasicInfo(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, info);
}

}  // namespace
