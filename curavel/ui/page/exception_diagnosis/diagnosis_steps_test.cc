/*
 * Checks the pure judging rules of the diagnosis with hand-made records, without a page, a plug-in
 * object or a running diagnosis. Where a rule is a plain mapping, a table lists inputs beside the
 * expected outcome, and the failing input is printed. The two builders, one for a usage sample and
 * one for a domain check, fill in fixed values so that a case varies just what it is about. The
 * domain-host test also touches the disk: it writes a temporary setting and then reads the shipped
 * one from the source tree.
 */
#include "curavel/ui/page/exception_diagnosis/diagnosis_steps.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json_text.h"
#include "curavel/network_result_texts.h"
#include "testing/temp_dir.h"

namespace curavel {
namespace {

namespace sysinfo = zel::sysinfo;
using zel::plugin::vespin_detector::HttpDetectInfo;

// The maker has to match as a whole, so "qemu" counts and "QEMU Inc" does not, while a product
// counts as soon as a listed fragment lies inside it. "Alibaba Clou" shows the direction of that
// search: a product cut short does not match a longer fragment. Empty strings match nothing.
TEST(DiagnosisStepsTest, VirtualMachineRules) {
  struct {
    const char* maker;
    const char* product;
    bool vm;
  } cases[] = {{"qemu", "Standard PC", true},       {"QEMU Inc", "Standard PC", false},
               {"Dell", "VMware Virtual Platform X", true}, {"Dell", "my vmware box", true},
               {"Sangfor", "", true},                {"Xen", "HVM domU", true},
               {"Acme", "Alibaba Clou", false},      {"", "", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsVirtualMachine({c.maker, c.product}, VmManufacturerList(), VmProductList()), c.vm)
        << c.maker << "/" << c.product;
  }
}

sysinfo::SystemUsage Usage(float cpu, uint64_t memory, uint64_t page_file) {
  sysinfo::SystemUsage u;
  u.cpu.cpu_usage_percent = cpu;
  u.memory.physical_memory_available_bytes = memory;
  u.memory.page_file_available_bytes = page_file;
  return u;
}

// The limits themselves are still good: 90.0 percent and exactly 1 GiB free raise nothing, while
// 90.1 percent or one byte less than 1 GiB does. The page file stays at exactly 1 GiB throughout
// and so is never flagged. No disk is set, so there is no type to look up and a null function will
// do.
TEST(DiagnosisStepsTest, StrictThresholds) {
  const uint64_t gib = 1073741824ull;
  struct {
    float cpu;
    uint64_t memory;
    int count;
    bool cpu_flag;
    bool memory_flag;
  } cases[] = {{90.0f, gib, 0, false, false},
               {90.1f, gib, 1, true, false},
               {90.0f, gib - 1, 1, false, true},
               {95.0f, 0, 2, true, true}};
  for (const auto& c : cases) {
    HardwareWarningFlags flags;
    EXPECT_EQ(JudgeHardware(Usage(c.cpu, c.memory, gib), ThresholdsInForce(), "/", "/", nullptr, &flags), c.count);
    EXPECT_EQ(flags.cpu, c.cpu_flag);
    EXPECT_EQ(flags.memory, c.memory_flag);
    EXPECT_FALSE(flags.page_file);
  }
}

// One busy disk carries four volumes, and which of them is judged depends on the paths passed in.
// Capacity matters for the volume holding the data folder, the disk type for the volume holding
// the system root. "v3" has no mount point and therefore matches neither, although it is just as
// full as "v4".
TEST(DiagnosisStepsTest, VolumesAndDiskTypes) {
  const int64_t gib = 1073741824;
  sysinfo::SystemUsage u = Usage(0, 1ull << 40, 1ull << 40);
  sysinfo::DiskUsage disk;
  disk.device_id = "hdd0";
  disk.active_time_usage_percent = 95;
  disk.volumes = {{"v1", "D:\\", 100 * gib, 3 * gib},
                  {"v2", "C:\\", 100 * gib, 50 * gib},
                  {"v3", "", 100 * gib, 1},
                  {"v4", "/home", 100 * gib, 1}};
  u.disks = {disk};
  auto type_of = [](const std::string& id) { return id == "ssd0" ? std::string("SSD") : std::string("HDD"); };
  HardwareWarningFlags flags;
  // The data folder lies on D: with 3 GiB of 100 left, which warns; its lower-case drive letter
  // must still match. C: is the system volume on an "HDD", which gives the type hint.
  int count = JudgeHardware(u, ThresholdsInForce(), "d:\\data\\brand", "C:\\", type_of, &flags);
  EXPECT_EQ(flags.disk_time, std::vector<bool>{true});
  EXPECT_EQ(flags.volume_capacity, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(flags.disk_type, (std::vector<bool>{false, true, false, false}));
  // Disk time and the capacity of D: make two; the type hint for C: is not counted.
  EXPECT_EQ(count, 2);

  // Data elsewhere: no capacity warning; a path boundary decides prefixes.
  count = JudgeHardware(u, ThresholdsInForce(), "/homework/data", "/", type_of, &flags);
  EXPECT_EQ(flags.volume_capacity, (std::vector<bool>{false, false, false, false}));
  // What remains is the warning for the disk's active time of 95 percent.
  EXPECT_EQ(count, 1);
  JudgeHardware(u, ThresholdsInForce(), "/home/u/data", "/", type_of, &flags);
  EXPECT_EQ(flags.volume_capacity, (std::vector<bool>{false, false, false, true}));

  // With an "SSD" under the system volume the hint for C: disappears too.
  u.disks[0].device_id = "ssd0";
  JudgeHardware(u, ThresholdsInForce(), "e:\\x", "C:\\", type_of, &flags);
  EXPECT_EQ(flags.disk_type, (std::vector<bool>{false, false, false, false}));
}

// A prefix counts just when it ends at a separator or at the end of the path: "/home" covers
// "/home" and "/home/u" but not "/homework". The root "/" already ends in a separator and covers
// "/x".
TEST(DiagnosisStepsTest, PathBoundaries) {
  struct {
    const char* path;
    const char* mount;
    bool under;
  } cases[] = {{"/home/u", "/home", true}, {"/homework", "/home", false}, {"/home", "/home", true},
               {"/x", "/", true},          {"d:\\a", "D:\\", true},       {"x", "", false},
               {"/ho", "/home", false}};
  for (const auto& c : cases) EXPECT_EQ(PathIsUnderMountPoint(c.path, c.mount), c.under) << c.path << " " << c.mount;
}

// Seven samples are stored and numbers 2 to 6 are averaged: (20+30+40+50+60)/5 = 40 percent CPU
// and (102+...+106)/5 = 104 bytes available. The memory total is no average but the newest
// sample's 1006. The CPU speed, the adapter id and the "other" GPU load are not carried over and
// stay 0.
TEST(DiagnosisStepsTest, AveragesTheFiveNewestAndTakesTheRestFromTheNewest) {
  std::deque<sysinfo::SystemUsage> samples;
  for (int i = 0; i < 7; ++i) {
    sysinfo::SystemUsage u = Usage(static_cast<float>(i * 10), 100 + i, 7);
    u.memory.physical_memory_total_bytes = 1000 + i;
    u.cpu.current_speed_mhz = 3000;
    u.gpus = {{5, 10, 95, 0, 0, 50}};
    if (i == 6) u.gpus.push_back({6, 1, 1, 1, 1, 1});
    samples.push_back(u);
  }
  sysinfo::SystemUsage avg = AverageNewestSamples(samples, kUsageSampleCount);
  EXPECT_FLOAT_EQ(avg.cpu.cpu_usage_percent, 40.0f);
  EXPECT_EQ(avg.memory.physical_memory_available_bytes, 104u);
  EXPECT_EQ(avg.memory.physical_memory_total_bytes, 1006u);
  EXPECT_EQ(avg.cpu.current_speed_mhz, 0);
  ASSERT_EQ(avg.gpus.size(), 2u);
  EXPECT_FLOAT_EQ(avg.gpus[0].gpu_usage_copy_percent, 95.0f);
  EXPECT_EQ(avg.gpus[0].adapter_luid, 0u);
  EXPECT_EQ(avg.gpus[0].gpu_usage_other_percent, 0.0f);
  // The second GPU appears in the newest sample alone; the four samples without it count as 0, so
  // 1/5 = 0.2.
  EXPECT_FLOAT_EQ(avg.gpus[1].gpu_usage_3d_percent, 0.2f);
  HardwareWarningFlags flags;
  // Memory and page file are far below 1 GiB, and the first GPU copies at 95.
  EXPECT_EQ(JudgeHardware(avg, ThresholdsInForce(), "/", "/", nullptr, &flags), 3);
  EXPECT_EQ(flags.gpu, (std::vector<bool>{true, false}));
}

// Drivers are looked up by bare file name, so the path is cut before the lookup sees it; a hit
// stores the application name and the short file name, a miss removes the driver. A firewall
// warning needs both a listed firewall and a matching state of the current application: state 4
// gives 0, and so does an empty firewall list with state 0.
TEST(DiagnosisStepsTest, SecuritySoftwareCountsAndDriverFilter) {
  sysinfo::ThirdSoftwareInfo info;
  info.antivirus = {{"on", "", 4, 0}, {"off", "", 4, 1}, {"unknown", "", 4, -1}, {"expired", "", 4, 3}};
  info.drivers = {{"known", "", "C:\\Windows\\System32\\drivers\\KNOWN.sys", 4}, {"other", "", "x.sys", 1}};
  info.firewall = {{"fw", "", 1, 0}};
  info.current_app.state = 0;
  auto lookup = [](const std::string& name, std::string* app) {
    if (name != "KNOWN.sys") return false;
    *app = "Known App";
    return true;
  };
  SecurityJudgement judged = JudgeSecuritySoftware(&info, lookup);
  EXPECT_EQ(judged.secure_software, 3);
  EXPECT_EQ(judged.firewall, 1);
  ASSERT_EQ(info.drivers.size(), 1u);
  EXPECT_EQ(info.drivers[0], (sysinfo::ServiceStatusInfo{"known", "Known App", "KNOWN.sys", 4}));
  info.current_app.state = 4;
  // Without a lookup function no driver can be attributed, so the list ends up empty.
  EXPECT_EQ(JudgeSecuritySoftware(&info, nullptr).firewall, 0);
  EXPECT_TRUE(info.drivers.empty());
  info.firewall.clear();
  info.current_app.state = 0;
  EXPECT_EQ(JudgeSecuritySoftware(&info, lookup).firewall, 0);
}

// Entries of kind 0, 1 and 2 become rows; kind 5 gives none and is left untouched. The row keeps
// the full debugger command while the entry itself is cut to "dbg.exe -p", so the row's value has
// to be taken before the cut. The arguments survive it, since just the folder part goes.
TEST(DiagnosisStepsTest, SystemEnvironmentRows) {
  std::vector<sysinfo::SysEnvConfig> configs = {{0, "C:\\tools\\dbg.exe -p", ""},
                                                {1, "0x100", ""},
                                                {2, "WIN7RTM", "C:\\app\\app.exe"},
                                                {5, "x", "y"}};
  auto title_of = [](const std::string& id) { return id == "STRING_TAB_EXCEPTION_DIAGNOSIS_SYS_ENV_DEBUGGER" ? std::string("debugger of {}") : std::string("{} {"); };
  auto rows = JudgeSystemEnvironment("app.exe", &configs, title_of);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (SysEnvItemInfo{1, u"debugger of app.exe", u"C:\\tools\\dbg.exe -p"}));
  EXPECT_EQ(rows[1].title, u"{} {");  // a broken pattern comes back as it is
  EXPECT_EQ(rows[2].value, u"WIN7RTM");
  EXPECT_EQ(configs[0].value1, "dbg.exe -p");
  EXPECT_EQ(configs[2].value2, "app.exe");
  EXPECT_EQ(configs[3], (sysinfo::SysEnvConfig{5, "x", "y"}));
  std::vector<sysinfo::SysEnvConfig> only_other = {{5, "x", ""}};
  EXPECT_TRUE(JudgeSystemEnvironment("a", &only_other, title_of).empty());
}

// " +1500.7" stops at the dot and gives 1500, and 99999999999 does not fit into 32 bits and gives
// 4294967295.
TEST(DiagnosisStepsTest, RequestTimes) {
  struct {
    const char* text;
    uint32_t ms;
  } cases[] = {{"1000", 1000}, {"1001", 1001}, {" +1500.7", 1500}, {"-5", 0},           {"", 0},
               {"abc", 0},     {"12ab", 12},   {"99999999999", 4294967295u}, {"+", 0}, {"\t7", 7}};
  for (const auto& c : cases) EXPECT_EQ(RequestTimeMs(c.text), c.ms) << c.text;
}

// Address, place, provider and error type are the same for each check, so a test tells its checks
// apart by domain, error and time.
HttpDetectInfo Check(const char* domain, int neterror, const char* ms) {
  HttpDetectInfo h;
  h.domain = domain;
  h.requesturl = std::string("https://") + domain;
  h.neterror = neterror;
  h.requestime = ms;
  h.requestip = "1.2.3.4";
  h.ipinfo = {"City", 0, "Land", "ISP", "Prov"};
  h.error_type = 3;
  return h;
}

// "gone" answers in 12 ms but has an error, so it moves ahead of "slow" and "odd", which keep
// their order between themselves. "fine" takes exactly 1000 ms and is dropped, as slow means more
// than that.
TEST(DiagnosisStepsTest, FailedChecksComeBeforeSlowOnes) {
  std::vector<NetConnectResult> rows;
  auto warned = AnalyzeDomainChecks(
      {Check("slow", 0, "1001"), Check("fine", 0, "1000"), Check("gone", -105, "12"), Check("odd", 0, " +1500.7")},
      &rows);
  ASSERT_EQ(warned.size(), 3u);
  EXPECT_EQ(warned[0].domain, "gone");
  EXPECT_EQ(warned[1].domain, "slow");
  EXPECT_EQ(warned[2].domain, "odd");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].url, "https://gone");
  EXPECT_EQ(rows[0].delay, "12ms");
  // Country, province and city are joined without a separator, in that order and not in the
  // record's.
  EXPECT_EQ(rows[0].location, "LandProvCity");
  EXPECT_EQ(rows[0].isp, "ISP");
  EXPECT_EQ(rows[0].result, "ERR_NAME_NOT_RESOLVED");
  EXPECT_EQ(rows[0].detail, GetNetErrorText(-105));
  EXPECT_EQ(rows[0].factor, GetNetworkFactorResultText(3));
  EXPECT_EQ(rows[1].result, GetConnectSlowTitleText());
  EXPECT_EQ(rows[1].detail, "");
}

// A domain list of the product replaces the default names instead of adding to them. With neither,
// the request is an empty array.
TEST(DiagnosisStepsTest, DomainDetectParams) {
  zel::plugin::brand_info::GeoConfig geo;
  std::vector<std::string> defaults = {"a.example", "b.example", "c.example"};
  EXPECT_EQ(base::WriteJsonText(BuildDomainDetectParams(geo, defaults)),
            R"([{"domain":"a.example"},{"domain":"b.example"},{"domain":"c.example"}])");
  geo.domain_list = {"own.example"};
  EXPECT_EQ(base::WriteJsonText(BuildDomainDetectParams(geo, defaults)), R"([{"domain":"own.example"}])");
  EXPECT_EQ(base::WriteJsonText(BuildDomainDetectParams({}, {})), "[]");

  zc::testing::ScopedTempDir dir;
  std::string file = (dir.path() / "domain_detect.json").string();
  EXPECT_TRUE(LoadDefaultDetectHosts(file).empty());
  {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before it is read below.
    std::ofstream(file) << R"({"default_hosts":["x.example","",5,"y.example"]})";
  }
  // The empty name and the number 5 are skipped without spoiling the names around them.
  EXPECT_EQ(LoadDefaultDetectHosts(file), (std::vector<std::string>{"x.example", "y.example"}));
  EXPECT_EQ(LoadDefaultDetectHosts(std::string(ZC_SOURCE_DIR) + "/resources/config/domain_detect.json").size(), 3u);
}

// Credentials are looked for in the host part alone, so the "@" in the path "/a@b" stays. Each
// entry of a "scheme=proxy;..." list is handled by itself, and with several "@" the last one ends
// the credentials: "a@b@h:3" gives "h:3".
TEST(DiagnosisStepsTest, ProxyForLogDropsCredentials) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"http://user:pw@proxy:8080", "http://proxy:8080"},
               {"user:pw@proxy:8080", "proxy:8080"},
               {"proxy:8080", "proxy:8080"},
               {"http://proxy:8080/a@b", "http://proxy:8080/a@b"},
               {"http=u:p@h:1;https=h:2", "http=h:1;https=h:2"},
               {"socks5://a@b@h:3", "socks5://h:3"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(ProxyForLog(c.in), c.out) << c.in;
}

// An empty password stays empty, so the log still tells that none was set; the number 7 is
// redacted although it is no string. The user name stays in its own field but goes from the proxy
// text.
TEST(DiagnosisStepsTest, ProxyReplyForLogHidesThePassword) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{R"({"password":"pw","proxy_config":"http://u:pw@h:1","username":"u"})",
                R"({"password":"[redacted]","proxy_config":"http://h:1","username":"u"})"},
               {R"({"password":"","proxy_config":"no-proxy-server","username":""})",
                R"({"password":"","proxy_config":"no-proxy-server","username":""})"},
               {R"({"password":7})", R"({"password":"[redacted]"})"},
               {"error_code: 3", "error_code: 3"},
               {"u:pw@h:1", "h:1"}};
  for (const auto& c : cases) EXPECT_EQ(ProxyReplyForLog(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace curavel
