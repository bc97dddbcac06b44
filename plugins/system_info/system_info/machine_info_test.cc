/*
 * Tests the machine collectors, mostly against a temporary folder tree that stands in for the
 * system's own files, with the clocks, CPUID answers and volume sizes set by the test. A
 * MachineInfo or a single collector is given the fixture's sources, and the test then compares its
 * answers, and in places its log lines, with worked values. Several tests change a file or the
 * clock between two calls to tell kept facts from fresh ones. The last test reads the real
 * machine, so it checks relations between figures instead of exact values.
 */
#include "plugins/system_info/system_info/machine_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/json_text.h"
#include "base/logging.h"
#include "plugins/system_info/system_info/test/machine_fixture.h"
#include "testing/gzip.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zel::plugin::system_info {
namespace {

using test::MachineFixture;

// CPUID answers that spell `brand` over the leaves up to `max_leaf`.
std::map<uint32_t, std::array<uint32_t, 4>> BrandLeaves(const std::string& brand, uint32_t max_leaf) {
  // All three name leaves are filled whatever max_leaf says, so a reader that ignores the limit
  // would return too much text and fail the test.
  std::map<uint32_t, std::array<uint32_t, 4>> leaves;
  leaves[0x80000000u] = {max_leaf, 0, 0, 0};
  // Zero filled, so a shorter brand ends in NUL bytes. Anything past 48 bytes, which is three
  // leaves of 16, is cut.
  char text[48] = {};
  std::memcpy(text, brand.data(), std::min<size_t>(brand.size(), 48));
  for (uint32_t i = 0; i < 3; ++i) {
    std::array<uint32_t, 4> regs{};
    std::memcpy(regs.data(), text + 16 * i, 16);
    leaves[0x80000002u + i] = regs;
  }
  return leaves;
}

// Gives each test a fresh folder with a small complete machine in it. The folder is declared
// before the fixture because the fixture is built from its path.
class MachineInfoTest : public testing::Test {
 protected:
  MachineInfoTest() : fixture_(dir_.path()) {
    fixture_.Write("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    fixture_.Write("proc/stat", "cpu  1 2 3 4 5 6 7 8 0 0\n");
    // The commit limit is 16000000 + 2000000 = 18000000 kB, and 18000000 - 10000000 = 8000000 kB
    // of it is left. MemFree differs from MemAvailable, so reading the wrong one would show.
    fixture_.Write("proc/meminfo",
                   "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    8000000 kB\n"
                   "SwapTotal:       2000000 kB\nCommitted_AS:   10000000 kB\n");
    // The boot time is the clock less the uptime: 1700000223.01 - 100.00 gives 1700000123 in whole
    // seconds.
    fixture_.Write("proc/uptime", "100.00 300.00\n");
    fixture_.now = base::Time::FromTimeT(1700000223) + base::Milliseconds(10);  // booted at ...123
    fixture_.AddProcessors();
    fixture_.cpuid_leaves = BrandLeaves("Test(R) CPU 3000 @ 3.00GHz", 0x80000008u);
  }

  zc::testing::ScopedTempDir dir_;
  MachineFixture fixture_;
};

// Compares the whole record as JSON, so an added, lost or renamed key fails as surely as a wrong
// value.
TEST_F(MachineInfoTest, BasicInfoFromFixtureRoots) {
  fixture_.AddDisk("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", 8, 0, "DISK ONE", false, false,
                   1000, 1);
  // Two mounts, of which only the one on /dev/sda1 is expected among the disk's volumes; the proc
  // mount has no disk behind it.
  fixture_.Write("proc/self/mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:5 / /proc rw - proc proc rw\n");
  // Capacity first, then free bytes, in the order of the volume_space arguments.
  fixture_.volume_sizes["/"] = {400 * 512, 100 * 512};
  fixture_.AddGpu("card0", "0000:00:02.0", "i915", 0x8086, 0x9a49);
  MachineInfo machine(fixture_.Sources());
  nlohmann::json info = nlohmann::json(machine.GetSystemBasicInfo());
  ASSERT_TRUE(info["os"].is_object());
  info["os"].erase("install_time_s");  // the birth time of the fixture folder
  // The display name is taken from the machine itself, because its wording depends on whether the
  // system running the test has a PCI id list.
  nlohmann::json expected = {
      {"os", {{"name", "Debian GNU/Linux 12 (bookworm)"}, {"version", "6.1.0"}, {"start_up_time_s", 1700000123u}}},
      {"cpu", {{"cores", 2}, {"logical_processors", 4}, {"max_speed_mhz", 3000}, {"model_name", "Test(R) CPU 3000 @ 3.00GHz"}}},
      {"memory",
       {{"physical_memory_available_bytes", 8000000ull * 1024},
        {"physical_memory_total_bytes", 16000000ull * 1024},
        {"page_file_available_bytes", 8000000ull * 1024},
        {"page_file_total_bytes", 18000000ull * 1024},
        {"hibernation_file_size_bytes", 0u}}},
      {"gpus",
       {{{"physical_index", 0},
         {"dedicated_memory_bytes", 0},
         {"shared_memory_bytes", 0},
         {"device_id", sysinfo::FormatLuid(sysinfo::LuidForDevice("0000:00:02.0"))},
         {"display_name", machine.GetGpuInfos()[0].display_name},
         {"driver_version", ""}}}},
      {"disks",
       {{{"device_id", "/dev/sda"},
         {"model_name", "DISK ONE"},
         {"type", "SSD"},
         {"disk_index", 0},
         {"bus_type", 2},
         {"capacity_bytes", 1000 * 512},
         {"free_bytes", 0},
         {"volumes",
          {{{"device_id", "/dev/sda1"},
            {"mount_point", "/"},
            {"file_system", "ext4"},
            {"drive_type", 2},
            {"capacity_bytes", 400 * 512},
            {"free_bytes", 100 * 512}}}}}}},
      {"screens", nlohmann::json::array()}};
  EXPECT_EQ(info, expected) << info.dump(1);
  EXPECT_NE(machine.GetGpuInfos()[0].display_name.find("9a49"), std::string::npos);
  // Keys come out sorted, numbers with their signedness.
  std::string text = base::WriteJsonText(nlohmann::json(machine.GetSystemBasicInfo()));
  EXPECT_LT(text.find("\"cpu\""), text.find("\"disks\""));
}

// Where no folder keeps its birth time, the package system's first record
// gives the install date (the tests run in UTC).
TEST(InstallDateTest, FirstRecordOfThePackageLogs) {
  // The first case has a later second record and expects the time of the first: 2025-06-24
  // 14:36:25 is 1750775785. In the second case the rotated copy is older and wins, with 2024-01-02
  // 03:04:05 as 1704164645. Lines that hold no full, valid date and time count as no record.
  struct Case {
    const char* what;
    const char* log;    // dpkg.log, null: none
    const char* older;  // dpkg.log.1, null: none
    uint64_t time;
  } cases[] = {
      {"one log", "2025-06-24 14:36:25 startup archives unpack\n2025-06-25 10:00:00 x\n", nullptr, 1750775785},
      {"the rotated log is older", "2025-06-24 14:36:25 startup\n", "2024-01-02 03:04:05 install a\n", 1704164645},
      {"a rotated log of another kind", "2025-06-24 14:36:25 startup\n", "garbage\n", 1750775785},
      {"no month 13", "2025-13-01 00:00:00 x\n", nullptr, 0},
      {"a date without its time", "2025-06-24\n", nullptr, 0},
      {"no log", nullptr, nullptr, 0},
  };
  // Each case gets its own folder, so a log written for one case cannot be found by the next.
  for (const Case& c : cases) {
    zc::testing::ScopedTempDir dir;
    MachineFixture fixture(dir.path());
    // A null entry writes no file at all, which is a different case from an empty or unreadable
    // log.
    if (c.log) fixture.Write("var/log/dpkg.log", c.log);
    if (c.older) fixture.Write("var/log/dpkg.log.1", c.older);
    EXPECT_EQ(FirstPackageRecordTime(fixture.Sources().roots.var), c.time) << c.what;
  }
}

// Debian rotates the package log monthly and compresses all but the last
// copy: the oldest compressed copy holds the install date. A damaged copy
// costs only itself.
TEST(InstallDateTest, TheCompressedRotatedLogsAreRead) {
  // The copies get older as their number rises, and the expected time stands in number 4. The
  // empty number 3 ahead of it shows that the search goes on past a copy it cannot read.
  zc::testing::ScopedTempDir dir;
  MachineFixture fixture(dir.path());
  fixture.Write("var/log/dpkg.log", "2025-06-24 14:36:25 startup\n");
  fixture.Write("var/log/dpkg.log.1", "2025-05-01 00:00:00 startup\n");
  fixture.Write("var/log/dpkg.log.2.gz", zc::testing::Gzip("2025-04-01 00:00:00 startup\n"));
  fixture.Write("var/log/dpkg.log.3.gz", "");
  // Only the first line counts, so a copy cut off after it still tells.
  fixture.Write("var/log/dpkg.log.4.gz",
                zc::testing::Gzip("2024-01-02 03:04:05 startup\n" + std::string(100000, 'x')).substr(0, 200));
  EXPECT_EQ(FirstPackageRecordTime(fixture.Sources().roots.var), 1704164645u);
}

// The name is read only from leaves that the processor reports as present, and a limit below the
// last name leaf is logged.
TEST_F(MachineInfoTest, CpuModelNameByHighestExtendedLeaf) {
  const std::string brand = "0123456789abcdefGHIJKLMNOPQRSTUVwxyz";
  struct Case {
    uint32_t max_leaf;
    std::string name;
    bool logged;
  };
  // Each leaf carries 16 characters and the brand has 36. A limit of 0x80000004 gives all of them,
  // 0x80000003 gives 32, 0x80000002 gives 16 and 0x80000001 none.
  const Case cases[] = {{0x80000004u, brand, false},
                        {0x80000003u, brand.substr(0, 32), true},
                        {0x80000002u, brand.substr(0, 16), true},
                        {0x80000001u, "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_leaf);
    fixture_.cpuid_leaves = BrandLeaves(brand, c.max_leaf);
    // A new capture for each case, so a line logged for an earlier limit does not count for this
    // one.
    zc::testing::ScopedLogCapture logs;
    EXPECT_EQ(GetCpuModelName(fixture_.Sources()), c.name);
    char expected_log[32];
    std::snprintf(expected_log, sizeof(expected_log), "max ext ids is 0x%x", c.max_leaf);
    EXPECT_EQ(logs.Contains(expected_log), c.logged);
  }
}

// The clock is the fixture's tick_ms, so the 500 ms limit is tested to the millisecond without
// waiting.
TEST_F(MachineInfoTest, CurrentSpeedCollectsAtMostEvery500Ms) {
  MachineInfo machine(fixture_.Sources());
  EXPECT_EQ(machine.GetCpuCurrentSpeed(), 0) << "the query collected before the counter was added";
  // The call above added the counter but had no figure yet. Half a second later the counter stands
  // at 50 percent, and 50 / 100 * 3000 MHz is 1500.
  fixture_.tick_ms += 500;
  EXPECT_EQ(machine.GetCpuCurrentSpeed(), 1500);
  // 3000000 kHz equals the 3000 MHz maximum, so the next collection must give 100 percent.
  for (int cpu = 0; cpu < 4; ++cpu) {
    fixture_.Write("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/scaling_cur_freq", "3000000\n");
  }
  fixture_.tick_ms += 499;
  EXPECT_EQ(machine.GetCpuCurrentSpeed(), 1500) << "within 500 ms the last collection stands";
  // This makes 500 ms since the last collection, the first moment at which the new files may show.
  fixture_.tick_ms += 1;
  EXPECT_EQ(machine.GetCpuCurrentSpeed(), 3000);
  // The clock has not moved, so the usage sample repeats the figure just collected.
  EXPECT_EQ(machine.GetCpuUsage().current_speed_mhz, 3000);
  EXPECT_EQ(machine.GetCpuUsage().cpu_usage_percent, 0.0f);

  // cpufreq missing: /proc/cpuinfo figures stand in.
  zc::testing::ScopedTempDir other;
  MachineFixture bare(other.path());
  bare.Write("sys/devices/system/cpu/online", "0-1\n");
  // The higher of the two figures serves as the maximum, 2000 MHz. The processors then run at 100
  // and 50 percent, on average 75, which gives 1500 MHz.
  bare.Write("proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2000.000\n\nprocessor\t: 1\ncpu MHz\t\t: 1000.000\n");
  MachineInfo from_cpuinfo(bare.Sources());
  EXPECT_EQ(from_cpuinfo.GetCpuInfo().max_speed_mhz, 2000);
  // The result is dropped: this call only sets up the counter, so that the one 500 ms later has a
  // figure to return.
  from_cpuinfo.GetCpuCurrentSpeed();
  bare.tick_ms += 500;
  EXPECT_EQ(from_cpuinfo.GetCpuCurrentSpeed(), 1500);
}

// With neither cpufreq nor cpuinfo files the maximum is 0, and a share of an unknown maximum is
// reported as 0.
TEST_F(MachineInfoTest, NoMaximumSpeedMeansNoCurrentSpeed) {
  zc::testing::ScopedTempDir other;
  MachineFixture bare(other.path());
  bare.Write("sys/devices/system/cpu/online", "0\n");
  MachineInfo machine(bare.Sources());
  // Must be in place before the first GetCpuInfo, since the failure is logged during that reading
  // and the kept record causes no second one.
  zc::testing::ScopedLogCapture logs;
  EXPECT_EQ(machine.GetCpuInfo().max_speed_mhz, 0);
  EXPECT_TRUE(logs.Contains("get power info failed, code 0x"));
  // 2000 MHz can be read from now on, but the processor record was already kept with 0.
  bare.Write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "2000000\n");
  EXPECT_EQ(machine.GetCpuInfo().max_speed_mhz, 0) << "the first answer stays";
  EXPECT_EQ(machine.GetCpuCurrentSpeed(), 0);
}

// Two kinds of refused path, each with its own log line: a counter that is not known, and a
// wildcard that cannot be expanded. Both leave the handle at 0, and asking for the value of that
// handle gives 0.0.
TEST_F(MachineInfoTest, CounterQueryRules) {
  MachineSources sources = fixture_.Sources();
  WinPdhQuery query(&sources);
  int handle = 0;
  zc::testing::ScopedLogCapture logs;
  EXPECT_FALSE(query.AddCounter("\\Memory\\Available Bytes", &handle));
  EXPECT_TRUE(logs.Contains("add counter failed, status 0x"));
  EXPECT_FALSE(query.AddCounter("\\Processor Information(*)\\% Processor Performance", &handle));
  EXPECT_TRUE(logs.Contains("expand counter name failed, status 0x"));
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(query.GetCounterDouble(handle).value, 0.0);
}

// The limit is 100 + 0 kB and the charge 250 kB. A plain unsigned subtraction would wrap to a huge
// number, so the result must be held at 0. Empty text gives zeros, not an error.
TEST(MachineFactsTest, MemoryFiguresAndOverCommit) {
  MemoryInfo info = ParseMemInfo("MemTotal: 100 kB\nMemAvailable: 40 kB\nSwapTotal: 0 kB\nCommitted_AS: 250 kB\n");
  EXPECT_EQ(info.physical_memory_total_bytes, 100u * 1024);
  EXPECT_EQ(info.physical_memory_available_bytes, 40u * 1024);
  EXPECT_EQ(info.page_file_total_bytes, 100u * 1024);
  EXPECT_EQ(info.page_file_available_bytes, 0u) << "commit charge above the limit";
  EXPECT_EQ(ParseMemInfo("").physical_memory_total_bytes, 0u);
}

// Parts beyond the third are dropped and missing ones become 0, so "4" gives "4.0.0". A release
// that does not start with a number gives an empty version.
TEST(MachineFactsTest, VersionFromKernelRelease) {
  const std::pair<const char*, const char*> cases[] = {
      {"6.1.0-18-amd64", "6.1.0"}, {"5.15.90.1-microsoft-standard-WSL2", "5.15.90"}, {"6.8", "6.8.0"},
      {"4", "4.0.0"},              {"", ""},                                         {"custom", ""}};
  for (const auto& [release, version] : cases) EXPECT_EQ(OsVersionFromRelease(release), version) << release;
}

TEST(MachineFactsTest, TheRealMachineGivesSaneFacts) {
  MachineSources sources = DefaultMachineSources();
  // Keeps the test from needing an X server.
  sources.use_randr = false;
  MachineInfo machine(sources);
  SystemBasicInfo info = machine.GetSystemBasicInfo();
  EXPECT_FALSE(info.os.name.empty());
  EXPECT_FALSE(info.os.version.empty());
  // A lower bound that a boot time of 0, meaning unknown, would fail.
  EXPECT_GT(info.os.start_up_time_s, 1000000000u);
  EXPECT_GE(info.cpu.cores, 1);
  EXPECT_GE(info.cpu.logical_processors, info.cpu.cores);
  EXPECT_GT(info.memory.physical_memory_total_bytes, 0u);
  EXPECT_LE(info.memory.physical_memory_available_bytes, info.memory.physical_memory_total_bytes);
  // The page-file total is memory plus swap, so it equals the memory size on a machine without
  // swap and is never below it.
  EXPECT_GE(info.memory.page_file_total_bytes, info.memory.physical_memory_total_bytes);
  for (const DiskInfo& disk : info.disks) {
    EXPECT_FALSE(disk.device_id.empty());
    // Free space counts only blocks open to normal users, so it cannot pass the capacity.
    for (const VolumeInfo& volume : disk.volumes) EXPECT_LE(volume.free_bytes, volume.capacity_bytes);
  }
  sysinfo::MemoryUsage usage = machine.GetMemoryUsage();
  EXPECT_GT(usage.physical_memory_total_bytes, 0u);
}

}  // namespace
}  // namespace zel::plugin::system_info
