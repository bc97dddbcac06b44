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

namespace {

template <typename R>
R Lenient(const char* text) {
  R r;
  ReadLenient(nlohmann::json::parse(text), &r);
  return r;
}

// Booleans by kind: 32-bit members and floats take them, codes and 64-bit
// members keep their default; the rest of the record is still read.
TEST(LenientRecordsTest, BooleansByKind) {
  using zel::sysinfo::ThirdSoftwareInfo;
  auto info = Lenient<ThirdSoftwareInfo>(
      R"({"current_app":{"name":"p","state":true},"drivers":[{"state":true,"server_name":"d"}],)"
      R"("antivirus":[{"state":true,"type":true,"name":"av"}],"firewall":[{"state":2.7}]})");
  EXPECT_EQ(info.current_app.state, 1);
  ASSERT_EQ(info.drivers.size(), 1u);
  EXPECT_EQ(info.drivers[0].state, 1);
  ASSERT_EQ(info.antivirus.size(), 1u);
  EXPECT_EQ(info.antivirus[0].state, 0);
  EXPECT_EQ(info.antivirus[0].type, 1);
  EXPECT_EQ(info.antivirus[0].name, "av");
  EXPECT_EQ(info.firewall.at(0).state, 2);

  auto usage = Lenient<zel::sysinfo::SystemUsage>(
      R"({"cpu":{"cpu_usage_percent":true,"current_speed_mhz":-12.7},)"
      R"("memory":{"physical_memory_total_bytes":true,"page_file_total_bytes":12.7},)"
      R"("disks":[{"volumes":[{"capacity_bytes":true,"free_bytes":5,"mount_point":null}]}],)"
      R"("gpus":[{"adapter_luid":true,"gpu_usage_3d_percent":0.1}]})");
  EXPECT_EQ(usage.cpu.cpu_usage_percent, 1.0f);
  EXPECT_EQ(usage.cpu.current_speed_mhz, -12);
  EXPECT_EQ(usage.memory.physical_memory_total_bytes, 0u);
  EXPECT_EQ(usage.memory.page_file_total_bytes, 12u);
  ASSERT_EQ(usage.disks.at(0).volumes.size(), 1u);
  EXPECT_EQ(usage.disks[0].volumes[0].capacity_bytes, 0);
  EXPECT_EQ(usage.disks[0].volumes[0].free_bytes, 5);
  ASSERT_EQ(usage.gpus.size(), 1u);
  EXPECT_EQ(usage.gpus[0].adapter_luid, 1u);
  EXPECT_EQ(usage.gpus[0].gpu_usage_3d_percent, 0.1f);
}

TEST(LenientRecordsTest, DefaultsAndRoundTrip) {
  using namespace zel::sysinfo;
  EXPECT_EQ(Lenient<SysEnvConfig>("{}").key, -1);
  EXPECT_EQ(Lenient<SysEnvConfig>(R"({"key":true,"value1":"v"})").key, -1);
  EXPECT_EQ(Lenient<SysEnvConfig>(R"({"key":2})").key, 2);
  EXPECT_EQ(Lenient<ThirdSoftwareInfo>("[]"), ThirdSoftwareInfo());
  EXPECT_EQ(Lenient<VdiManufacturer>(R"({"manufacturer":"QEMU","product_name":7})"),
            (VdiManufacturer{"QEMU", ""}));
  ThirdSoftwareInfo t;
  t.antivirus = {{"a", "/p", 4, 1}};
  t.drivers = {{"s", "prod", "x.sys", 4}};
  t.current_app = {"p", 6};
  ThirdSoftwareInfo back;
  ReadLenient(nlohmann::json(t), &back);
  EXPECT_EQ(back, t);
}

}  // namespace
