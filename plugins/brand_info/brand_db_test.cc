/*
 * Checks how the text of the brand database becomes records and how bad text is refused. Inline
 * JSON covers defaults, the wording of type errors and text that is no object; the last test reads
 * the file in the source tree. The tests share no state: each parses its own text and, where a
 * refusal is expected, captures the log around that one call.
 */
#include "plugins/brand_info/brand_db.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/logging.h"
#include "testing/log_capture.h"

namespace zel::plugin::brand_info {
namespace {

// The two brands differ on purpose: the first fills nearly every member, the second leaves most
// out, so one parse shows both the values read and the defaults. The unknown member is ignored and
// is no error.
TEST(BrandDbTest, ReadsEveryTableWithItsDefaults) {
  BrandDbError error;
  BrandDb db = ParseBrandDb(R"({"current":"K","unknown":1,"brand_list":[
      {"name":"K","type":"Kalvo","args":{"reg_path":"SOFTWARE\\K"},"feedback":"f","browser_list":["L"],
       "geo_config":[{"geo":"cn","domain_list":["a"],"download_test":{"test_limit_bytes":7}}]},
      {"name":"M","type":"Miravo","args":[1,2]}],
    "browser_list":[{"name":"L","reg_root":["HKLM","HKCU"],"reg_path":"SOFTWARE\\L","dump_dir":"%TEMP%"}]})",
                            "brand_db.json", &error);
  EXPECT_EQ(error, BrandDbError::kNone);
  EXPECT_EQ(db.current, "K");
  ASSERT_EQ(db.brand_list.size(), 2u);
  const BrandConfig& k = db.brand_list[0];
  EXPECT_EQ(k.args["reg_path"], "SOFTWARE\\K");
  EXPECT_EQ(k.browser_list, std::vector<std::string>{"L"});
  ASSERT_EQ(k.geo_config.size(), 1u);
  EXPECT_EQ(k.geo_config[0].geo, "cn");
  EXPECT_EQ(k.geo_config[0].download_test.test_limit_bytes, 7);
  // Only test_limit_bytes stands in the text, so its neighbour shows that an absent integer reads
  // as 0.
  EXPECT_EQ(k.geo_config[0].download_test.test_timeout, 0);
  EXPECT_TRUE(k.geo_config[0].domain_white_list.empty());
  // A loader that takes no args keeps whatever stands there.
  EXPECT_EQ(db.brand_list[1].args, nlohmann::json::parse("[1,2]"));
  EXPECT_TRUE(db.brand_list[1].browser_list.empty());
  ASSERT_EQ(db.browser_list.size(), 1u);
  EXPECT_EQ(db.browser_list[0].reg_root.size(), 2u);
  EXPECT_EQ(db.browser_list[0].dump_dir, "%TEMP%");

  // An object without members is a valid, empty database, unlike the empty text, which is refused
  // as no JSON.
  BrandDb empty = ParseBrandDb("{}", "brand_db.json", &error);
  EXPECT_EQ(error, BrandDbError::kNone);
  EXPECT_TRUE(empty.current.empty());
  EXPECT_TRUE(empty.brand_list.empty());
}

// Each path is spelled from the root with indexes counted from 0: in ["x",2] the first item passes
// and the 2 is reported as browser_list[1].
TEST(BrandDbTest, AWrongTypeAnywhereRefusesTheWholeFileWithOneLine) {
  struct Case {
    const char* text;
    const char* path;
    const char* expected;
  } cases[] = {
      {R"({"current":1})", "current", "string"},
      {R"({"brand_list":{}})", "brand_list", "array of objects"},
      {R"({"brand_list":[{"name":"a"},"b"]})", "brand_list[1]", "object"},
      {R"({"brand_list":[{"name":"a","browser_list":["x",2]}]})", "brand_list[0].browser_list[1]", "string"},
      {R"({"brand_list":[{"geo_config":[{"download_test":[]}]}]})", "brand_list[0].geo_config[0].download_test",
       "object"},
      {R"({"brand_list":[{"geo_config":[{"download_test":{"test_timeout":"9"}}]}]})",
       "brand_list[0].geo_config[0].download_test.test_timeout", "integer"},
      {R"({"brand_list":[{"type":"Kalvo","args":"x"}]})", "brand_list[0].args", "object"},
      {R"({"brand_list":[{"type":"Base","args":{"dump_dir":3}}]})", "brand_list[0].args.dump_dir", "string"},
      {R"({"brand_list":[{"type":"Pemrose","args":{"name":true}}]})", "brand_list[0].args.name", "string"},
      {R"({"browser_list":[{"reg_root":"HKLM"}]})", "browser_list[0].reg_root", "array of strings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zc::testing::ScopedLogCapture log;
    BrandDbError error;
    BrandDb db = ParseBrandDb(c.text, "brand_db.json", &error);
    EXPECT_EQ(error, BrandDbError::kWrongType);
    // This matters most where a good brand stands before the bad item, as with {"name":"a"} before
    // "b": the brand already read must go too.
    EXPECT_TRUE(db.brand_list.empty());
    EXPECT_TRUE(db.browser_list.empty());
    // Only the reader's own lines: an engine of an earlier test may still be
    // ending on its thread.
    auto entries = log.entries();
    std::erase_if(entries, [](const auto& e) { return !e.file.ends_with("brand_db.cc"); });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].severity, logging::LOGGING_ERROR);
    EXPECT_EQ(entries[0].message,
              std::string("brand db brand_db.json: ") + c.path + " is not of type " + c.expected);
  }
}

TEST(BrandDbTest, TextThatIsNoObjectIsUnparsable) {
  // "[]" and "\"x\"" are valid JSON but no objects; they give the same error as broken text.
  for (const char* text : {"", "not json", "[]", "\"x\"", "{\"current\":"}) {
    SCOPED_TRACE(text);
    zc::testing::ScopedLogCapture log;
    BrandDbError error;
    ParseBrandDb(text, "brand_db.json", &error);
    EXPECT_EQ(error, BrandDbError::kNotJson);
    EXPECT_TRUE(log.Contains("parse json from file error"));
  }
}

TEST(BrandDbTest, TheShippedDatabaseReadsWithoutFault) {
  std::ifstream in(std::string(ZC_SOURCE_DIR) + "/resources/config/brand_db.json", std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration. A file that can't
  // be opened gives empty text, which fails the check for kNone below.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BrandDbError error;
  BrandDb db = ParseBrandDb(text, "brand_db.json", &error);
  EXPECT_EQ(error, BrandDbError::kNone);
  // These two values follow the shipped file and must change with it.
  EXPECT_EQ(db.brand_list.size(), 4u);
  EXPECT_EQ(db.current, "Kalvo");
}

}  // namespace
}  // namespace zel::plugin::brand_info
