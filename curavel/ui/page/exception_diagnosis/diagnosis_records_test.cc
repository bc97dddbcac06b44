/*
 * Pins down how a diagnosis result survives the trip through JSON, and how the small text and path
 * helpers behave at their edges. FullResult builds one populated record, which the round-trip test
 * writes to text, parses and compares with SameResult. Other tests feed hand-written JSON to show
 * which kinds of value each field accepts, and what is left in place when a value does not fit.
 * The rest run tables of inputs against module grouping, byte sizes, file names and address
 * suffixes. The tests share no state, so each can run alone.
 */
#include "curavel/ui/page/exception_diagnosis/diagnosis_records.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace curavel {
namespace {

using nlohmann::json;
using zel::plugin::module_block::BlockModuleInfo;

// Fills every part of the result with values that mostly differ from the defaults, so a field lost
// in writing or reading shows up as a mismatch. The nested initializers are positional: reordering
// members of a record changes what these values mean here.
DiagnosisResult FullResult() {
  DiagnosisResult r;
  // The total of 9 is 2 + 1 + 1 + 1 + 2 + 2; the last value, 4, is sys_env and stays outside the
  // sum.
  r.warnings = {9, 2, 1, 1, 1, 2, 2, 4};
  r.block_module.unblock = {{"A", "https://a.example", {"f1", "f2"}, {"a.dll+", "b.dll"}}};
  r.block_module.block = {{"B", "", {}, {"c.dll"}}};
  r.secure_software.antivirus = {{"AV", "", 4, 0}};
  r.secure_software.firewall = {{"FW", "", 1, 1}};
  r.secure_software.drivers = {{"drv", "A", "x.sys", 4}};
  r.secure_software.current_app = {"app", 5};
  r.vdi = {true, {"QEMU"}, {"VMware"}, {"qemu", "Standard PC"}};
  r.sys_env = {"app", {{0, "dbg.exe -x", ""}, {5, "a", "b"}}};
  r.net.hardware_status.ipv4_available = true;
  r.net.basic_net.VPN = true;
  r.net.basic_net.clientip.public_ips = {{"1.2.3.4", {"Town", 7, "Land", "Carrier", "Shire"}}};
  zel::plugin::vespin_detector::HttpDetectInfo check;
  check.domain = "d.example";
  check.neterror = -105;
  check.error_type = 2;
  r.net.detect_url = {check};
  r.system_usage.threshold = {90, 1073741824, 1073741824, 90, 4294967296, 90};
  r.system_usage.usage_avg.cpu.cpu_usage_percent = 0.1f;
  r.system_usage.usage_avg.memory.physical_memory_available_bytes = 1ull << 33;
  zel::sysinfo::DiskUsage disk;
  disk.active_time_usage_percent = 50;
  disk.device_id = "sda";
  // The negative last value checks that a signed number comes back with its sign.
  disk.volumes = {{"sda1", "/", 100, -5}};
  r.system_usage.usage_avg.disks = {disk};
  r.system_usage.usage_avg.gpus = {{7, 1, 2, 3, 4, 5}};
  return r;
}

TEST(DiagnosisRecordsTest, EmptyObjectGivesDefaults) {
  DiagnosisResult r = DiagnosisResultFromJson(json::object());
  EXPECT_TRUE(SameResult(r, DiagnosisResult()));
  EXPECT_EQ(r.system_usage.threshold.cpu_usage_percent, 1.0f);
  EXPECT_EQ(r.system_usage.threshold.disk_usage_percent, 1.0f);
  EXPECT_EQ(r.system_usage.threshold.gpu_usage_percent, 0.0f);
  // A value that is not an object at all reads the same as an empty object.
  EXPECT_TRUE(SameResult(DiagnosisResultFromJson(json::array()), DiagnosisResult()));
  // Missing "diagnosis" gives the fallback.
  DiagnosisResult fallback;
  fallback.warnings.hardware = 3;
  EXPECT_EQ(DiagnosisResultFromUserData(json::object(), fallback).warnings.hardware, 3);
  // The fallback serves only for a missing key. Here the key is present but empty, so hardware
  // becomes the default 0 and the fallback's 3 is not merged in.
  EXPECT_EQ(DiagnosisResultFromUserData(json{{"diagnosis", json::object()}}, fallback).warnings.hardware, 0);
}

TEST(DiagnosisRecordsTest, WrittenAndReadBackEqualsExceptTheEnvironmentCount) {
  DiagnosisResult r = FullResult();
  json j = DiagnosisResultToJson(r);
  // One key for each member of DiagnosisResult; a new member that is stored needs this number
  // raised.
  EXPECT_EQ(j.size(), 7u);
  EXPECT_FALSE(j["warnings"].contains("sys_env"));
  DiagnosisResult back = DiagnosisResultFromJson(base::ParseJsonText(base::WriteJsonText(j)));
  EXPECT_EQ(back.warnings.sys_env, 0);
  // The count of 4 from FullResult is not written, so it reads back as 0 and has to be cleared on
  // the expected side before the comparison.
  r.warnings.sys_env = 0;
  EXPECT_TRUE(SameResult(back, r)) << base::WriteJsonText(j);
}

// A float is stored as the double of the same value, so 0.1f appears with its full widened digits.
// Narrowing that double gives back the identical float, which is why exact equality is fair here.
// A whole number keeps its ".0" and so stays a real in the text.
TEST(DiagnosisRecordsTest, RealsAreWrittenWidenedAndReadBackExactly) {
  DiagnosisResult r;
  r.system_usage.usage_avg.cpu.cpu_usage_percent = 0.1f;
  r.system_usage.threshold.cpu_usage_percent = 90;
  std::string text = base::WriteJsonText(DiagnosisResultToJson(r));
  EXPECT_NE(text.find(R"("cpu_usage_percent":0.10000000149011612)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("cpu_usage_percent":90.0)"), std::string::npos) << text;
  DiagnosisResult back = DiagnosisResultFromJson(base::ParseJsonText(text));
  EXPECT_EQ(back.system_usage.usage_avg.cpu.cpu_usage_percent, 0.1f);
}

// Reading is lenient but differs by field. The warning counts take true as 1 and cut reals toward
// zero, so 12.7 gives 12 and -12.7 gives -12, while the string "1" is ignored and leaves 0.
TEST(DiagnosisRecordsTest, KindsPerField) {
  DiagnosisResult r = DiagnosisResultFromJson(json::parse(R"({
    "warnings": {"hardware": true, "network": 12.7, "vdi": -12.7, "firewall": "1"},
    "secure_software": {"current_app": {"state": true}, "drivers": [{"state": true}],
                        "antivirus": [{"state": true, "name": "av"}]},
    "block_module": {"unblock": [{"app_name": "A", "feature": ["b", "a", "a"], "modules": ["m"]}]},
    "sys_env": {"configs": [{"key": true, "value1": "v"}], "app_name": 3},
    "system_usage": {"threshold": {"physical_memory_available": true, "cpu_usage_percent": true},
                     "usage_avg": {"memory": {"page_file_total_bytes": true}}},
    "net": null})"));
  EXPECT_EQ(r.warnings.hardware, 1);
  EXPECT_EQ(r.warnings.network, 12);
  EXPECT_EQ(r.warnings.vdi, -12);
  EXPECT_EQ(r.warnings.firewall, 0);
  EXPECT_EQ(r.secure_software.current_app.state, 1);
  EXPECT_EQ(r.secure_software.drivers.at(0).state, 1);
  // The same true that gives 1 for a driver is skipped for an antivirus entry, yet the entry's
  // name is still read: one unfit field does not drop the record.
  EXPECT_EQ(r.secure_software.antivirus.at(0).state, 0);
  EXPECT_EQ(r.secure_software.antivirus.at(0).name, "av");
  ASSERT_EQ(r.block_module.unblock.size(), 1u);
  // The repeated "a" collapses in the set, and writing it again gives sorted order, not input
  // order.
  EXPECT_EQ(r.block_module.unblock[0].feature, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(json(r.block_module.unblock[0].feature).dump(), R"(["a","b"])");
  // A boolean key is not taken as 0 or 1, both of which are keys that JudgeSystemEnvironment acts
  // on; the field ends as -1.
  EXPECT_EQ(r.sys_env.configs.at(0).key, -1);
  EXPECT_EQ(r.sys_env.configs.at(0).value1, "v");
  EXPECT_EQ(r.sys_env.app_name, "");
  EXPECT_EQ(r.system_usage.threshold.physical_memory_available, 0u);
  EXPECT_EQ(r.system_usage.threshold.cpu_usage_percent, 1.0f);
  EXPECT_EQ(r.system_usage.usage_avg.memory.page_file_total_bytes, 0u);
  EXPECT_TRUE(r.net == NetDiagnosisInfo());
}

TEST(DiagnosisRecordsTest, ModuleMapsAndEntries) {
  // The map iterates by path, so application A comes first, then Z, then A again and C. That order
  // fixes the positions checked below.
  ModuleMap map = {{"c:\\x\\a.dll", BlockModuleInfo{1, "A", "u", {"f"}}},
                   {"c:\\x\\z.dll", BlockModuleInfo{0, "Z", "", {}}},
                   {"c:\\y\\b.dll", BlockModuleInfo{0, "A", "other", {}}},
                   {"d:/p/c.dll/", BlockModuleInfo{0, "C", "", {}}}};
  auto entries = ModuleMapToEntries(map);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (ThirdModuleEntry{"A", "u", {"f"}, {"a.dll+", "b.dll"}}));
  EXPECT_EQ(entries[1].app_name, "Z");
  EXPECT_EQ(entries[2].modules, std::vector<std::string>{"c.dll"});
  ModuleMap back = EntriesToModuleMap(entries);
  EXPECT_EQ(back.at("a.dll"), (BlockModuleInfo{1, "A", "u", {"f"}}));
  // Grouping keeps the URL and features of A's first module only, so b.dll comes back with "u" and
  // "f" instead of its own "other" and empty set.
  EXPECT_EQ(back.at("b.dll"), (BlockModuleInfo{0, "A", "u", {"f"}}));
  // The first item naming a module keeps it; empty names are skipped.
  auto twice = EntriesToModuleMap({{"First", "", {}, {"m.dll", "", "+"}}, {"Second", "", {}, {"m.dll"}}});
  // Both "" and "+" are skipped, the latter because nothing is left once the boost mark is
  // removed.
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice.at("m.dll").app_name, "First");
}

TEST(DiagnosisRecordsTest, FormatByteSize) {
  struct {
    float bytes;
    const char* text;
  } cases[] = {{0, "0.00B"},           {1024, "1024.00B"},     {1025, "1.00KB"},
               {1536, "1.50KB"},       {1048576, "1024.00KB"}, {1610612736, "1.50GB"},
               {1.5f * 1024 * 1024 * 1024 * 1024 * 1024, "1536.00TB"}};
  // Exactly 1024 of a unit stays in that unit, and TB is the last one, so 1.5 * 1024^5 bytes
  // prints as 1536.00TB.
  for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}

TEST(DiagnosisRecordsTest, PathFileName) {
  struct {
    const char* path;
    const char* name;
  } cases[] = {{"C:\\Windows\\x.sys", "x.sys"}, {"/usr/lib/a.so", "a.so"}, {"c:", ""},
               {"c:x.dll", "x.dll"},            {"dir\\sub\\", "sub"},    {"plain", "plain"}};
  // A bare drive gives an empty name, while a trailing separator is dropped so that the last
  // directory is returned.
  for (const auto& c : cases) EXPECT_EQ(PathFileName(c.path), c.name) << c.path;
}

TEST(NetDiagnosisInfoTest, RoundTrip) {
  zel::plugin::vespin_detector::HttpDetectInfo check;
  check.error_type = 3;
  check.requestime = "1500";
  check.ipinfo.isp = "isp";
  NetDiagnosisInfo net;
  net.basic_net.dns.dns_server = {"1.1.1.1"};
  net.detect_url = {check};
  net.hardware_status.http_available = true;
  json nj;
  NetDiagnosisInfoToJson(nj, net);
  EXPECT_EQ(NetDiagnosisInfoFromJson(nj), net);
}

TEST(NetDiagnosisInfoTest, IpInfoSuffix) {
  struct {
    zel::plugin::vespin_detector::IpInfo info;
    const char* text;
  } cases[] = {{{}, ""},
               {{"City", 0, "Land", "", "Prov"}, " (LandProvCity)"},
               {{"", 0, "", "ISP", ""}, " (ISP)"},
               {{"C", 0, "L", "ISP", ""}, " (LC ISP)"}};
  // Place names are joined without separators, and the space before the provider appears only when
  // a place comes before it.
  for (const auto& c : cases) EXPECT_EQ(FormatIpInfoSuffix(c.info), c.text);
}

}  // namespace
}  // namespace curavel
