/*
 * Checks the JSON form of the system info records in three ways: filled sample records against
 * exact text, lists written to text and read back, and hand-written JSON of the wrong kinds
 * against the expected defaults. The Sample functions build the records that the first two ways
 * share, so changing a sample means changing the expected text too. RecentlyRunInfo comes from its
 * own header but is tested here beside the other list types.
 */
#include "plugins/system_info/public/querier_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_text.h"
#include "plugins/system_info/public/recently_run_info.h"

namespace zel::plugin::system_info_querier {
namespace {

// Neighbouring members get different values, so two keys swapped in the field list would change
// the written text.
KernelDumpInfo SampleDump() {
  KernelDumpInfo v;
  v.dump_file_name = "a.dmp";
  v.dump_file_path = "C:\\a.dmp";
  // Needs more than 32 bits: the text must show 1099511627776, which a 32-bit step on the way
  // would cut to 0.
  v.dump_file_size = 1ull << 40;
  v.dump_file_modify_time = -5;
  v.crash_time = 2;
  v.system_up_time = 3;
  v.bug_check_string = "IRQL";
  // The top bit is set, so the text must read 3221226010; taken as a signed 32-bit number it would
  // come out negative.
  v.bug_check_code = 0xC000021A;
  // The empty second slot has to keep its place, because a parameter is known only by its position
  // in the array.
  v.parameter = {"p1", "", "p3", "p4"};
  v.file_description = "fd";
  v.product_name = "pn";
  v.company = "co";
  v.file_version = "1.0";
  v.processor = "x64";
  v.processors_count = 8;
  v.crash_stack = {1, 2, 3, "s"};
  v.stack_info = {{4, 5, 6, "t"}};
  v.computer_name = "pc";
  v.major_version = 10;
  v.minor_version = 0;
  v.mod_info = {{"m.sys", 7, 8, 9, -10}};
  return v;
}

// Members not set here stay at their defaults, and the expected text shows that they are still
// written, as "" or 0.
InstalledSoftwareInfo SampleSoftware() {
  InstalledSoftwareInfo v;
  v.last_write_time = 11;
  v.registry_name = "{id}";
  v.for_current_user = true;
  v.display_name = "app";
  v.estimated_size = -1;
  v.no_modify = 1;
  // The largest uint32_t value; a signed 32-bit step would turn it into -1.
  v.system_component = 4294967295u;
  v.windows_installer = 1;
  return v;
}

// Filled by member order, so a member inserted or moved in the struct shifts these values. The
// last one, 0x80070005, is 2147942405 in the text.
InstalledUpdateInfo SampleUpdate() { return {12, "KB1", "d", "s", "u", -3, "ok", 0x80070005}; }

// The kv pairs are written as an array of two-item arrays, [["Z","1"]]; a JSON object would lose
// the file order and merge equal names.
RecentlyCrashInfo SampleCrash() { return {"Report.wer", "C:\\r", "a.exe", "C:\\a.exe", "Stop", 13, {{"Z", "1"}}}; }

RecentlyRunInfo SampleRun() { return {"A.pf", "C:\\A.pf", "A.EXE", "C:\\A.EXE", {"C:\\"}, {"C:\\A.EXE"}, 7, {1, 2}}; }

// The written text is what the page saves and older files hold: keys, kinds
// and order stay as they are.
TEST(QuerierRecordsTest, WritesEveryMemberUnderItsKey) {
  EXPECT_EQ(base::WriteJsonText(ToJson(SampleDump())),
            R"({"bug_check_code":3221226010,"bug_check_string":"IRQL","company":"co",)"
            R"("computer_name":"pc","crash_stack":{"mod_offset":3,"rsp":1,"stack_data_item":2,"symbol_name":"s"},)"
            R"("crash_time":2,"dump_file_modify_time":-5,"dump_file_name":"a.dmp","dump_file_path":"C:\\a.dmp",)"
            R"("dump_file_size":1099511627776,"file_description":"fd","file_version":"1.0","major_version":10,)"
            R"("minor_version":0,"mod_info":[{"end_address":9,"path":"m.sys","size":7,"start_address":8,)"
            R"("timestamp":-10}],"parameter":["p1","","p3","p4"],"processor":"x64","processors_count":8,)"
            R"("product_name":"pn","stack_info":[{"mod_offset":6,"rsp":4,"stack_data_item":5,"symbol_name":"t"}],)"
            R"("system_up_time":3})");
  EXPECT_EQ(base::WriteJsonText(ToJson(SampleSoftware())),
            R"({"comments":"","contact":"","display_icon":"","display_name":"app","display_version":"",)"
            R"("estimated_size":-1,"for_current_user":true,"help_link":"","install_date":"",)"
            R"("install_location":"","install_source":"","language":"","last_write_time":11,"modify_path":"",)"
            R"("no_modify":1,"no_remove":0,"no_repair":0,"publisher":"","quiet_uninstall_string":"",)"
            R"("registry_name":"{id}","system_component":4294967295,"uninstall_string":"","url_info_about":"",)"
            R"("url_update_info":"","windows_installer":1})");
  EXPECT_EQ(base::WriteJsonText(ToJson(SampleUpdate())),
            R"({"description":"d","hresult":2147942405,"install_time":12,"result":"ok","revision_number":-3,)"
            R"("service_id":"s","title":"KB1","update_id":"u"})");
  EXPECT_EQ(base::WriteJsonText(ToJson(SampleCrash())),
            R"({"event_name":"Stop","event_time":13,"file_name":"Report.wer","file_path":"C:\\r",)"
            R"("kv":[["Z","1"]],"process_name":"a.exe","process_path":"C:\\a.exe"})");
  EXPECT_EQ(base::WriteJsonText(ToJson(SampleRun())),
            R"({"dir_ref":["C:\\"],"file_name":"A.pf","file_path":"C:\\A.pf","file_ref":["C:\\A.EXE"],)"
            R"("last_run_time":[1,2],"process_name":"A.EXE","process_path":"C:\\A.EXE","run_counter":7})");
  // Unsigned members stay unsigned numbers, signed ones signed.
  const nlohmann::json dump = ToJson(SampleDump());
  EXPECT_TRUE(dump["bug_check_code"].is_number_unsigned());
  // is_number_integer is also true for unsigned numbers, so the second half is what proves that
  // the value is stored as signed.
  EXPECT_TRUE(dump["crash_time"].is_number_integer() && !dump["crash_time"].is_number_unsigned());
  EXPECT_TRUE(dump["mod_info"][0]["size"].is_number_unsigned());
}

TEST(QuerierRecordsTest, ListsReadBackWhatTheyWrote) {
  // Goes through text instead of handing the json value straight over, so the readers see just
  // what a saved file would carry.
  auto text = [](const auto& list) { return base::ParseJsonText(base::WriteJsonText(ToJsonArray(list))); };
  // The second, untouched record checks that empty strings, zeros and empty lists also survive the
  // round trip.
  const std::vector<KernelDumpInfo> dumps = {SampleDump(), KernelDumpInfo{}};
  EXPECT_EQ(KernelDumpListFromJson(text(dumps)), dumps);
  const std::vector<InstalledSoftwareInfo> software = {SampleSoftware()};
  EXPECT_EQ(InstalledSoftwareListFromJson(text(software)), software);
  const std::vector<InstalledUpdateInfo> updates = {SampleUpdate()};
  EXPECT_EQ(InstalledUpdateListFromJson(text(updates)), updates);
  const std::vector<RecentlyCrashInfo> crashes = {SampleCrash()};
  EXPECT_EQ(RecentlyCrashListFromJson(text(crashes)), crashes);
  const std::vector<RecentlyRunInfo> runs = {SampleRun()};
  EXPECT_EQ(RecentlyRunListFromJson(text(runs)), runs);
  EXPECT_EQ(base::WriteJsonText(ToJsonArray(std::vector<InstalledUpdateInfo>{})), "[]");
}

// Saved user data is a file anyone can edit: every member of the wrong kind
// reads as its default, the rest of the record is still read.
TEST(QuerierRecordsTest, MembersOfTheWrongKindReadAsTheirDefaults) {
  // Covers one wrong kind after another: a number for a string, a negative for an unsigned size,
  // text for a time, a boolean for a code, and an object where the mod_info list is expected.
  const KernelDumpInfo dump = KernelDumpInfoFromJson(base::ParseJsonText(
      R"({"dump_file_name":7,"dump_file_size":-4,"crash_time":"1","system_up_time":2.9,"bug_check_code":true,)"
      R"("parameter":[1,"b",null,"d","e"],"crash_stack":[1],"processors_count":-2,"major_version":null,)"
      R"("stack_info":[{"rsp":1},3,{"symbol_name":5,"mod_offset":2}],"mod_info":{"path":"x"},"company":"c"})"));
  KernelDumpInfo want;
  // A fraction is not a wrong kind: 2.9 is cut to 2, not rounded to 3.
  want.system_up_time = 2;
  // Slots are matched by position: 1 and null leave theirs empty, "b" and "d" keep places 1 and 3,
  // and the fifth item "e" has no slot.
  want.parameter = {"", "b", "", "d"};
  // The lone 3 is dropped, so three items give two; the object with the bad symbol_name stays and
  // keeps its mod_offset of 2.
  want.stack_info = {{1, 0, 0, ""}, {0, 0, 2, ""}};
  want.company = "c";
  EXPECT_EQ(dump, want);

  const InstalledSoftwareInfo software = InstalledSoftwareInfoFromJson(base::ParseJsonText(
      R"({"for_current_user":1,"estimated_size":"9","no_modify":-1,"no_remove":3.5,"publisher":["p"],)"
      R"("language":"ja"})"));
  InstalledSoftwareInfo want_software;
  // The -1 for no_modify does not fit an unsigned member and gives 0, while 3.5 for no_remove is
  // cut to 3.
  want_software.no_remove = 3;
  want_software.language = "ja";
  EXPECT_EQ(software, want_software);

  const InstalledUpdateInfo update = InstalledUpdateInfoFromJson(
      base::ParseJsonText(R"({"install_time":{},"title":"KB","revision_number":-7,"hresult":false})"));
  // The extra parentheses are needed: braces do not hide their commas from the macro, which would
  // see too many arguments.
  EXPECT_EQ(update, (InstalledUpdateInfo{0, "KB", "", "", "", -7, "", 0}));

  // Valid JSON that is not an object has no keys to read, so the whole record stays at its
  // defaults.
  for (const char* text : {"[]", "7", "null", R"("x")"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(KernelDumpInfoFromJson(base::ParseJsonText(text)), KernelDumpInfo{});
    EXPECT_EQ(InstalledUpdateInfoFromJson(base::ParseJsonText(text)), InstalledUpdateInfo{});
  }
}

TEST(QuerierRecordsTest, ListReadersKeepTheObjectsOfAnArray) {
  const std::vector<InstalledUpdateInfo> updates =
      InstalledUpdateListFromJson(base::ParseJsonText(R"([{"title":"a"},1,[],{"title":"b"}])"));
  // ASSERT, not EXPECT, because the lines below index the list and must not run when it is
  // shorter.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].title, "a");
  EXPECT_EQ(updates[1].title, "b");
  // A single object is not taken as a list of one, even when its keys would fit a record.
  for (const char* text : {"{}", R"({"title":"a"})", "3", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(InstalledSoftwareListFromJson(base::ParseJsonText(text)).empty());
    EXPECT_TRUE(KernelDumpListFromJson(base::ParseJsonText(text)).empty());
    EXPECT_TRUE(RecentlyCrashListFromJson(base::ParseJsonText(text)).empty());
    EXPECT_TRUE(RecentlyRunListFromJson(base::ParseJsonText(text)).empty());
  }
}

}  // namespace
}  // namespace zel::plugin::system_info_querier
