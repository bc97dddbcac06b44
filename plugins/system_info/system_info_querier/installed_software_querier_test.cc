/*
 * Checks CollectInstalledSoftware against a registry described as text. A test builds that text,
 * puts it in place with MachineRootForTest and then collects, so the root object has to exist
 * before Collect runs and live until it returns. The cases cover the order of sources and
 * duplicate names, the conversion of values by type, and the log lines for values that cannot be
 * read.
 */
#include "plugins/system_info/system_info_querier/installed_software_querier.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "win/test_support.h"

namespace zel::plugin::system_info_querier {
namespace {

constexpr char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Writes the section header of one sub-key; a time has to bring its own leading blank, as in "
// 132000000000000000". Value lines are appended after it.
std::string Key(const char* hive, const char* name, const char* time = "") {
  return std::string("[") + hive + "\\" + kUninstall + "\\" + name + "]" + time + "\n";
}

std::vector<InstalledSoftwareInfo> Collect() {
  // Starts with a stray record, so the tests also notice if the list is not cleared first.
  std::vector<InstalledSoftwareInfo> list = {InstalledSoftwareInfo{}};
  EXPECT_TRUE(CollectInstalledSoftware(&list));
  return list;
}

TEST(InstalledSoftwareTest, SourcesInOrderFirstNameWinsCaseMatters) {
  // Spelled out because Key inserts the path without WOW6432Node.
  const char* wow = "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  std::string reg = Key("HKLM", "Kalvo", " 132000000000000000") + "\"DisplayName\"=sz:\"Kalvo 64\"\n" +
                    Key("HKLM", "x") + "[" + wow + "Kalvo]\n\"DisplayName\"=sz:\"Kalvo 32\"\n" + "[" + wow +
                    "Only32]\n" + Key("HKCU", "KALVO") + "\"SystemComponent\"=dword:1\n";
  win::testing::MachineRootForTest root(reg);
  std::vector<InstalledSoftwareInfo> list = Collect();
  std::vector<std::pair<std::string, bool>> names;
  // Order is kept in this list, which makes the comparison check the sequence of sources too.
  for (const auto& info : list) names.emplace_back(info.registry_name, info.for_current_user);
  EXPECT_EQ(names, (std::vector<std::pair<std::string, bool>>{
                       {"Kalvo", false}, {"x", false}, {"Only32", false}, {"KALVO", true}}))
      << "HKCU is shared by both views; only the 64-bit view's Kalvo is listed";
  EXPECT_EQ(list[0].display_name, "Kalvo 64");
  // 132000000000000000 units of 100 ns are 13200000000000 ms since 1601; less the 11644473600000
  // ms up to 1970, that leaves 1555526400000.
  EXPECT_EQ(list[0].last_write_time, 1555526400000);
  const InstalledSoftwareInfo& component = list[3];
  EXPECT_EQ(component.system_component, 1u);
  EXPECT_EQ(component.display_name, "");
  // No Language value was written, so the lookup ran with LCID 0 and is expected to give no name.
  EXPECT_EQ(component.language, "");
}

TEST(InstalledSoftwareTest, ValuesByTypeWithTheirLogLines) {
  struct Case {
    const char* lines;
    int64_t estimated_size;
    uint32_t no_modify;
    const char* language;
    const char* log;  // expected WARNING text, or empty for none
  };
  // The hex rows list bytes from the lowest up, so 10,00,00,00 is 16. The number in hex(4) or
  // hex(11) sets the value type, which lets a row pair a type with a length that does not suit it.
  const Case cases[] = {
      {"\"EstimatedSize\"=sz:\"1234\"", 1234, 0, "", ""},
      {"\"EstimatedSize\"=sz:\"  -12kb\"", -12, 0, "", ""},
      {"\"EstimatedSize\"=expand_sz:\"99999999999999999999\"", INT64_MAX, 0, "", ""},
      {"\"EstimatedSize\"=sz:\"kb\"", 0, 0, "", ""},
      {"\"EstimatedSize\"=hex:00,00,00,00,01,00,00,00", 0x100000000, 0, "", ""},
      {"\"EstimatedSize\"=hex:10,00,00,00", 16, 0, "", ""},
      {"\"EstimatedSize\"=hex:10,00", 0, 0, "", "read EstimatedSize failed, get REG_BINARY but size is 2"},
      {"\"EstimatedSize\"=dword:77", 77, 0, "", ""},
      {"\"EstimatedSize\"=hex(4):01,00", 0, 0, "", "read EstimatedSize failed, get REG_DWORD but size is 2"},
      {"\"EstimatedSize\"=qword:0x100000000", 0x100000000, 0, "", ""},
      {"\"EstimatedSize\"=hex(11):01", 0, 0, "", "read EstimatedSize failed, get REG_QWORD but size is 1"},
      {"\"EstimatedSize\"=multi_sz:\"1\"", 0, 0, "", "read EstimatedSize failed, unexcepted type 7"},
      {"\"NoModify\"=hex:01,00,00,00", 0, 1, "", ""},
      {"\"NoModify\"=sz:\"1\"", 0, 0, "", "read NoModify failed, error 1012"},
      {"\"NoModify\"=hex:01,00,00,00,00", 0, 0, "", "read NoModify failed, error 234"},
      {"\"Language\"=dword:1033", 0, 0, "en-US", ""},
      {"\"Language\"=dword:0x00010804", 0, 0, "zh-CN", ""},
      {"\"Language\"=sz:\"1\"", 0, 0, "", "read Language failed, error 1012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    win::testing::MachineRootForTest root(Key("HKLM", "App") + c.lines + "\n");
    zc::testing::ScopedLogCapture logs;
    std::vector<InstalledSoftwareInfo> list = Collect();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].estimated_size, c.estimated_size);
    EXPECT_EQ(list[0].no_modify, c.no_modify);
    EXPECT_EQ(list[0].language, c.language);
    std::vector<std::string> warnings;
    // Warnings are compared as a whole list, so an extra line fails a case as well as a missing
    // one.
    for (const auto& e : logs.entries())
      if (e.severity == logging::LOGGING_WARNING) warnings.push_back(e.message);
    if (*c.log)
      EXPECT_EQ(warnings, std::vector<std::string>{c.log});
    else
      EXPECT_TRUE(warnings.empty()) << warnings.front();
  }
}

TEST(InstalledSoftwareTest, TextValuesAndTheirFailures) {
  // Long enough that reading it is expected to fail with error 234, leaving the icon empty.
  std::string long_expand = "\"DisplayIcon\"=expand_sz:\"" + std::string(1100, 'a') + "\"\n";
  win::testing::MachineRootForTest root(Key("HKCU", "App") +
                                        "\"DisplayName\"=sz:\"Kalvo\\0tail\"\n"
                                        "\"InstallLocation\"=expand_sz:\"%ProgramFiles%\\\\Kalvo\"\n"
                                        "\"Publisher\"=dword:1\n" +
                                        long_expand + "\"InstallDate\"=sz:\"20190417\"\n");
  zc::testing::ScopedLogCapture logs;
  std::vector<InstalledSoftwareInfo> list = Collect();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].for_current_user);
  // The text is cut at the embedded NUL, so tail is dropped.
  EXPECT_EQ(list[0].display_name, "Kalvo");
  EXPECT_EQ(list[0].install_location, "C:\\Program Files\\Kalvo");
  EXPECT_EQ(list[0].install_date, "20190417");
  // A number under a text name is refused rather than turned into "1".
  EXPECT_EQ(list[0].publisher, "");
  EXPECT_EQ(list[0].display_icon, "");
  EXPECT_TRUE(logs.Contains("read Publisher failed, error 1012"));
  EXPECT_TRUE(logs.Contains("read DisplayIcon failed, error 234"));
  EXPECT_FALSE(logs.Contains("read Contact failed")) << "absent values pass silently";
}

}  // namespace
}  // namespace zel::plugin::system_info_querier
