/*
 * Checks how the rule database loads: defaults for absent members, unreadable and wrongly typed
 * files, the single read per object, and agreement of the shipped file with its JSON source. The
 * fixture writes scrambled text to a temporary folder and makes databases that look there with the
 * test key. Loading is lazy, so the tests that inspect logs start the capture before the first
 * GetSoftwareList call.
 */
#include "plugins/system_info/system_info/third_party_software_db.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/logging.h"
#include "plugins/system_info/common/rule_db.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zel::plugin::system_info {
namespace {

const std::vector<uint8_t> kTestKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Uses the descrambling routine to scramble, which works because a second pass with the same key
// restores the text. A different key makes a file the loader cannot turn back into JSON.
std::string Scramble(const std::string& text, const std::vector<uint8_t>& key) {
  std::vector<uint8_t> out =
      DescrambleBuffer(BuildScrambleTable(key), std::vector<uint8_t>(text.begin(), text.end()));
  return std::string(out.begin(), out.end());
}

// Counts ERROR entries alone, so the INFO line that each load writes does not disturb the totals.
size_t ErrorLines(const zc::testing::ScopedLogCapture& logs) {
  size_t n = 0;
  for (const auto& entry : logs.entries()) n += entry.severity == logging::LOGGING_ERROR;
  return n;
}

class SoftwareDbTest : public testing::Test {
 protected:
  void WriteDb(const std::string& text, const std::vector<uint8_t>& key = kTestKey) {
    dir_.WriteFile(kSoftwareDetectFile, Scramble(text, key));
  }
  // Each call gives a fresh object that has not loaded yet. Passing the key keeps the tests
  // independent of a key setting in the folder.
  ThirdPartySoftwareDb Db() { return ThirdPartySoftwareDb({.config_dir = dir_.path(), .key = kTestKey}); }
  zc::testing::ScopedTempDir dir_;
};

// The first rule omits most members and must equal a default-built one apart from those given. The
// empty object among the match rules is kept as a default entry with value 0 and no keys, not
// dropped.
TEST_F(SoftwareDbTest, RulesLoadWithDefaultsForMissingMembers) {
  WriteDb(R"({"software_list": [
      {"app_name": "Kalvo", "match_rules": [{"value": 1, "key": ["Kalvo"]}]},
      {"app_name": "Vinter", "file_name": ["vinter.exe"], "sys_name": ["vinter.sys"],
       "signature": ["Vinter Ltd"], "product_name": ["anymatch"], "type": 4,
       "match_rules": [{"note": "svc", "value": 3, "key": ["a", "b"]}, {}]}]})");
  ThirdPartySoftwareDb db = Db();
  const std::vector<SoftwareRule>& rules = db.GetSoftwareList();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0], (SoftwareRule{.app_name = "Kalvo", .match_rules = {{"", 1, {"Kalvo"}}}}));
  EXPECT_EQ(rules[1], (SoftwareRule{.app_name = "Vinter",
                                    .file_name = {"vinter.exe"},
                                    .sys_name = {"vinter.sys"},
                                    .signature = {"Vinter Ltd"},
                                    .product_name = {"anymatch"},
                                    .type = 4,
                                    .match_rules = {{"svc", 3, {"a", "b"}}, {}}}));
}

// An object without software_list is as valid as one with an empty list: neither logs an error.
TEST_F(SoftwareDbTest, EmptyDocumentsLoadWithoutError) {
  for (const char* text : {R"({"software_list": []})", "{}"}) {
    WriteDb(text);
    zc::testing::ScopedLogCapture logs;
    ThirdPartySoftwareDb db = Db();
    EXPECT_TRUE(db.GetSoftwareList().empty()) << text;
    EXPECT_EQ(ErrorLines(logs), 0u) << text;
  }
}

// Separates the two failure stages by their message. A missing file fails while reading; an empty
// file, another key's bytes or a JSON array are read but fail as documents, since the top level
// must be an object.
TEST_F(SoftwareDbTest, UnreadableFilesGiveAnEmptyList) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // scrambled bytes; none: no file
    const char* error;
  } cases[] = {
      {"missing", std::nullopt, "Failed to ReadAndDecryptDb"},
      {"empty", std::string(), "parse json from file error"},
      {"other key", Scramble(R"({"software_list": []})", std::vector<uint8_t>(16, 0x5a)),
       "parse json from file error"},
      {"no object", Scramble(R"([{"app_name": "x"}])", kTestKey), "parse json from file error"},
  };
  for (const Case& c : cases) {
    // Removes the previous case's file, so the case without a file does not depend on its place in
    // the table.
    std::filesystem::remove(dir_.path() / kSoftwareDetectFile);
    if (c.file) dir_.WriteFile(kSoftwareDetectFile, *c.file);
    zc::testing::ScopedLogCapture logs;
    ThirdPartySoftwareDb db = Db();
    EXPECT_TRUE(db.GetSoftwareList().empty()) << c.what;
    EXPECT_TRUE(logs.Contains(c.error)) << c.what;
    EXPECT_TRUE(logs.Contains("load json from SoftwareDetect.dat")) << c.what;
  }
}

TEST_F(SoftwareDbTest, AMemberOfTheWrongTypeRefusesTheWholeFile) {
  // One bad member discards valid neighbours too: in the second case the good rule at index 0 is
  // lost because index 1 is a number. Values are not converted, so neither the string "4" nor 1.5
  // passes as an integer.
  struct Case {
    const char* text;
    // Indexes count from zero. In the last case software_list[1].match_rules[0].key[1] leads to
    // the 2 after "a" in the second rule.
    const char* path;
    const char* expected;
  } cases[] = {
      {R"({"software_list": 5})", "software_list", "array of objects"},
      {R"({"software_list": [{"app_name": "a"}, 7]})", "software_list[1]", "object"},
      {R"({"software_list": [{"app_name": 1}]})", "software_list[0].app_name", "string"},
      {R"({"software_list": [{"file_name": "a.exe"}]})", "software_list[0].file_name", "array of strings"},
      {R"({"software_list": [{"type": "4"}]})", "software_list[0].type", "integer"},
      {R"({"software_list": [{"type": 1.5}]})", "software_list[0].type", "integer"},
      {R"({"software_list": [{}, {"match_rules": [{"key": ["a", 2]}]}]})", "software_list[1].match_rules[0].key[1]",
       "string"},
  };
  for (const Case& c : cases) {
    WriteDb(c.text);
    zc::testing::ScopedLogCapture logs;
    ThirdPartySoftwareDb db = Db();
    EXPECT_TRUE(db.GetSoftwareList().empty()) << c.text;
    // Exactly one line: the refusal is logged by the parser, and Load must not report it again.
    EXPECT_EQ(ErrorLines(logs), 1u) << c.text;
    const std::string line = "rule file " + (dir_.path() / kSoftwareDetectFile).string() + ": " + c.path +
                             " is not of type " + c.expected;
    EXPECT_TRUE(logs.Contains(line)) << c.text;
  }
}

TEST_F(SoftwareDbTest, TheFileIsReadOnce) {
  WriteDb(R"({"software_list": [{"app_name": "Kalvo"}]})");
  ThirdPartySoftwareDb db = Db();
  ASSERT_EQ(db.GetSoftwareList().size(), 1u);
  // The file on disk is now empty of rules, yet the loaded object must still answer with its one
  // cached rule.
  WriteDb(R"({"software_list": []})");
  EXPECT_EQ(db.GetSoftwareList().size(), 1u);

  std::filesystem::remove(dir_.path() / kSoftwareDetectFile);
  // This object makes its first load while the file is gone. Putting a valid file back afterwards
  // must not change its answer.
  ThirdPartySoftwareDb failed = Db();
  EXPECT_TRUE(failed.GetSoftwareList().empty());
  WriteDb(R"({"software_list": [{"app_name": "Kalvo"}]})");
  EXPECT_TRUE(failed.GetSoftwareList().empty()) << "a failed load is not retried";
}

TEST(ShippedSoftwareDbTest, LoadsWithTheShippedKeyAndMatchesItsSource) {
  const std::filesystem::path config = std::filesystem::path(ZC_SOURCE_DIR) / "resources/config";
  zc::testing::ScopedLogCapture logs;
  // No key is given, so this load also exercises reading the key setting from the configuration
  // folder.
  ThirdPartySoftwareDb db({.config_dir = config});
  const std::vector<SoftwareRule>& rules = db.GetSoftwareList();
  EXPECT_EQ(ErrorLines(logs), 0u);
  ASSERT_FALSE(rules.empty());
  for (const SoftwareRule& rule : rules) {
    EXPECT_FALSE(rule.app_name.empty());
    // Evaluation loops over match_rules, so a rule without them cannot report a detection even if
    // its process runs.
    EXPECT_FALSE(rule.match_rules.empty()) << rule.app_name << " could never be detected";
  }
  std::ifstream in(std::filesystem::path(ZC_SOURCE_DIR) / "resources/rules/software_detect.json");
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compares field by field and in order, so an edit to the JSON source without remaking the
  // scrambled file fails here. A missing source reads as empty text, parses to nullopt and fails
  // as well.
  EXPECT_EQ(ParseSoftwareRules(source, "source"), rules) << "remake the file with rule_db_tool";
}

}  // namespace
}  // namespace zel::plugin::system_info
