// Discovery on a fixture machine root (registry in both views, HKCU, Uninstall
// entries, generated executables) and the plug-in as the engine runs it.
#include "plugins/brand_info/brand_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "base/json_text.h"
#include "src/engine/engine_implement.h"
#include "src/engine/thread_task_runner.h"
#include "testing/hostile_files.h"
#include "testing/log_capture.h"
#include "testing/pe_writer.h"
#include "testing/temp_dir.h"
#include "win/environment.h"
#include "win/test_support.h"

namespace zel::plugin::brand_info {
namespace {

void WriteExe(const win::testing::MachineRootForTest& root, const std::string& rel, uint16_t major = 1,
              uint16_t minor = 0) {
  zc::testing::VersionResource version;
  version.product_version_ms = static_cast<uint32_t>(major) << 16 | minor;
  version.product_version_ls = 7;
  std::vector<uint8_t> bytes = zc::testing::WritePeImage({.version = version});
  root.WriteFile(rel, std::string(bytes.begin(), bytes.end()));
}

// The default args are JSON null, as for a brand whose loader reads none.
BrandConfig Brand(std::string name, std::string type, nlohmann::json args = nullptr,
                  std::vector<std::string> browsers = {}) {
  BrandConfig brand;
  brand.name = std::move(name);
  brand.type = std::move(type);
  brand.args = std::move(args);
  brand.browser_list = std::move(browsers);
  // Built from brand.name, because the parameter has been moved from by now. The derived text lets
  // a test see which brand a record's feedback came from.
  brand.feedback = "fb-" + brand.name;
  GeoConfig geo;
  geo.geo = "cn";
  geo.domain_list = {"a.invalid"};
  brand.geo_config = {geo};
  return brand;
}

const nlohmann::json kKalvoArgs = {{"reg_path", "SOFTWARE\\Kalvo"},
                                   {"exe_file_name_default", "kalvo.exe"},
                                   {"exe_dir_ini", "current.ini"},
                                   {"dump_dir", "dumps"},
                                   {"log_dir", "logs"}};

// The two machine keys name one folder in different case and must collapse into one record; the
// first one read supplies its values. The user key names another folder and stays a record of its
// own.
TEST(KalvoLoaderTest, BothViewsOfOnePathGiveOneRecordAndTheUserKeyAnother) {
  win::testing::MachineRootForTest root(R"(
[HKLM\SOFTWARE\Kalvo]
"InstallDir"=sz:"C:\\Program Files\\Kalvo"
"ExeFileName"=sz:"Kalvo.exe"
"LocaleName"=sz:"Kalvo Desk"
"Version"=sz:"9.1"
"DataDir"=sz:"C:\\Data\\Kalvo"
[HKLM\SOFTWARE\WOW6432Node\Kalvo]
"InstallDir"=sz:"c:\\program files\\KALVO"
"ExeFileName"=sz:"kalvo.EXE"
[HKCU\SOFTWARE\Kalvo]
"InstallDir"=sz:"C:\\Users\\me\\Kalvo"
"DataDir"=sz:"/home/me/kalvo"
)");
  // The blank first line, the spaces and the second version test the reading of the file: the
  // first line with content, trimmed, is the folder name, here "2.0.1".
  root.WriteFile("drive_c/Program Files/Kalvo/current.ini", "\r\n 2.0.1 \r\n1.0\n");
  std::vector<BasicBrandInfo> records = LoadBrandInfos({Brand("Kalvo", "Kalvo", kKalvoArgs)});
  ASSERT_EQ(records.size(), 2u);
  const BasicBrandInfo& machine = records[0];
  // The folder from the version file goes between the install folder and the program name. No
  // executable exists in this fixture, so the record does not depend on one.
  EXPECT_EQ(machine.absolute_path, "C:\\Program Files\\Kalvo\\2.0.1\\Kalvo.exe");
  EXPECT_EQ(machine.exe_filename, "Kalvo.exe");
  EXPECT_EQ(machine.install_dir, "C:\\Program Files\\Kalvo");
  EXPECT_EQ(machine.display_name, "Kalvo Desk");
  // The version is the registry's "9.1"; the "2.0.1" of the version file serves only for the path.
  EXPECT_EQ(machine.version, "9.1");
  EXPECT_EQ(machine.dump_dir, "C:\\Data\\Kalvo\\dumps");
  EXPECT_EQ(machine.log_dir, "C:\\Data\\Kalvo\\logs");
  EXPECT_EQ(machine.name, "Kalvo");
  EXPECT_EQ(machine.feedback, "fb-Kalvo");
  EXPECT_EQ(machine.geo_config.size(), 1u);
  // No ExeFileName and no version file: the default name straight in the
  // install folder; a native data folder joins with "/".
  const BasicBrandInfo& user = records[1];
  EXPECT_EQ(user.exe_filename, "kalvo.exe");
  EXPECT_EQ(user.absolute_path, "C:\\Users\\me\\Kalvo\\kalvo.exe");
  EXPECT_EQ(user.dump_dir, "/home/me/kalvo/dumps");
  // Without a LocaleName the display name stays empty, while the name still comes from the brand.
  EXPECT_EQ(user.display_name, "");
  EXPECT_EQ(user.name, "Kalvo");
}

// Three brands go through one call, so the test also shows that a failing brand does not stop the
// others. "Odd" fails on the case of its type, "Gone" on a registry key that does not exist.
TEST(KalvoLoaderTest, BaseShowsItsOwnNameAndAnUnknownTypeOrEmptyLoaderGivesNothing) {
  win::testing::MachineRootForTest root(R"(
[HKLM\SOFTWARE\Kalvo]
"InstallDir"=sz:"C:\\K"
"LocaleName"=sz:"Localised"
)");
  zc::testing::ScopedLogCapture log;
  std::vector<BasicBrandInfo> records =
      LoadBrandInfos({Brand("Base", "Base", kKalvoArgs), Brand("Odd", "kalvo", kKalvoArgs),
                      Brand("Gone", "Kalvo", {{"reg_path", "SOFTWARE\\Nothing"}})});
  ASSERT_EQ(records.size(), 1u);
  // The registry says "Localised"; the brand named "Base" overrides that after loading.
  EXPECT_EQ(records[0].display_name, "Base");
  EXPECT_EQ(records[0].absolute_path, "C:\\K\\kalvo.exe");
  EXPECT_TRUE(log.Contains("unsupported brand type. brand name: Odd brand type: kalvo"));
  EXPECT_TRUE(log.Contains("load brand info get empty list. brand name: Gone brand type: Kalvo"));
  // A missing version file is only logged, and the program is then expected straight in the
  // install folder.
  EXPECT_TRUE(log.Contains("can not get current_dir from C:\\K\\current.ini"));
}

// The same install is loaded three times while its files change. Each load reads the machine anew,
// so the results follow the files.
TEST(MiravoLoaderTest, VersionFromTheLauncherFileThenTheProgramElseNothing) {
  win::testing::MachineRootForTest root(R"(
[HKLM\SOFTWARE\Varnholt\Miravo工作台]
"InstallDir"=sz:"C:\\Miravo"
)");
  win::SetEnvironmentVariable("APPDATA", "C:\\Roaming");
  // The launcher file and the executable carry different versions, so the result shows which
  // source was used.
  root.WriteFile("drive_c/Miravo/launcher_config.json", R"({"cur_path":"4.5.6"})");
  WriteExe(root, "drive_c/Miravo/Miravo工作台.exe", 8, 2);
  std::vector<BasicBrandInfo> records = LoadBrandInfos({Brand("Miravo", "Miravo")});
  ASSERT_EQ(records.size(), 1u);
  // The launcher file wins, and its value is also the folder that holds the program.
  EXPECT_EQ(records[0].version, "4.5.6");
  EXPECT_EQ(records[0].absolute_path, "C:\\Miravo\\4.5.6\\miravo.exe");
  EXPECT_EQ(records[0].display_name, "Miravo");
  EXPECT_EQ(records[0].data_dir, "C:\\Roaming\\Miravo工作台");
  EXPECT_EQ(records[0].dump_dir, "C:\\Roaming\\Miravo工作台\\qv_crash_reporter_dump");
  EXPECT_EQ(records[0].log_dir, "C:\\Roaming\\Miravo工作台\\rs_sdk\\logs");

  // A null cur_path counts as no version, so the next load falls back to the executable: 8 and 2
  // from its high half, 0 and 7 from its low half.
  root.WriteFile("drive_c/Miravo/launcher_config.json", R"({"cur_path":null})");
  records = LoadBrandInfos({Brand("Miravo", "Miravo")});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].version, "8.2.0.7");

  // With the launcher file still holding null and the program gone, no source of a version is
  // left, and the brand gives no record at all.
  std::filesystem::remove(root.path() / "drive_c/Miravo/Miravo工作台.exe");
  EXPECT_TRUE(LoadBrandInfos({Brand("Miravo", "Miravo")}).empty());
  win::ResetEnvironmentForTesting();
}

// Only entry A carries a DisplayVersion, so for the plain variant a version can come from nowhere
// but the program file. The entries spread over both machine views and the user's hive, which
// shows that all three are searched.
constexpr char kUninstallFixture[] = R"(
[HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\A]
"DisplayName"=sz:"Pemrose CN 3"
"Inno Setup: App Path"=sz:"C:\\PCN"
"DisplayVersion"=sz:"3.0"
[HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\B]
"DisplayName"=sz:"Pemrose Beta"
"Inno Setup: App Path"=sz:"C:\\P"
[HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\C]
"DisplayName"=sz:"pemrose lower"
"Inno Setup: App Path"=sz:"C:\\Lower"
[HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\D]
"DisplayName"=sz:"Pemrose"
"Inno Setup: App Path"=sz:"c:\\p"
[HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\E]
"DisplayName"=sz:"Pemrose"
"Inno Setup: App Path"=sz:"C:\\Users\\me\\Pemrose"
[HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\F]
"DisplayName"=sz:"Pemrose"
"Inno Setup: App Path"=sz:""
)";

// "Pemrose CN 3" also begins with "Pemrose", so the test must show both directions: the CN entry
// is missing from the plain result, and the plain entries from the CN result.
TEST(PemroseLoaderTest, CnAndPlainVariantsAreFoundOnlyByTheirOwnName) {
  win::testing::MachineRootForTest root(kUninstallFixture);
  win::SetEnvironmentVariable("APPDATA", "C:\\Roaming");
  // Only C:\P gets a program file. The installs in C:\PCN and the user's folder have none and must
  // still give records.
  WriteExe(root, "drive_c/P/Pemrose.exe", 5, 1);
  std::vector<BasicBrandInfo> cn = LoadBrandInfos({Brand("PCN", "Pemrose", {{"name", "Pemrose CN"}})});
  ASSERT_EQ(cn.size(), 1u);
  EXPECT_EQ(cn[0].absolute_path, "C:\\PCN\\Pemrose CN.exe");
  // The display name is the variant asked for, not the entry's "Pemrose CN 3".
  EXPECT_EQ(cn[0].display_name, "Pemrose CN");
  EXPECT_EQ(cn[0].version, "3.0");
  EXPECT_EQ(cn[0].data_dir, "");
  // The folders for dumps and logs are built from APPDATA and the variant's name, not from the
  // install folder.
  EXPECT_EQ(cn[0].dump_dir, "C:\\Roaming\\Pemrose CN\\Crashpad\\reports");
  EXPECT_EQ(cn[0].log_dir, "C:\\Roaming\\Pemrose CN\\logs");

  // "Pemrose Beta" counts as plain; "c:\p" in the 32-bit view is the same
  // program; the lower-case name and the entry without a folder count not.
  std::vector<BasicBrandInfo> plain = LoadBrandInfos({Brand("P", "Pemrose", {{"name", "Pemrose"}})});
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].absolute_path, "C:\\P\\Pemrose.exe");
  // Entry B has no DisplayVersion, so the version is read from the executable: major 5, minor 1
  // and the fixed 0.7.
  EXPECT_EQ(plain[0].version, "5.1.0.7");
  EXPECT_EQ(plain[1].absolute_path, "C:\\Users\\me\\Pemrose\\Pemrose.exe");
  // With neither a DisplayVersion nor a program file the version stays empty, but unlike a Miravo
  // install the record is kept.
  EXPECT_EQ(plain[1].version, "");

  // The variant's name must match exactly. Even the entry "pemrose lower" does not make "pemrose"
  // a variant.
  EXPECT_TRUE(LoadBrandInfos({Brand("X", "Pemrose", {{"name", "pemrose"}})}).empty());
  // Null args leave the variant's name empty, and an empty name finds nothing.
  EXPECT_TRUE(LoadBrandInfos({Brand("X", "Pemrose")}).empty());
  win::ResetEnvironmentForTesting();
}

TEST(PemroseLoaderTest, AnApplicationDataFolderThatDoesNotExpandLeavesTheFoldersEmpty) {
  win::testing::MachineRootForTest root(kUninstallFixture);
  // The value is 3 + 300 = 303 characters long, too long to be expanded.
  win::SetEnvironmentVariable("APPDATA", "C:\\" + std::string(300, 'r'));
  std::vector<BasicBrandInfo> cn = LoadBrandInfos({Brand("PCN", "Pemrose", {{"name", "Pemrose CN"}})});
  // The install itself is still found. Its folders stay empty rather than becoming paths that lack
  // their first part.
  ASSERT_EQ(cn.size(), 1u);
  EXPECT_EQ(cn[0].dump_dir, "");
  EXPECT_EQ(cn[0].log_dir, "");
  win::ResetEnvironmentForTesting();
}

// The four browsers each take another way through the search: found in both views, file missing,
// file without a version, and a path that is a folder.
TEST(BrowserTest, ABrowserOfTwoBrandsGivesOneRecordForEach) {
  win::testing::MachineRootForTest root(R"(
[HKLM\SOFTWARE\Kalvo]
"InstallDir"=sz:"C:\\K"
"LocaleName"=sz:"Kalvo Desk"
[HKLM\SOFTWARE\Lumen]
@=sz:"C:\\Lumen\\lumen.exe"
[HKLM\SOFTWARE\WOW6432Node\Lumen]
@=sz:"c:\\lumen\\LUMEN.exe"
[HKLM\SOFTWARE\WOW6432Node\Gone]
@=sz:"C:\\Gone\\gone.exe"
[HKLM\SOFTWARE\Plain]
@=sz:"C:\\Plain\\plain.exe"
[HKLM\SOFTWARE\Unlisted]
@=sz:"C:\\Plain"
)");
  WriteExe(root, "drive_c/Lumen/lumen.exe", 120, 0);
  // The file exists but is no executable image, so the search for the path succeeds and only the
  // version fails.
  root.WriteFile("drive_c/Plain/plain.exe", "not an image");
  win::SetEnvironmentVariable("LOCALAPPDATA", "C:\\Local");
  // Lumen names HKCU as its root, yet its keys exist only under HKLM: the search does not use
  // reg_root.
  std::vector<BrowserConfig> browsers = {
      {"Lumen", {"HKCU"}, "SOFTWARE\\Lumen", "%LOCALAPPDATA%\\Lumen\\dumps"},
      {"Gone", {}, "SOFTWARE\\Gone", ""},
      {"Plain", {}, "SOFTWARE\\Plain", ""},
      {"Unlisted", {}, "SOFTWARE\\Unlisted", ""},
  };
  zc::testing::ScopedLogCapture log;
  std::vector<InstalledBrowser> installed = FindInstalledBrowsers(browsers);
  // Lumen's two views count once and Gone is dropped, which leaves Lumen, Plain and Unlisted.
  ASSERT_EQ(installed.size(), 3u);
  EXPECT_EQ(installed[0], (InstalledBrowser{"Lumen", "C:\\Lumen\\lumen.exe", "C:\\Local\\Lumen\\dumps", "120.0.0.7"}));
  EXPECT_EQ(installed[1], (InstalledBrowser{"Plain", "C:\\Plain\\plain.exe", "", ""}));
  // "C:\Plain" is a folder. The search asks only whether the path exists, so the entry stays.
  EXPECT_EQ(installed[2].name, "Unlisted");
  EXPECT_TRUE(log.Contains("path not exists:SOFTWARE\\Gone"));
  EXPECT_TRUE(log.Contains("browser GetExeProductVersion Error:Plain"));

  // "Missing" is no installed browser and is passed over. "Odd" has no loader and therefore no
  // product record, yet its browsers still count.
  std::vector<BrandConfig> brands = {Brand("Kalvo", "Kalvo", kKalvoArgs, {"Lumen", "Missing"}),
                                     Brand("Odd", "NoLoader", nullptr, {"Lumen", "Plain"})};
  std::vector<BasicBrandInfo> products = LoadBrandInfos(brands);
  ASSERT_EQ(products.size(), 1u);
  std::vector<BasicBrandInfo> records = BuildBrowserBrandInfos(brands, products, installed);
  // One record for Kalvo with Lumen and two for Odd with Lumen and Plain: the same install appears
  // under both brands.
  ASSERT_EQ(records.size(), 3u);
  const BasicBrandInfo& kalvo = records[0];
  // The label uses the product's display name "Kalvo Desk", not the brand's name "Kalvo".
  EXPECT_EQ(kalvo.name, "Kalvo Desk[Lumen]");
  EXPECT_EQ(kalvo.display_name, "Kalvo Desk[Lumen]");
  EXPECT_EQ(kalvo.exe_filename, "lumen.exe");
  EXPECT_EQ(kalvo.install_dir, "C:\\Lumen");
  EXPECT_EQ(kalvo.absolute_path, "C:\\Lumen\\lumen.exe");
  EXPECT_EQ(kalvo.version, "120.0.0.7");
  EXPECT_EQ(kalvo.dump_dir, "C:\\Local\\Lumen\\dumps");
  // A browser record has no source for the data and log folders, so both stay empty.
  EXPECT_EQ(kalvo.data_dir, "");
  EXPECT_EQ(kalvo.log_dir, "");
  EXPECT_EQ(kalvo.feedback, "fb-Kalvo");
  EXPECT_EQ(kalvo.geo_config, brands[0].geo_config);
  // Without a product record the label falls back to the brand's name.
  EXPECT_EQ(records[1].name, "Odd[Lumen]");
  EXPECT_EQ(records[2].name, "Odd[Plain]");
  EXPECT_EQ(records[2].feedback, "fb-Odd");
  win::ResetEnvironmentForTesting();
}

// A full run through the engine: the database file, the discovery and the
// three actions with the change event.
class BrandInfoFactory : public zel::PluginObjectFactory {
 public:
  explicit BrandInfoFactory(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::shared_ptr<zel::PluginObject> Create(std::string, std::string) override {
    return std::make_shared<BrandInfo>(dir_);
  }
  bool IsLightObject(std::string) override { return false; }

 private:
  std::filesystem::path dir_;
};

class BrandInfoObjectTest : public ::testing::Test {
 protected:
  // Brings up an engine with the plug-in and waits until the object exists. The function returns
  // void because ASSERT macros need that; a failed one leaves only this function, not the test
  // that called it.
  void Start(const std::filesystem::path& config_dir) {
    callbacks_ = zel::ThreadTaskRunner::Start("test_callback_runner");
    engine_ = zel::EngineImplement::Create(callbacks_);
    ASSERT_TRUE(engine_->RegisterPluginObjectFactory("brand_info", std::make_shared<BrandInfoFactory>(config_dir)));
    std::promise<std::shared_ptr<zel::Object>> created;
    engine_->CreateObject("brand_info", "", [&](std::shared_ptr<zel::Object> o) { created.set_value(o); });
    // Waiting here also keeps the promise alive until the callback, which holds it by reference,
    // has delivered the object.
    object_ = created.get_future().get();
    ASSERT_NE(object_, nullptr);
    uint64_t id = 0;
    ASSERT_TRUE(object_->RegisterEventCallback(kBrandChangedEvent, [this](std::string payload) {
      // Events and replies arrive on another thread than the test's, so each access to seen_ takes
      // the mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back("event " + payload);
    }, &id));
  }
  // The object goes before its engine, and the callback thread stops last. Tests that loop call
  // this by hand after each row and gtest calls it once more at the end, so Stop() must bear a
  // second call on the same runner.
  void TearDown() override {
    object_.reset();
    engine_.reset();
    if (callbacks_) callbacks_->Stop();
  }
  std::pair<bool, std::string> Invoke(const std::string& action, const std::string& payload = "") {
    std::promise<std::pair<bool, std::string>> answer;
    object_->Invoke(action, payload, [&](bool ok, std::string text) {
      {
        // The reply is noted before the answer is set, so a test that has its answer finds the
        // reply in seen_. The inner block releases the mutex before the waiting test wakes.
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back("reply");
      }
      answer.set_value({ok, std::move(text)});
    });
    auto future = answer.get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {false, "<timeout>"};
    return future.get();
  }
  std::vector<std::string> TakeSeen() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Hands the notes over and leaves the vector empty, so the next check sees only what came
    // since.
    return std::exchange(seen_, {});
  }
  std::vector<std::string> Names(const std::string& list_text) {
    std::vector<std::string> names;
    std::optional<std::vector<BasicBrandInfo>> list = ParseBrandList(list_text);
    // Text that does not parse fails the test with the text shown, and the caller gets an empty
    // list rather than a crash.
    EXPECT_TRUE(list) << list_text;
    if (list)
      for (const BasicBrandInfo& b : *list) names.push_back(b.name);
    return names;
  }

  std::shared_ptr<zel::ThreadTaskRunner> callbacks_;
  std::shared_ptr<zel::EngineImplement> engine_;
  std::shared_ptr<zel::Object> object_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// The path SOFTWARE\Kalvo gives two records, C:\K1 from the machine and then C:\K2 from the user,
// both under one brand name. Kalvo2 gives a single one.
constexpr char kThreeInstalls[] = R"(
[HKLM\SOFTWARE\Kalvo]
"InstallDir"=sz:"C:\\K1"
[HKCU\SOFTWARE\Kalvo]
"InstallDir"=sz:"C:\\K2"
[HKLM\SOFTWARE\Kalvo2]
"InstallDir"=sz:"C:\\Other"
)";

// The plug-in's own order of event and reply, seen through a context that
// records both.
class RecordingContext : public zel::PluginContext {
 public:
  explicit RecordingContext(std::vector<std::string>* seen) : seen_(seen) {}
  void FireEvent(std::string event, std::string payload) override {
    // The prefix "event " is six characters long, and the selection test cuts exactly that many
    // off to get the payload. An event of another name is recorded as well, so that it upsets the
    // expected order.
    seen_->push_back(event == kBrandChangedEvent ? "event " + payload : "other " + event);
  }
  void CreateObject(std::string, std::string, zel::ObjectCallback) override {}
  void GetGlobalObject(std::string, zel::ObjectCallback) override {}
  void InvokeOnGlobalObject(std::string, std::string, std::string, zel::ActionReplyCallback) override {}

 private:
  std::vector<std::string>* seen_;
};

// The plug-in is driven directly, without an engine: actions, events and replies run on the test's
// own thread, so their order in one plain vector is exact and needs no mutex.
TEST(BrandInfoSelectionTest, SelectionMovesTheRecordFirstAndFiresBeforeTheReply) {
  win::testing::MachineRootForTest root(kThreeInstalls);
  root.WriteFile("config/brand_db.json", R"({"current":"",
    "brand_list":[{"name":"K","type":"Kalvo","args":{"reg_path":"SOFTWARE\\Kalvo"}},
                  {"name":"Other","type":"Kalvo","args":{"reg_path":"SOFTWARE\\Kalvo2"},
                   "geo_config":[{"geo":"us"}]}]})");
  std::vector<std::string> seen;
  BrandInfo brand_info(root.path() / "config");
  // The context must be in place before the set action runs, because without one no event is
  // fired.
  brand_info.SetContext(std::make_shared<RecordingContext>(&seen));
  ASSERT_TRUE(brand_info.Init());
  auto Invoke = [&](const std::string& action, const std::string& payload = "") {
    std::pair<bool, std::string> answer{false, "<none>"};
    // Counting the replies shows that an action answers exactly once, neither never nor twice.
    int replies = 0;
    brand_info.DispatchAction(action, payload, [&](bool ok, std::string text) {
      ++replies;
      seen.push_back("reply");
      answer = {ok, std::move(text)};
    });
    EXPECT_EQ(replies, 1);
    return answer;
  };
  auto TakeSeen = [&] { return std::exchange(seen, {}); };
  auto Names = [](const std::string& list_text) {
    std::vector<std::string> names;
    // value_or returns the vector by value, so it lives as long as the loop, although the optional
    // it came from is gone.
    for (const BasicBrandInfo& b : ParseBrandList(list_text).value_or(std::vector<BasicBrandInfo>{}))
      names.push_back(b.name);
    return names;
  };

  // An empty "current" selects nothing; the list is still there.
  auto [ok, current] = Invoke("action.get.current.brandinfo");
  EXPECT_TRUE(ok);
  EXPECT_EQ(ParseBasicBrandInfo(current), BasicBrandInfo());
  nlohmann::json current_json = base::ParseJsonText(current);
  // The record is a default one, yet all its members are written, and geo_config is an empty array
  // rather than null.
  EXPECT_EQ(current_json.size(), 11u);
  EXPECT_TRUE(current_json["geo_config"].is_array());
  // The order is that of the database, and within brand "K" the machine's install comes before the
  // user's.
  EXPECT_EQ(Names(Invoke("action.get.db.brandinfo").second), (std::vector<std::string>{"K", "K", "Other"}));
  // Drops the replies of the two calls above, so that the first step starts with no notes.
  TakeSeen();

  // The steps build on one another. From [K1, K2, Other], "Other" gives [Other, K1, K2]; "K" then
  // takes the first match, K1, and gives [K1, Other, K2]. The unknown names after that choose the
  // first record again and leave the order alone.
  struct Step {
    const char* name;
    bool changed;
    std::vector<std::string> order;
    const char* event_path;  // the absolute path the event carries; null: no event
  } steps[] = {
      {"Other", true, {"Other", "K", "K"}, "C:\\Other"},
      {"Other", false, {"Other", "K", "K"}, nullptr},
      {"K", true, {"K", "Other", "K"}, "C:\\K1"},  // the first of two records of one name
      {"K", false, {"K", "Other", "K"}, nullptr},
      // No trimming: "K\n" is a name the list lacks, so the first record is
      // selected again and that counts as a change.
      {"K\n", true, {"K", "Other", "K"}, "C:\\K1"},
      {"Missing", true, {"K", "Other", "K"}, "C:\\K1"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto [changed, list] = Invoke("action.set.current.brandinfo", step.name);
    EXPECT_EQ(changed, step.changed);
    EXPECT_EQ(Names(list), step.order);
    // This local copy hides the outer vector of the same name, which the context and the replies
    // go on writing to.
    std::vector<std::string> seen = TakeSeen();
    if (!step.event_path) {
      // Selecting the brand that is already current replies false and fires nothing.
      EXPECT_EQ(seen, std::vector<std::string>{"reply"});
      continue;
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "reply");
    std::optional<BasicBrandInfo> event = ParseBasicBrandInfo(seen[0].substr(6));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->absolute_path, step.event_path);
    // The event's payload and the answer to a later request must describe the same record.
    EXPECT_EQ(ParseBasicBrandInfo(Invoke("action.get.current.brandinfo").second), event);
    // The request just made has noted a reply of its own, which must not count for the next step.
    TakeSeen();
  }
}

// The start brand goes through the same selection as the set action and moves to the front, but
// the load ignores the result and fires nothing. The notes hold just the two replies.
TEST_F(BrandInfoObjectTest, StartBrandIsSelectedWithoutAnEvent) {
  win::testing::MachineRootForTest root(kThreeInstalls);
  root.WriteFile("config/brand_db.json", R"({"current":"Other",
    "brand_list":[{"name":"K","type":"Kalvo","args":{"reg_path":"SOFTWARE\\Kalvo"}},
                  {"name":"Other","type":"Kalvo","args":{"reg_path":"SOFTWARE\\Kalvo2"}}]})");
  Start(root.path() / "config");
  EXPECT_EQ(Names(Invoke("action.get.db.brandinfo").second), (std::vector<std::string>{"Other", "K", "K"}));
  EXPECT_EQ(ParseBasicBrandInfo(Invoke("action.get.current.brandinfo").second)->absolute_path, "C:\\Other");
  EXPECT_EQ(TakeSeen(), (std::vector<std::string>{"reply", "reply"}));
}

// Whatever stands at the database's path, creating the object must succeed and end in time, and
// the list must answer "[]". The log text tells at which stage each kind was refused: opening,
// reading or parsing.
TEST_F(BrandInfoObjectTest, HostileDatabaseFilesAnswerAsAMissingOne) {
  using zc::testing::HostileFile;
  struct Row {
    HostileFile kind;
    const char* log;
  };
  // The database ships beside the program, so a link there is followed;
  // only a regular file within the cap is read.
  const Row rows[] = {
      {HostileFile::kFifo, "Failed to open file: "},
      {HostileFile::kIoError, "File read error. path:"},
      {HostileFile::kEndless, "Failed to open file: "},
      {HostileFile::kHugeSparse, "File read error. path:"},
      {HostileFile::kLinkOut, "parse json from file error"},
      {HostileFile::kFolder, "Failed to open file: "},
      {HostileFile::kEmpty, "parse json from file error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(zc::testing::HostileFileName(row.kind));
    win::testing::MachineRootForTest root(kThreeInstalls);
    // The target of the link is readable but no JSON. The parse error in that row therefore shows
    // that the link was followed.
    const auto outside = root.WriteFile("elsewhere/brand_db.json", "not json");
    ASSERT_TRUE(zc::testing::MakeHostileFile(root.path() / "config/brand_db.json", row.kind, outside));
    zc::testing::ScopedLogCapture log;
    // The time limit catches a read that waits on a pipe, the memory limit one that goes on
    // reading without end. 64 << 20 is 67108864.
    const auto run = zc::testing::RunBounded(std::chrono::seconds(20), [&] { Start(root.path() / "config"); });
    ASSERT_TRUE(run.finished);
    EXPECT_LT(run.peak_rss_growth, 64 << 20);
    // The action itself succeeds: an absent list is an empty list, not a failed request.
    EXPECT_EQ(Invoke("action.get.db.brandinfo"), (std::pair<bool, std::string>{true, "[]"}));
    EXPECT_TRUE(log.Contains(row.log));
    // Ends this row's engine while its machine root still exists; the next row starts a new one.
    TearDown();
  }
}

// In the third case brand "K" is well formed and its install exists in the registry. The wrong
// type in the second brand still refuses both, so the answers match those for a missing file.
TEST_F(BrandInfoObjectTest, BadUnparsableAndMissingDatabasesAnswerAlike) {
  struct Case {
    const char* text;  // null: no file
    const char* log;
  } cases[] = {
      {nullptr, "Failed to open file: "},
      {"{not json", "parse json from file error"},
      {R"({"current":"K","brand_list":[{"name":"K","type":"Kalvo","args":{"reg_path":"SOFTWARE\\Kalvo"}},
         {"name":"Other","type":"Kalvo","args":{"reg_path":7}}]})",
       "brand db brand_db.json: brand_list[1].args.reg_path is not of type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    win::testing::MachineRootForTest root(kThreeInstalls);
    // For the null text no file is written.
    if (c.text) root.WriteFile("config/brand_db.json", c.text);
    zc::testing::ScopedLogCapture log;
    Start(root.path() / "config");
    EXPECT_EQ(Invoke("action.get.db.brandinfo"), (std::pair<bool, std::string>{true, "[]"}));
    EXPECT_EQ(ParseBasicBrandInfo(Invoke("action.get.current.brandinfo").second), BasicBrandInfo());
    // This request writes the "info_list is empty" line expected below. The load cannot: an empty
    // database selects the empty name, which already equals that of the default record, so it
    // returns earlier.
    EXPECT_EQ(Invoke("action.set.current.brandinfo", "K"), (std::pair<bool, std::string>{false, "[]"}));
    EXPECT_TRUE(log.Contains(c.log));
    EXPECT_TRUE(log.Contains("info_list is empty"));
    // This line is written before the file is read, so it appears even when there is none.
    EXPECT_TRUE(log.Contains("load json from brand_db.json"));
    TearDown();
  }
}

}  // namespace
}  // namespace zel::plugin::brand_info
