/*
 * Loads real fixture libraries through the engine from a temporary folder and checks which ones
 * end up serving objects. Install copies a fixture in, Load blocks until the engine reports back,
 * and Who creates an object of a type and returns its answer to the "who" action, so the answer
 * tells which module made it. Failures of single modules do not make Load return false, so the
 * tests look for them in the captured log.
 */
#include "src/engine/plugin_module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "src/engine/engine_implement.h"
#include "src/engine/engine_test_support.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Fixture modules are built next to this test (see CMakeLists.txt).
const char* const kFixtures[] = {"entry_only", "both_exports", "no_exports", "returns_false", "shadows_app"};

class PluginModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() / ("zel_plugins_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ::chmod(folder_.c_str(), 0755);
    engine_ = EngineImplement::Create(nullptr);
  }
  void TearDown() override {
    engine_.reset();
    // Waits for the log line of the engine's destructor before the folder with its modules is
    // deleted.
    EXPECT_TRUE(test::WaitFor([&] { return logs_.Contains("~EngineImplement exit"); }));
    fs::remove_all(folder_);
  }

  void Install(const std::string& name, const std::string& as) {
    fs::copy_file(fs::path(ZEL_FIXTURE_DIR) / ("libzel_fixture_" + name + ".so"), folder_ / as);
    ::chmod((folder_ / as).c_str(), 0755);
  }

  bool Load(const std::string& folder) {
    std::promise<bool> done;
    // The promise is captured by reference, so Load must not return before the callback has run;
    // get() ensures that.
    engine_->LoadPluginModuleFromPath(folder, [&](bool ok) { done.set_value(ok); });
    return done.get_future().get();
  }

  std::string Who(const std::string& type) {
    std::promise<std::shared_ptr<Object>> made;
    engine_->CreateObject(type, "", [&](std::shared_ptr<Object> o) { made.set_value(o); });
    auto object = made.get_future().get();
    // A null object becomes the text "null", so a type without a factory can be tested by
    // comparing strings.
    if (!object) return "null";
    std::promise<std::string> answer;
    object->Invoke("who", "", [&](bool, std::string who) { answer.set_value(who); });
    return answer.get_future().get();
  }

  fs::path folder_;
  std::shared_ptr<EngineImplement> engine_;
  test::LogCapture logs_;
};

TEST_F(PluginModuleTest, MissingOrEmptyFolderStillSucceeds) {
  EXPECT_TRUE(Load((folder_ / "absent").string()));
  EXPECT_TRUE(Load(folder_.string()));
}

TEST_F(PluginModuleTest, LoadsEachKindOfModule) {
  for (const char* name : kFixtures) Install(name, std::string(name) + ".so");
  // Ends in .so but is a directory, so the regular-file test drops it.
  fs::create_directories(folder_ / "nested.so");
  std::ofstream(folder_ / "readme.txt") << "not a module";
  // The suffix test ignores case, so this file is tried; dlopen rejects its contents, which gives
  // error 126.
  std::ofstream(folder_ / "broken.SO") << "not an ELF file";
  ::chmod((folder_ / "broken.SO").c_str(), 0644);
  EXPECT_TRUE(Load(folder_.string()));

  EXPECT_EQ(Who("entry_only"), "entry_only");
  EXPECT_EQ(Who("both_exports"), "both_exports");
  // Refusing to be kept does not undo what it registered.
  EXPECT_EQ(Who("returns_false"), "returns_false");
  EXPECT_TRUE(logs_.Contains("load function failed, path: no_exports.so, error: 0"));
  EXPECT_TRUE(logs_.Contains("load library failed, path: broken.SO, error: 126"));

  // A type the module registered first keeps its factory.
  class AppFactory : public PluginObjectFactory {
    std::shared_ptr<PluginObject> Create(std::string, std::string) override { return nullptr; }
    bool IsLightObject(std::string) override { return false; }
  };
  std::promise<bool> registered;
  engine_->LoadPluginFromFunction(
      [](PluginManager* manager) {
        return manager->RegisterPluginObjectFactory("shadowed", std::make_shared<AppFactory>());
      },
      [&](bool ok) { registered.set_value(ok); });
  // The shadows_app module took the name first, so this registration is refused and Who still
  // reaches the module.
  EXPECT_FALSE(registered.get_future().get());
  EXPECT_TRUE(logs_.Contains("factory already registered, type: shadowed"));
  EXPECT_EQ(Who("shadowed"), "shadows_app");
}

TEST_F(PluginModuleTest, ModulesOthersCanWriteAreRefused) {
  Install("entry_only", "writable.so");
  ::chmod((folder_ / "writable.so").c_str(), 0666);
  EXPECT_TRUE(Load(folder_.string()));
  EXPECT_TRUE(logs_.Contains("load library failed, path: writable.so, error: 5"));
  EXPECT_EQ(Who("entry_only"), "null");

  ::chmod((folder_ / "writable.so").c_str(), 0755);
  ::chmod(folder_.c_str(), 0777);
  // The file itself passes again at 0755, so the folder's mode alone causes the refusal.
  EXPECT_TRUE(Load(folder_.string()));
  EXPECT_EQ(Who("entry_only"), "null") << "a folder others can write is not trusted either";
}

}  // namespace
}  // namespace zel
