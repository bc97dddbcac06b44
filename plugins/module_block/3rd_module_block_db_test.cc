/*
 * Checks the rule database from files on disk to lookups, replies and log lines. The fixture
 * writes scrambled rule files and plain feature files into a temporary folder, and each load
 * builds a new database from what lies there at that moment. Files therefore have to be written
 * before the load, and log capture has to start before it too, because the constructor does all
 * the reading. The last test leaves the fixture and compares the shipped rules with their readable
 * source.
 */
#include "plugins/module_block/3rd_module_block_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <fstream>
#include <iterator>

#include "base/file_path.h"
#include "base/json_text.h"
#include "base/path_service.h"
#include "plugins/common/shipped_config.h"
#include "plugins/system_info/common/rule_db.h"
#include "testing/hostile_files.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zel::plugin::module_block {
namespace {

// The same sixteen bytes appear as hex digits in the key setting of the path service test; the two
// must change together.
const std::vector<uint8_t> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class ModuleBlockDbTest : public ::testing::Test {
 protected:
  void WriteModuleDb(std::string_view text, const std::vector<uint8_t>& key = kKey) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The descrambling step is its own inverse, so applying it to readable text gives the
    // scrambled form that the loader turns back.
    std::vector<uint8_t> scrambled = system_info::DescrambleBuffer(system_info::BuildScrambleTable(key), bytes);
    dir_.WriteFile(kModuleDbFile, std::string_view(reinterpret_cast<const char*>(scrambled.data()), scrambled.size()));
  }
  // Passes the key directly, so tests that load this way need no key setting in the folder.
  ModuleBlockDb Load() { return ModuleBlockDb({.config_dir = dir_.path(), .key = kKey}); }

  zc::testing::ScopedTempDir dir_;
};

// Holds the awkward inputs on purpose: names that differ only in case, a repeated feature, a name
// with a folder in it, an application without modules or features, and a "version" member that the
// reader ignores.
constexpr char kApps[] = R"({"appList": [
  {"app_name": "Recorder", "open_url": "https://r.example", "modules": ["Hook.DLL", "hook64.dll", "hook.dll"],
   "feature": ["capture", "capture", "audio"]},
  {"app_name": "Second", "open_url": "", "modules": ["hook.dll", "other.dll", "sub\\dir.dll"], "feature": []},
  {"app_name": "No modules", "open_url": "https://n.example"}
], "version": 3})";

TEST_F(ModuleBlockDbTest, FirstApplicationThatListsTheWholeFileNameWins) {
  WriteModuleDb(kApps);
  ModuleBlockDb db = Load();
  ASSERT_EQ(db.apps().size(), 3u);
  struct Case {
    const char* name;
    const char* app;  // nullptr: no match
  } cases[] = {
      {"hook.dll", "Recorder"},      // listed in capitals, asked in small letters
      {"HOOK64.dll", "Recorder"},
      {"other.dll", "Second"},
      {"dir.dll", nullptr},          // a name with a folder in it never matches
      {"sub\\dir.dll", "Second"},
      {"hook", nullptr},             // no prefix match
      {"ook.dll", nullptr},
      {"", nullptr},
  };
  // "hook.dll" is listed by the first two applications, so getting "Recorder" shows that file
  // order decides. For names without a match the expected application name is empty, as `info` is
  // new in each round.
  for (const Case& c : cases) {
    BlockModuleInfo info{.type = 7};
    EXPECT_EQ(db.FindAppByModuleName(c.name, &info), c.app != nullptr) << c.name;
    EXPECT_EQ(info.type, 7) << "the type is the caller's";
    EXPECT_EQ(info.app_name, c.app ? c.app : "") << c.name;
  }
  BlockModuleInfo info;
  ASSERT_TRUE(db.FindAppByModuleName("hook.dll", &info));
  EXPECT_EQ(info.open_url, "https://r.example");
  // The feature list "capture", "capture", "audio" arrives as a set, so the repetition is gone.
  EXPECT_EQ(info.feature, (std::set<std::string>{"audio", "capture"}));
}

TEST_F(ModuleBlockDbTest, ApplicationListReplyCollapsesDuplicatesAndKeepsAppsWithoutModules) {
  WriteModuleDb(kApps);
  ModuleBlockDb db = Load();
  // Modules and features come out sorted and without exact duplicates. "Hook.DLL" and "hook.dll"
  // both stay, since case counts here although it does not in a lookup.
  EXPECT_EQ(WriteModuleDbAppList(db.apps()),
            R"([{"app_name":"Recorder","feature":["audio","capture"],"modules":["Hook.DLL","hook.dll","hook64.dll"],)"
            R"("open_url":"https://r.example"},{"app_name":"Second","feature":[],"modules":["hook.dll","other.dll",)"
            R"("sub\\dir.dll"],"open_url":""},{"app_name":"No modules","feature":[],"modules":[],)"
            R"("open_url":"https://n.example"}])");
}

TEST_F(ModuleBlockDbTest, FeatureTableWithAndWithoutLanguages) {
  dir_.WriteFile(kFeatureDbFile, R"({"b": {"default": "Bee", "i18n": {"zh-CN": "蜜蜂", "en-US": "Bee"}},
                                    "a": {"default": "Ay"}, "c": {}})");
  zc::testing::ScopedLogCapture logs;
  ModuleBlockDb db = Load();
  EXPECT_TRUE(logs.Contains("feature db loaded."));
  // The file gives no "ja-JP" for this feature, and a missing member is no error: its text stays
  // empty.
  EXPECT_EQ(db.features().at("b"), (FeatureText{"Bee", "蜜蜂", "Bee", ""}));
  // The keys come out in map order, a, b, c, although the file starts with b. Each language is
  // written even where the file had none.
  EXPECT_EQ(WriteFeatureTable(db.features()),
            R"({"a":{"default":"Ay","i18n":{"en-US":"","ja-JP":"","zh-CN":""}},)"
            R"("b":{"default":"Bee","i18n":{"en-US":"Bee","ja-JP":"","zh-CN":"蜜蜂"}},)"
            R"("c":{"default":"","i18n":{"en-US":"","ja-JP":"","zh-CN":""}}})");
  EXPECT_EQ(WriteFeatureTable({}), "{}");
}

TEST_F(ModuleBlockDbTest, UnreadableFilesLeaveTheirTablesEmpty) {
  struct Case {
    const char* what;
    std::function<void()> write;
    std::vector<const char*> lines;
  } cases[] = {
      {"missing files", [] {}, {"Failed to ReadAndDecryptDb", "File read error."}},
      {"empty rule file", [&] { WriteModuleDb(""); }, {"parse json from file error", "db loaded."}},
      {"another key", [&] { WriteModuleDb(kApps, std::vector<uint8_t>(16, 0x5a)); },
       {"parse json from file error", "db loaded."}},
      {"root is an array", [&] { WriteModuleDb("[]"); }, {"parse json from file error"}},
      {"feature table no object", [&] { dir_.WriteFile(kFeatureDbFile, "[1]"); },
       {"parse json from file error", "feature db loaded."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are removed first, so a case that writes one file runs with the other missing and
    // nothing is left over from the case before.
    std::filesystem::remove(dir_.path() / kModuleDbFile);
    std::filesystem::remove(dir_.path() / kFeatureDbFile);
    c.write();
    zc::testing::ScopedLogCapture logs;
    ModuleBlockDb db = Load();
    EXPECT_TRUE(db.apps().empty());
    EXPECT_TRUE(db.features().empty());
    // The empty rule file and the one scrambled with another key both get past descrambling, so
    // they are expected to fail at parsing and not with "Failed to ReadAndDecryptDb".
    for (const char* line : c.lines) EXPECT_TRUE(logs.Contains(line)) << line;
  }
}

TEST_F(ModuleBlockDbTest, HostileFeatureTablesAndRuleFilesLeaveTheTablesEmpty) {
  using zc::testing::HostileFile;
  struct Row {
    HostileFile kind;
    const char* feature_line;
  };
  // "File read error. " also begins the longer message, so rows with the short text accept either
  // form. Only the rows with "path:" require that the file was opened before the error.
  const Row rows[] = {
      {HostileFile::kFifo, "File read error. "},
      {HostileFile::kIoError, "File read error. path:third_party_feature.json"},
      {HostileFile::kEndless, "File read error. "},
      {HostileFile::kHugeSparse, "File read error. path:third_party_feature.json"},
      // A link in the program's folder is the installer's and is followed.
      {HostileFile::kLinkOut, "parse json from file error"},
      {HostileFile::kFolder, "File read error. "},
      {HostileFile::kEmpty, "parse json from file error"},
  };
  // The link's target is valid JSON but an array. A followed link therefore shows up as a parse
  // error, which tells it apart from a link that was refused with a read error.
  const auto outside = dir_.WriteFile("elsewhere/any", "[1]");
  for (const Row& row : rows) {
    SCOPED_TRACE(zc::testing::HostileFileName(row.kind));
    ASSERT_TRUE(zc::testing::MakeHostileFile(dir_.path() / kFeatureDbFile, row.kind, outside));
    ASSERT_TRUE(zc::testing::MakeHostileFile(dir_.path() / kModuleDbFile, row.kind, outside));
    zc::testing::ScopedLogCapture logs;
    std::optional<ModuleBlockDb> db;
    // The load runs under a time limit because opening a FIFO without a writer, or reading a file
    // without an end, could otherwise hang the test.
    const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] { db.emplace(Load()); });
    // Has to stop the test here: if the load did not finish, `db` may hold no value and the checks
    // below would dereference it.
    ASSERT_TRUE(run.finished);
    EXPECT_LT(run.peak_rss_growth, 64 << 20);
    EXPECT_TRUE(db->apps().empty());
    EXPECT_TRUE(db->features().empty());
    EXPECT_TRUE(logs.Contains(row.feature_line));
    // The linked and the empty rule file can be read and then fail at parsing; the other kinds
    // already fail while being read.
    EXPECT_TRUE(logs.Contains(row.kind == HostileFile::kLinkOut || row.kind == HostileFile::kEmpty
                                  ? "parse json from file error"
                                  : "Failed to ReadAndDecryptDb"));
  }
}

TEST_F(ModuleBlockDbTest, MemberOfTheWrongTypeRefusesTheWholeFile) {
  struct Case {
    const char* text;
    const char* line;
  } module_cases[] = {
      {R"({"appList": {}})", "rule file ModuleDetect.dat: appList is not of type array of objects"},
      {R"({"appList": [{"app_name": "A", "modules": ["a.dll"]}, 5]})",
       "rule file ModuleDetect.dat: appList[1] is not of type object"},
      {R"({"appList": [{"app_name": "A", "modules": "a.dll"}]})",
       "rule file ModuleDetect.dat: appList[0].modules is not of type array of strings"},
      {R"({"appList": [{"modules": ["a.dll"], "feature": ["x", 1]}]})",
       "rule file ModuleDetect.dat: appList[0].feature[1] is not of type string"},
      {R"({"appList": [{"app_name": 1}]})", "rule file ModuleDetect.dat: appList[0].app_name is not of type string"},
  };
  for (const Case& c : module_cases) {
    WriteModuleDb(c.text);
    zc::testing::ScopedLogCapture logs;
    ModuleBlockDb db = Load();
    // The second case has a valid application before the bad entry, so an empty list shows that
    // nothing of a refused file is kept.
    EXPECT_TRUE(db.apps().empty()) << c.text;
    EXPECT_TRUE(logs.Contains(c.line)) << c.text;
  }
  // The last row shows that an explicit null is refused as a wrong type, whereas a language that
  // is left out is accepted.
  Case feature_cases[] = {
      {R"({"a": {"default": "A"}, "b": "B"})", "rule file third_party_feature.json: b is not of type object"},
      {R"({"a": {"default": 1}})", "rule file third_party_feature.json: a.default is not of type string"},
      {R"({"a": {"i18n": []}})", "rule file third_party_feature.json: a.i18n is not of type object"},
      {R"({"a": {"i18n": {"ja-JP": null}}})", "rule file third_party_feature.json: a.i18n.ja-JP is not of type string"},
  };
  // The rule file of the last case above is still in the folder and is refused again on each load.
  // The expected lines name the feature file, so they cannot be confused with it.
  for (const Case& c : feature_cases) {
    dir_.WriteFile(kFeatureDbFile, c.text);
    zc::testing::ScopedLogCapture logs;
    ModuleBlockDb db = Load();
    EXPECT_TRUE(db.features().empty()) << c.text;
    EXPECT_TRUE(logs.Contains(c.line)) << c.text;
  }
}

TEST_F(ModuleBlockDbTest, FilesComeFromThePathServicesFolderAndNeverTheWorkingDirectory) {
  WriteModuleDb(R"({"appList": [{"app_name": "A", "modules": ["a.dll"]}]})");
  dir_.WriteFile(kModuleRuleKeyFile, "{\"module_rule_key\": \"0102030405060708090a0b0c0d0e0f10\"}");
  dir_.WriteFile(kFeatureDbFile, R"({"f": {"default": "F"}})");
  const std::filesystem::path cwd = std::filesystem::current_path();
  // The working directory now holds all three valid files, so a load that fell back to relative
  // paths would fill the tables and fail the checks in the block below.
  std::filesystem::current_path(dir_.path());
  {
    zc::testing::ScopedLogCapture logs;
    ModuleBlockDb db;
    EXPECT_TRUE(db.apps().empty());
    EXPECT_TRUE(db.features().empty());
  }
  ASSERT_TRUE(base::PathService::Override(zel::plugin::kShippedConfigPathKey, base::FilePath(dir_.path().string())));
  ModuleBlockDb db;
  // The default constructor passes no key, so one loaded application proves that the key setting
  // was read: "01" to "10" in hex are the bytes 1 to 16 that scrambled the file.
  EXPECT_EQ(db.apps().size(), 1u) << "the key setting of the folder";
  EXPECT_EQ(db.features().size(), 1u);
  // The override and the working directory belong to the whole process and would otherwise reach
  // later tests.
  base::PathService::RemoveOverrideForTests(zel::plugin::kShippedConfigPathKey);
  std::filesystem::current_path(cwd);
}

TEST(ShippedModuleRulesTest, DescrambleWithTheKeySettingIntoTheReadableSource) {
  ModuleBlockDb db({.config_dir = ZEL_SHIPPED_CONFIG_DIR});
  // A refused source would parse to an empty list, and two empty lists would compare equal below.
  ASSERT_FALSE(db.apps().empty());
  std::ifstream in(ZEL_MODULE_RULES_SOURCE, std::ios::binary);
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<std::vector<ModuleDbApp>> apps = ParseModuleDb(source, "source");
  ASSERT_TRUE(apps);
  // Compares parsed records and not text, so spacing and member order in the source make no
  // difference.
  EXPECT_EQ(db.apps(), *apps);
  // Every feature key the rules use has its names.
  for (const ModuleDbApp& app : db.apps())
    for (const std::string& key : app.feature) EXPECT_TRUE(db.features().contains(key)) << key;
}

}  // namespace
}  // namespace zel::plugin::module_block
