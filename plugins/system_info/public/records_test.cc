/*
 * Exercises the JSON readers and writers of the usage, process and finding records. Some tests
 * write a record and read it back, others feed hand-written text and look at the members. The
 * streaming process-list reader is held against ListThroughDocument, which parses the whole text
 * first, so agreement between the two is the rule for both accepted and refused input. The last
 * tests read through Skipping, where a member that doesn't fit keeps its default. Records without
 * an equality operator are compared by their JSON text.
 */
#include "plugins/system_info/public/records.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/json_text.h"

namespace zel::sysinfo {
namespace {

// Fills the nested records with mostly distinct values, so a reader that swapped two members would
// change the second text. The fractions 12.5 and 7.5 are exact in binary, which keeps rounding out
// of the comparison.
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
  // Aggregate order matters here: the adapter id comes first, then 1 to 5 for 3d, copy, encode,
  // decode and other.
  usage.gpus = {{0x1A2B3C4D, 1, 2, 3, 4, 5}};

  SystemUsage back = SystemUsageFromJson(nlohmann::json(usage));
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(back)), base::WriteJsonText(nlohmann::json(usage)));
}

// The three texts move the mismatch one level down at a time: the root is an array, then each
// section has the wrong kind, then the sections fit but their members don't. In the last one "12"
// is a string and true a boolean, so both CPU members stay 0.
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
    // Checks whatever disks were read without fixing their number, since the bare 3 in the third
    // text may stand for an entry too. An entry's device_id of 9 must not turn into the text "9".
    for (const DiskUsage& disk : usage.disks) {
      EXPECT_TRUE(disk.device_id.empty());
      EXPECT_TRUE(disk.volumes.empty());
    }
  }
}

// A number out of a member's range reads as the nearest it holds (a pid of
// 2^32 + 1 is no process, not pid 1); a boolean is not a number; a missing
// member keeps the record's default.
TEST(ProcRequestRecordsTest, RequestsReadClampedAndWriteAsTheWindowSendsThem) {
  // 300 is over the 8-bit limit and gives 255 instead of wrapping to 44; 4294967297 gives
  // 4294967295 instead of wrapping to 1.
  ProcQueryInfo query = ProcQueryInfoFromJson(
      base::ParseJsonText(R"({"sort_key":300,"sort_info":4294967297,"top_n":true})"));
  EXPECT_EQ(query.sort_key, 255);
  EXPECT_EQ(query.sort_info, 4294967295u);
  EXPECT_EQ(query.top_n, 0u);
  // The flag works the other way round from the numbers: 1 doesn't count as true, so use_pid stays
  // false. The pid of -3 stops at 0, the lowest unsigned value.
  ProcInfoRequest request = ProcInfoRequestFromJson(base::ParseJsonText(R"({"use_pid":1,"pid":-3})"));
  EXPECT_FALSE(request.use_pid);
  EXPECT_EQ(request.pid, 0u);
  EXPECT_EQ(ProcModuleQueryFromJson(base::ParseJsonText(R"({"pid":2.9,"proc_name":"a"})")).pid, 2u);
  // A finding without a key must stay at -1, because 0 would look like a real key.
  EXPECT_EQ(SysEnvConfigFromJson(base::ParseJsonText(R"({"value1":"v"})")), (SysEnvConfig{-1, "v", ""}));

  // The expected texts have their keys in alphabetical order, not in declaration order, because
  // nlohmann::json keeps object members sorted by key.
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(ProcQueryInfo{2, 0, 15})), R"({"sort_info":0,"sort_key":2,"top_n":15})");
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(ProcInfoRequest{})), R"({"pid":0,"use_pid":false})");
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(ProcModuleQuery{0, "Kalvo"})), R"({"pid":0,"proc_name":"Kalvo"})");
  ProcQueryInfo back = ProcQueryInfoFromJson(nlohmann::json(ProcQueryInfo{11, 24175, 15}));
  EXPECT_EQ(back.sort_key, 11);
  EXPECT_EQ(back.sort_info, 24175u);
  EXPECT_EQ(back.top_n, 15u);
}

// What the streaming list reader must give: the document parsed, then each
// element read on its own.
bool ListThroughDocument(const std::string& text, std::vector<ProcUsageInfo>* out) {
  // Malformed text gives a discarded value here, not an exception, so it is tested before the
  // array check. Both refusals return ahead of the clear, which leaves the caller's list as it
  // was.
  nlohmann::json value = base::ParseJsonText(text);
  if (value.is_discarded() || !value.is_array()) return false;
  out->clear();
  for (const nlohmann::json& item : value) out->push_back(ProcUsageInfoFromJson(item));
  return true;
}

TEST(ProcUsageListReaderTest, ReadsAsTheDocumentReaderDoes) {
  // Duplicates show why a streaming reader must reset a member before reading it again: for
  // "name":"a","name":3 the document keeps only the 3, so the name ends up empty. Likewise a
  // second gpu_info replaces the first list and doesn't append to it, leaving one entry, whose
  // adapter_luid is 0 because "x" came last.
  const char* cases[] = {
      R"([])",
      R"([{"pid":7,"name":"a","path":"/p","cmd_line":"/p -x","cpu_usage_percent":12.5,"page_faults":3,
          "running_time_us":18446744073709551615,"gpu_info":[{"adapter_luid":439041101,"gpu_usage_3d_percent":1.5}]}])",
      // Wrong types read as missing, at every level.
      R"([{"pid":"7","name":5,"cpu_usage_percent":"1","private_bytes":null,"working_set":true,"path":[1,{"a":2}],
          "cmd_line":{"x":[]},"gpu_info":{"adapter_luid":1}}])",
      R"([{"gpu_info":[5,"x",null,[1,2],{"adapter_luid":"1","gpu_usage_3d_percent":[3],"gpu_usage_copy_percent":{}}]}])",
      // Elements that are not objects are default records.
      R"([1,"two",null,true,[3,[4]],{"pid":9}])",
      // Negative, fractional, huge and exponent numbers.
      R"([{"pid":-1,"parent_pid":4294967297,"private_bytes":-5,"working_set":1e30,"io_read_rate_bps":-0.5,
          "io_write_rate_bps":3.9,"cpu_usage_percent":18446744073709551615,"page_faults":2.5e0,
          "io_read_count_delta":1e300}])",
      // A later duplicate replaces the earlier one, also with another type.
      R"([{"pid":1,"pid":2,"name":"a","name":3,"gpu_info":[{"adapter_luid":1}],"gpu_info":[{"adapter_luid":2,"adapter_luid":"x"}]}])",
      R"([{"gpu_info":[{"adapter_luid":1}],"gpu_info":7}])",
      // Unknown keys with nested values are skipped, also keys that match
      // a member one level down.
      R"([{"extra":{"pid":5,"gpu_info":[{"adapter_luid":9}]},"pid":3,"more":[[{"name":"x"}]],"adapter_luid":4}])",
      R"([{"gpu_info":[{"pid":4,"deep":{"adapter_luid":[1]},"adapter_luid":6}]}])",
      R"([{"name":"\u00e9\ud83d\ude00\n","path":""}])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::vector<ProcUsageInfo> expected, streamed;
    // Each of these texts is a valid array, so a refusal by either reader ends the test before the
    // lists are compared.
    ASSERT_TRUE(ListThroughDocument(text, &expected));
    ASSERT_TRUE(ProcUsageInfoListFromText(text, &streamed));
    EXPECT_EQ(base::WriteJsonText(nlohmann::json(streamed)), base::WriteJsonText(nlohmann::json(expected)));
  }
}

// Texts at the edges of what the quick reader takes itself; either way the
// answer is the document reader's.
TEST(ProcUsageListReaderTest, AgreesWithTheDocumentReaderAtTheEdgesOfPlainText) {
  // These sit next to a limit or a grammar rule: integers one past the 64-bit ranges, values too
  // small for a float, escapes beside raw bytes, a byte order mark, a cut UTF-8 sequence, and
  // numbers or brackets that are nearly right.
  const char* cases[] = {
      " \t\r\n[ {\"pid\" : 1 } , 2 ]\n ",
      R"([{"pid":18446744073709551616,"private_bytes":-9223372036854775809,"working_set":-0,"page_faults":-0.0}])",
      R"([{"cpu_usage_percent":1e-320,"gpu_info":[{"gpu_usage_3d_percent":4.9e-324,"adapter_luid":1E+2}]}])",
      R"([{"cpu_usage_percent":0.1,"gpu_info":[{"gpu_usage_3d_percent":123456789.123456789e-5}]}])",
      R"([{"name":"tab\there","path":"\/opt\/x","cmd_line":"\u0041"}])",
      "[{\"name\":\"caf\xc3\xa9\",\"path\":\"\x7f\"}]",
      "\xEF\xBB\xBF[{\"pid\":3}]",
      "[{\"name\":\"\xc3\"}]",
      "[{\"name\":\"a\x01\"}]",
      "[1.]", "[.5]", "[1e]", "[-]", "[tru]", "[nul]", "[01]", "[-01]", "[1,2", "[{\"pid\" 1}]", "[{\"pid\":1,}]",
      "[{,}]", "[{1:2}]", "[]]", "[] ,", "[\"a]",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::vector<ProcUsageInfo> expected, streamed;
    // The document reader's verdict is kept, not asserted, because the array mixes valid and
    // malformed texts. The lists are compared only where it accepted.
    bool expected_ok = ListThroughDocument(text, &expected);
    EXPECT_EQ(ProcUsageInfoListFromText(text, &streamed), expected_ok);
    if (expected_ok) {
      EXPECT_EQ(base::WriteJsonText(nlohmann::json(streamed)), base::WriteJsonText(nlohmann::json(expected)));
    }
  }
}

// Checks literal values as well, since two readers that agree could still share the same wrong
// answer.
TEST(ProcUsageListReaderTest, KeepsValuesAndRefusesWhatIsNotAnArray) {
  std::vector<ProcUsageInfo> list;
  ASSERT_TRUE(ProcUsageInfoListFromText(
      R"([{"pid":7,"name":"a","gpu_info":[{"adapter_luid":439041101,"gpu_usage_3d_percent":1.5},3]},2])", &list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].pid, 7u);
  EXPECT_EQ(list[0].name, "a");
  // The bare 3 still takes a place in gpu_info as a default entry, so positions in the list match
  // those in the text. The same goes for the trailing 2 in the outer array.
  ASSERT_EQ(list[0].gpu_info.size(), 2u);
  EXPECT_EQ(list[0].gpu_info[0].adapter_luid, 439041101u);
  EXPECT_FLOAT_EQ(list[0].gpu_info[0].gpu_usage_3d_percent, 1.5f);
  EXPECT_EQ(list[0].gpu_info[1].adapter_luid, 0u);
  EXPECT_EQ(list[1].pid, 0u);

  // Some of these are sound JSON of another kind, others break only after a complete element or
  // array, as in "[] []", and 1e400 is beyond the range of a double.
  const char* refused[] = {"", "{}", R"({"pid":1})", "7", "\"x\"", "null", "[", R"([{"pid":1})", "[1,]",
                           "[] []", "[]x", R"([{"pid":01}])", "[\"\xff\"]", R"([{"name":"a\q"}])", "[1e400]"};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    // Starts from the two records read above, so a changed size would reveal a partial write. In
    // [{"pid":1} a whole record comes before the text runs out, and storing it early would spoil
    // the caller's list.
    std::vector<ProcUsageInfo> kept = list;
    std::vector<ProcUsageInfo> document;
    EXPECT_FALSE(ListThroughDocument(text, &document));
    EXPECT_FALSE(ProcUsageInfoListFromText(text, &kept));
    EXPECT_EQ(kept.size(), 2u);
  }
}

}  // namespace
}  // namespace zel::sysinfo

namespace {

// Starts from a default record, so a skipped member shows its default. The text must be well
// formed, because json::parse throws otherwise. ReadFields is found through the namespace of R,
// which lets this helper sit outside it.
template <typename R>
R Skipping(const char* text) {
  R r;
  ReadFields(nlohmann::json::parse(text), &r, record_fields::kSkipping);
  return r;
}

// Booleans by kind: 32-bit members and floats take them, codes and 64-bit
// members keep their default; the rest of the record is still read.
TEST(SkippingRecordsTest, BooleansByKind) {
  using zel::sysinfo::ThirdSoftwareInfo;
  // The key "state" follows two rules here: true becomes 1 for the app and the driver, but a
  // security product's state is a code and stays 0. Its type beside it is a plain 32-bit member
  // and takes the 1.
  auto info = Skipping<ThirdSoftwareInfo>(
      R"({"current_app":{"name":"p","state":true},"drivers":[{"state":true,"server_name":"d"}],)"
      R"("antivirus":[{"state":true,"type":true,"name":"av"}],"firewall":[{"state":2.7}]})");
  EXPECT_EQ(info.current_app.state, 1);
  ASSERT_EQ(info.drivers.size(), 1u);
  EXPECT_EQ(info.drivers[0].state, 1);
  ASSERT_EQ(info.antivirus.size(), 1u);
  EXPECT_EQ(info.antivirus[0].state, 0);
  EXPECT_EQ(info.antivirus[0].type, 1);
  EXPECT_EQ(info.antivirus[0].name, "av");
  // A code refuses booleans but not fractions: 2.7 is cut to 2.
  EXPECT_EQ(info.firewall.at(0).state, 2);

  auto usage = Skipping<zel::sysinfo::SystemUsage>(
      R"({"cpu":{"cpu_usage_percent":true,"current_speed_mhz":-12.7},)"
      R"("memory":{"physical_memory_total_bytes":true,"page_file_total_bytes":12.7},)"
      R"("disks":[{"volumes":[{"capacity_bytes":true,"free_bytes":5,"mount_point":null}]}],)"
      R"("gpus":[{"adapter_luid":true,"gpu_usage_3d_percent":0.1}]})");
  EXPECT_EQ(usage.cpu.cpu_usage_percent, 1.0f);
  // Fractions are cut toward zero, so -12.7 gives -12 and not -13.
  EXPECT_EQ(usage.cpu.current_speed_mhz, -12);
  EXPECT_EQ(usage.memory.physical_memory_total_bytes, 0u);
  EXPECT_EQ(usage.memory.page_file_total_bytes, 12u);
  ASSERT_EQ(usage.disks.at(0).volumes.size(), 1u);
  EXPECT_EQ(usage.disks[0].volumes[0].capacity_bytes, 0);
  EXPECT_EQ(usage.disks[0].volumes[0].free_bytes, 5);
  ASSERT_EQ(usage.gpus.size(), 1u);
  EXPECT_EQ(usage.gpus[0].adapter_luid, 1u);
  // Exact equality holds because the parsed double 0.1 narrows to the same float as the literal
  // 0.1f.
  EXPECT_EQ(usage.gpus[0].gpu_usage_3d_percent, 0.1f);
}

TEST(SkippingRecordsTest, DefaultsAndRoundTrip) {
  using namespace zel::sysinfo;
  EXPECT_EQ(Skipping<SysEnvConfig>("{}").key, -1);
  EXPECT_EQ(Skipping<SysEnvConfig>(R"({"key":true,"value1":"v"})").key, -1);
  EXPECT_EQ(Skipping<SysEnvConfig>(R"({"key":2})").key, 2);
  // Out of a float's range: infinity, which is written as null.
  CpuUsage cpu = Skipping<CpuUsage>(R"({"cpu_usage_percent":1e300,"current_speed_mhz":-1e300})");
  EXPECT_EQ(cpu.cpu_usage_percent, std::numeric_limits<float>::infinity());
  // Integers have no infinity, so the same kind of overflow stops at the lowest value instead.
  EXPECT_EQ(cpu.current_speed_mhz, std::numeric_limits<int32_t>::min());
  EXPECT_NE(base::WriteJsonText(nlohmann::json(cpu)).find(R"("cpu_usage_percent":null)"), std::string::npos);
  EXPECT_EQ(Skipping<ThirdSoftwareInfo>("[]"), ThirdSoftwareInfo());
  EXPECT_EQ(Skipping<VdiManufacturer>(R"({"manufacturer":"QEMU","product_name":7})"),
            (VdiManufacturer{"QEMU", ""}));
  // Leaves firewall empty so that an empty list makes the round trip too. The defaulted equality
  // compares the nested records member by member.
  ThirdSoftwareInfo t;
  t.antivirus = {{"a", "/p", 4, 1}};
  t.drivers = {{"s", "prod", "x.sys", 4}};
  t.current_app = {"p", 6};
  ThirdSoftwareInfo back;
  ReadFields(nlohmann::json(t), &back, record_fields::kSkipping);
  EXPECT_EQ(back, t);
}

}  // namespace
