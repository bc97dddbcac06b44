/*
 * Pins the JSON form of the environment records by writing them, comparing the text, and reading
 * it back into equal records. Damaged input is covered as well: a value of the wrong kind falls
 * back to its default without spoiling its neighbours.
 */
#include <gtest/gtest.h>

#include "base/json_text.h"
#include "plugins/system_info/public/records.h"

namespace zel::sysinfo {
namespace {

TEST(EnvironmentRecordsTest, ThirdSoftwareInfoRoundTrip) {
  ThirdSoftwareInfo info;
  info.antivirus = {{"Kalvo", "C:\\Kalvo\\k.exe", 4, -1}, {"Spy", "", 8, 2}};
  info.firewall = {{"Wall", "", 1, 0}};
  info.drivers = {{"kalvoflt", "", "\\SystemRoot\\System32\\drivers\\kalvoflt.sys", 4}};
  info.current_app = {"kalvo.exe", 5};
  std::string text = base::WriteJsonText(nlohmann::json(info));
  // The members of an object come out sorted by key, so state -1 precedes type 4 although the
  // initializer names the 4 first.
  EXPECT_TRUE(text.starts_with(R"({"antivirus":[{"name":"Kalvo","path":"C:\\Kalvo\\k.exe","state":-1,"type":4},)")) << text;
  EXPECT_EQ(ThirdSoftwareInfoFromJson(base::ParseJsonText(text)), info);
}

TEST(EnvironmentRecordsTest, UnreadableMembersReadAsEmpty) {
  ThirdSoftwareInfo info = ThirdSoftwareInfoFromJson(
      base::ParseJsonText(R"({"antivirus":5,"firewall":[{"name":3,"type":"1","state":-1}],"current_app":[]})"));
  EXPECT_TRUE(info.antivirus.empty());
  ASSERT_EQ(info.firewall.size(), 1u);
  // The name 3 and the type "1" are of the wrong kind and read as "" and 0; the entry itself
  // stays, with its good state -1.
  EXPECT_EQ(info.firewall[0], (SecurityProduct{"", "", 0, -1}));
  EXPECT_EQ(info.current_app, CurrentAppInfo());
  EXPECT_EQ(ThirdSoftwareInfoFromJson(nlohmann::json()), ThirdSoftwareInfo());
}

TEST(EnvironmentRecordsTest, FindingsAndMaker) {
  std::vector<SysEnvConfig> findings = {{0, "dbg.exe", ""}, {2, "A B", "c:\\kalvo\\kalvo.exe"}};
  std::string text = base::WriteJsonText(nlohmann::json(findings));
  EXPECT_EQ(text, R"([{"key":0,"value1":"dbg.exe","value2":""},{"key":2,"value1":"A B","value2":"c:\\kalvo\\kalvo.exe"}])");
  EXPECT_EQ(SysEnvConfigListFromJson(base::ParseJsonText(text)), findings);
  // An object where a list is expected gives an empty list.
  EXPECT_TRUE(SysEnvConfigListFromJson(base::ParseJsonText("{}")).empty());
  VdiManufacturer maker{"Kalvo Systems", "KV-100"};
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(maker)), R"({"manufacturer":"Kalvo Systems","product_name":"KV-100"})");
  EXPECT_EQ(VdiManufacturerFromJson(nlohmann::json(maker)), maker);
}

}  // namespace
}  // namespace zel::sysinfo
