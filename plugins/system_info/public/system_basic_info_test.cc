/*
 * Tests the JSON form of the machine description through its two public functions,
 * WriteSystemBasicInfo and ParseSystemBasicInfo. The cases cover defaults for absent keys, refusal
 * of values of the wrong kind, exact output text, and a round trip compared with the records' own
 * equality. No machine data is read, so the results depend on the literals here alone.
 */
#include <gtest/gtest.h>

#include "plugins/system_info/public/system_basic_info.h"

namespace {

using namespace zel::plugin::system_info;

TEST(SystemBasicInfoTest, ReadsValueOrDefault) {
  auto empty = ParseSystemBasicInfo("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, SystemBasicInfo());

  // 4.0 is accepted for an integer field, and the keys "extra" and "unknown" are passed over at
  // both levels.
  auto info = ParseSystemBasicInfo(
      R"({"cpu":{"cores":4.0,"extra":1},"gpus":[{"physical_index":2,"display_name":"G"}],)"
      R"("disks":[{"bus_type":7,"volumes":[{"drive_type":2}]}],"unknown":{"x":1}})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->cpu.cores, 4);
  ASSERT_EQ(info->gpus.size(), 1u);
  // A key missing from a list element gets its default just as one missing at the top does.
  EXPECT_EQ(info->gpus[0].device_id, "");
  EXPECT_EQ(info->gpus[0].physical_index, 2);
  EXPECT_EQ(info->gpus[0].display_name, "G");
  EXPECT_EQ(info->disks[0].bus_type, 7);
  EXPECT_EQ(info->disks[0].volumes[0].drive_type, 2);

  // Each text has one fault: not JSON, a top level that is no object, a string or number of the
  // wrong kind, an object where a list belongs, or an array for the resolution. One is enough to
  // lose the whole record.
  for (const char* bad : {"not json", "[]", R"({"cpu":{"cores":"4"}})", R"({"gpus":{}})",
                          R"({"screens":[{"is_primary":1}]})",
                          R"({"screens":[{"resolution_current":[1920,1080]}]})", R"({"os":{"name":5}})"})
    EXPECT_FALSE(ParseSystemBasicInfo(bad).has_value()) << bad;
}

TEST(SystemBasicInfoTest, WritesEveryKeySortedAndReadsBack) {
  SystemBasicInfo info;
  info.os.name = "Debian";
  info.os.install_time_s = 1700000000;
  // 2^40 does not fit in 32 bits, so the round trip shows that the full 64-bit width is kept.
  info.memory.page_file_total_bytes = 1ull << 40;
  GpuInfo gpu;
  gpu.device_id = "0x00000000-0x0000D1B7";
  // A negative number checks that the signed field is not turned into a large unsigned one.
  gpu.dedicated_memory_bytes = -1;
  info.gpus.push_back(gpu);
  DiskInfo disk;
  disk.model_name = "Disk é";
  // By position: device, mount point, file system, drive type 2 (fixed), capacity 10, free 5.
  disk.volumes.push_back(VolumeInfo{"v", "/", "ext4", 2, 10, 5});
  info.disks.push_back(disk);
  ScreenInfo screen;
  screen.is_primary = true;
  screen.width = 1920;
  screen.height = 1080;
  info.screens.push_back(screen);
  std::string text = WriteSystemBasicInfo(info);
  // "cpu" comes first although os is the first member, because the keys are sorted. Zero and empty
  // fields are written too.
  EXPECT_TRUE(text.starts_with(R"({"cpu":{"cores":0,"logical_processors":0,"max_speed_mhz":0,"model_name":""},"disks":)"));
  EXPECT_NE(text.find("Disk é"), std::string::npos);
  // The first blank in the text is the one after the four letters of "Disk", so none was put
  // between keys and values before it.
  EXPECT_EQ(text.find(' '), text.find("Disk é") + 4);
  auto back = ParseSystemBasicInfo(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, info);
}

// The whole text of a record with one item in each list, and for each record
// a member given a value of another kind (a boolean is no number here).
TEST(SystemBasicInfoTest, WholeTextAndWrongKinds) {
  // Neighbouring numbers differ, so two swapped fields would show up in the text.
  SystemBasicInfo info{{"Debian", "12", 1, 2},
                       {4, 8, 3000, "CPU"},
                       {1, 2, 3, 4, 5},
                       {GpuInfo{1, 2, 3, "g", "G", "1.0"}},
                       {DiskInfo{"d", "M", "SSD", 1, 7, 9, 8, {VolumeInfo{"v", "/", "ext4", 2, 10, 5}}}},
                       {ScreenInfo{true, "s", "h", 1920, 1080, 60, "A"}}};
  EXPECT_EQ(WriteSystemBasicInfo(info),
            R"({"cpu":{"cores":4,"logical_processors":8,"max_speed_mhz":3000,"model_name":"CPU"},)"
            R"("disks":[{"bus_type":7,"capacity_bytes":9,"device_id":"d","disk_index":1,"free_bytes":8,)"
            R"("model_name":"M","type":"SSD","volumes":[{"capacity_bytes":10,"device_id":"v","drive_type":2,)"
            R"("file_system":"ext4","free_bytes":5,"mount_point":"/"}]}],)"
            R"("gpus":[{"dedicated_memory_bytes":2,"device_id":"g","display_name":"G","driver_version":"1.0",)"
            R"("physical_index":1,"shared_memory_bytes":3}],)"
            R"("memory":{"hibernation_file_size_bytes":5,"page_file_available_bytes":3,"page_file_total_bytes":4,)"
            R"("physical_memory_available_bytes":1,"physical_memory_total_bytes":2},)"
            R"("os":{"install_time_s":1,"name":"Debian","start_up_time_s":2,"version":"12"},)"
            R"("screens":[{"connected_adapter_model":"A","device_name":"s","hardware_id":"h","is_primary":true,)"
            R"("refresh_rate_hz_current":60,"resolution_current":{"height":1080,"width":1920}}]})");
  // Covers each record, including faults two lists deep (a volume inside a disk). Null is refused
  // like any other wrong kind; it does not count as a missing key.
  for (const char* bad : {R"({"os":[]})", R"({"os":{"install_time_s":"1"}})", R"({"cpu":{"cores":true}})",
                          R"({"memory":{"page_file_total_bytes":null}})", R"({"gpus":[{"device_id":1}]})",
                          R"({"gpus":[1]})", R"({"disks":[{"volumes":[{"free_bytes":"1"}]}]})",
                          R"({"disks":[{"volumes":{}}]})", R"({"screens":[{"resolution_current":{"width":true}}]})",
                          R"({"screens":[{"resolution_current":null}]})", R"({"screens":[{"refresh_rate_hz_current":[]}]})"})
    EXPECT_FALSE(ParseSystemBasicInfo(bad).has_value()) << bad;
  // A fraction is cut to an integer, 1.5 to 1, and the unknown "depth" is ignored inside the
  // nested object too.
  auto read = ParseSystemBasicInfo(R"({"screens":[{"resolution_current":{"width":1.5,"depth":3}}]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->screens[0].width, 1u);
}

}  // namespace
