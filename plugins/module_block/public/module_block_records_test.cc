/*
 * Pins the JSON texts and the two ways of reading them. Written texts can be compared as whole
 * strings because the keys of a JSON object and the members of a std::set both come out sorted.
 * The lenient readers have to keep defaults and carry on where the strict parsers have to give
 * nullopt. Missing keys are accepted by both.
 */
#include "plugins/module_block/public/module_block_records.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace {

using namespace zel::plugin::module_block;
using nlohmann::json;

TEST(ModuleBlockRecordsTest, ListsWriteEmptyObjectsAndRoundTrip) {
  EXPECT_EQ(WriteBlockModuleLists({}), R"({"block_info":{},"unblock_info":{}})");
  BlockModuleLists lists;
  // The braces fill type, app_name, open_url and feature in that order. The bytes c3 a9 are UTF-8
  // for one accented letter and have to survive the round trip.
  lists.unblock["c:\\x\\a.dll"] = {1, "A \xc3\xa9", "", {}};
  lists.unblock["c:\\y\\b.dll"] = {0, "B", "https://b.example", {"net", "audio"}};
  lists.block["c:\\z.dll"] = {0, "Z", "", {"z"}};
  std::string text = WriteBlockModuleLists(lists);
  // The set was filled as net, audio and is written in sorted order.
  EXPECT_NE(text.find(R"("feature":["audio","net"])"), std::string::npos) << text;
  EXPECT_EQ(ParseBlockModuleLists(text), lists);
  EXPECT_FALSE(ParseBlockModuleLists("nope"));
  EXPECT_FALSE(ParseBlockModuleLists("[]"));
  EXPECT_EQ(ParseBlockModuleLists("{}"), BlockModuleLists());
}

// A member of the wrong kind keeps its default and app_name beside it is still read. The number
// 1.9 is cut to 1, and one number in a feature list costs the whole list, "b" included.
TEST(ModuleBlockRecordsTest, InfoKindsKeepDefaultsAndReadOn) {
  struct Case {
    const char* text;
    BlockModuleInfo want;
  } cases[] = {
      {R"({})", {}},
      {R"({"type":1.9,"app_name":"a"})", {1, "a", "", {}}},
      {R"({"type":true,"app_name":"a"})", {0, "a", "", {}}},
      {R"({"type":null,"open_url":7,"app_name":"a"})", {0, "a", "", {}}},
      {R"({"feature":["b","a","a"]})", {0, "", "", {"a", "b"}}},
      {R"({"feature":["b",1],"app_name":"a"})", {0, "a", "", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(BlockModuleInfoFromJson(json::parse(c.text)), c.want) << c.text;
  // A module entry that is not an object leaves its map at the default; the
  // other map is still read.
  auto lists = BlockModuleListsFromJson(
      json::parse(R"({"block_info":{"p":3},"unblock_info":{"q":{"app_name":"Q"}}})"));
  EXPECT_TRUE(lists.block.empty());
  ASSERT_EQ(lists.unblock.size(), 1u);
  EXPECT_EQ(lists.unblock["q"].app_name, "Q");
}

TEST(ModuleBlockRecordsTest, DbAppListCollapsesDuplicates) {
  auto apps = ParseModuleDbAppList(
      R"([{"app_name":"A","modules":["X.dll","x.dll","X.dll"],"feature":["f","f"]},)"
      R"({"app_name":"B","open_url":"u"}])");
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 2u);
  // Names collapse only when they are equal letter by letter: of X.dll, x.dll and X.dll two
  // remain.
  EXPECT_EQ((*apps)[0].modules, (std::set<std::string>{"X.dll", "x.dll"}));
  EXPECT_EQ((*apps)[0].feature, std::set<std::string>{"f"});
  EXPECT_EQ((*apps)[1], (ModuleDbApp{"B", "u", {}, {}}));
  // Members that were missing are written with their empty defaults, so this text is longer than
  // the one read but parses to the same list.
  EXPECT_EQ(WriteModuleDbAppList(*apps),
            R"([{"app_name":"A","feature":["f"],"modules":["X.dll","x.dll"],"open_url":""},)"
            R"({"app_name":"B","feature":[],"modules":[],"open_url":"u"}])");
  EXPECT_EQ(ParseModuleDbAppList(WriteModuleDbAppList(*apps)), apps);
  EXPECT_EQ(WriteModuleDbAppList({}), "[]");
  EXPECT_FALSE(ParseModuleDbAppList("{}"));
  // The lenient reader skips what is not an application.
  EXPECT_EQ(ModuleDbAppListFromJson(json::parse(R"([7,{"app_name":"B"}])")).size(), 1u);
  EXPECT_FALSE(ParseModuleDbAppList(""));
}

}  // namespace

namespace {

// The reply parsers read strictly: an entry of the wrong shape makes the
// whole reply unreadable.
TEST(ModuleBlockRecordsTest, RepliesOfAnUnexpectedShapeAreUnreadable) {
  // Broken in turn are the map, an entry, a list element, the kind of a number and the kind of a
  // text.
  for (const char* text : {R"({"block_info":[],"unblock_info":{}})", R"({"unblock_info":{"p":3}})",
                           R"({"unblock_info":{"p":{"feature":[1]}}})", R"({"unblock_info":{"p":{"type":"1"}}})",
                           R"({"unblock_info":{"p":{"app_name":null}}})"}) {
    EXPECT_FALSE(ParseBlockModuleLists(text)) << text;
  }
  for (const char* text : {R"([7])", R"([{"modules":"a.dll"}])", R"([{"feature":[null]}])"}) {
    EXPECT_FALSE(ParseModuleDbAppList(text)) << text;
  }
  // Strictness is about kinds, not keys: the unknown "extra" and the missing block_info are both
  // accepted.
  auto lists = ParseBlockModuleLists(R"({"unblock_info":{"p":{"type":1,"app_name":"P"}},"extra":5})");
  ASSERT_TRUE(lists);
  EXPECT_EQ(lists->unblock.at("p"), (BlockModuleInfo{1, "P", "", {}}));
}

}  // namespace

namespace {

TEST(ModuleBlockRecordsTest, RequestsAndReplies) {
  EXPECT_EQ(base::WriteJsonText(json(GetBlockModulesParam{"/p/app", "/p/dmp", "/p"})),
            R"({"exe_dmp_dir":"/p/dmp","exe_path":"/p/app","install_dir":"/p"})");
  EXPECT_EQ(base::WriteJsonText(json(BlockModuleParam{"/p/app", {"b.dll", "a.dll"}})),
            R"({"dll_paths":["a.dll","b.dll"],"exe_path":"/p/app"})");
  EXPECT_EQ(ParseBlockModuleReply(R"({"exe_path":"/p/app","error_code":5})"), (BlockModuleReply{"/p/app", "", 5}));
  EXPECT_EQ(ParseBlockModuleReply("{}"), BlockModuleReply());
  EXPECT_FALSE(ParseBlockModuleReply("no"));
  // The quotes make the code a string, which fails the whole reply, while the bare 5 above is
  // read.
  EXPECT_FALSE(ParseBlockModuleReply(R"({"error_code":"5"})"));
  GetBlockModulesParam query;
  // A missing key is no failure even with kFailing; the other two members stay empty.
  EXPECT_TRUE(ReadFields(json::parse(R"({"exe_path":"x"})"), &query, record_fields::kFailing));
  EXPECT_EQ(query, (GetBlockModulesParam{"x", "", ""}));
}

}  // namespace
