// The query plug-ins and the task proxy as the application creates them: by type name through
// its object factory, each on an engine thread of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "base/file_path.h"
#include "base/json_text.h"
#include "base/path_service.h"
#include "curavel/data_helper.h"
#include "curavel/object_factory.h"
#include "curavel/test/shell_test_support.h"
#include "plugins/brand_info/public/brand_records.h"
#include "src/engine/engine_implement.h"
#include "src/engine/thread_task_runner.h"
#include "testing/http_server.h"
#include "win/test_support.h"

namespace curavel {
namespace {

// Turns the callback-style Invoke into a blocking call that returns the success flag and the text.
// The promise is shared with the callback because an answer may arrive after this function has
// given up and returned. The callback may run only once, since a second set_value would throw.
std::pair<bool, std::string> InvokeAndWait(const std::shared_ptr<zel::Object>& object, const std::string& action,
                                           const std::string& payload = "") {
  auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  object->Invoke(action, payload, [answer](bool ok, std::string text) { answer->set_value({ok, std::move(text)}); });
  auto future = answer->get_future();
  // A missing answer becomes a failed result with its own text after 20 seconds, so the test
  // reports it and does not hang.
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {false, "<timeout>"};
  return future.get();
}

TEST(ObjectFactoryWiringTest, EachQuerierAnswersQueryWithAJsonArray) {
  win::testing::MachineRootForTest root;  // an empty machine: every list is empty
  // The test thread blocks on futures, so the engine is given a separate thread for its callbacks.
  auto callbacks = zel::ThreadTaskRunner::Start("test_callback_runner");
  auto engine = zel::EngineImplement::Create(callbacks);
  auto factory = std::make_shared<ObjectFactory>();
  const char* types[] = {"recently_crash_querier", "kernel_dump_querier", "installed_software_querier",
                         "installed_update_querier", "recently_run_querier"};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(factory->IsLightObject(type));
    ASSERT_TRUE(engine->RegisterPluginObjectFactory(type, factory));
    std::promise<std::shared_ptr<zel::Object>> created;
    // Creation reports through a callback. The get() below waits without a time limit until the
    // callback has delivered the pointer, so the promise captured by reference is still alive when
    // it is set.
    engine->CreateObject(type, "", [&](std::shared_ptr<zel::Object> o) { created.set_value(o); });
    std::shared_ptr<zel::Object> object = created.get_future().get();
    ASSERT_NE(object, nullptr);
    auto [ok, text] = InvokeAndWait(object, "query");
    EXPECT_TRUE(ok);
    // With nothing to list, a query still succeeds and gives an empty array, not an empty text or
    // a failure.
    EXPECT_EQ(text, "[]");
    EXPECT_TRUE(base::ParseJsonText(text).is_array());
    // An action the querier does not know is answered with a failure, not left without an answer.
    // Its text is left open here.
    auto [unknown_ok, unknown_text] = InvokeAndWait(object, "other");
    EXPECT_FALSE(unknown_ok);
  }
  // The engine was created with this runner, so the test lets go of the engine first and stops the
  // runner afterwards.
  engine.reset();
  callbacks->Stop();
}

TEST(ObjectFactoryWiringTest, TaskProxyIsMadeAndRefusesAStartThatIsNoJson) {
  auto callbacks = zel::ThreadTaskRunner::Start("test_callback_runner");
  auto engine = zel::EngineImplement::Create(callbacks);
  auto factory = std::make_shared<ObjectFactory>();
  ASSERT_TRUE(engine->RegisterPluginObjectFactory("task_proxy", factory));
  std::promise<std::shared_ptr<zel::Object>> created;
  engine->CreateObject("task_proxy", "", [&](std::shared_ptr<zel::Object> o) { created.set_value(o); });
  std::shared_ptr<zel::Object> object = created.get_future().get();
  ASSERT_NE(object, nullptr);
  // The refusal carries an empty text, so a caller has only the flag to go by.
  EXPECT_EQ(InvokeAndWait(object, "action.start_process", "not json"), (std::pair<bool, std::string>{false, ""}));
  engine.reset();
  callbacks->Stop();
}

// The network-detection plug-ins: the detector answers a bad cancel without
// starting the library, the hardware check answers "cancel", and the HTTP
// task runs on the light thread against a loopback server.
TEST(ObjectFactoryWiringTest, NetworkDetectionPluginsAreMadeByType) {
  // Declared before the engine and so destroyed after it, which keeps the server there for as long
  // as the HTTP task may use it.
  zc::testing::HttpServer server;
  ASSERT_TRUE(server.Start());
  server.SetResponse("/ok", zc::testing::ScriptedResponse::Ok("fine"));
  auto callbacks = zel::ThreadTaskRunner::Start("test_callback_runner");
  auto engine = zel::EngineImplement::Create(callbacks);
  auto factory = std::make_shared<ObjectFactory>();
  EXPECT_TRUE(factory->IsLightObject("http_request_task"));
  EXPECT_FALSE(factory->IsLightObject("VespinDetector"));
  EXPECT_FALSE(factory->IsLightObject("network_hardware_detect_task"));
  // Registers one type and waits for an object of it. The lambda returns a value, so it has to use
  // EXPECT: ASSERT macros return without one. Callers check the pointer for null themselves.
  auto make = [&](const char* type) {
    EXPECT_TRUE(engine->RegisterPluginObjectFactory(type, factory));
    std::promise<std::shared_ptr<zel::Object>> created;
    engine->CreateObject(type, "", [&](std::shared_ptr<zel::Object> o) { created.set_value(o); });
    return created.get_future().get();
  };
  auto detector = make("VespinDetector");
  ASSERT_NE(detector, nullptr);
  // "[1]" is valid JSON, yet an array is refused with the same text as a parse failure.
  EXPECT_EQ(InvokeAndWait(detector, "vespin_cancel_task", "[1]"),
            (std::pair<bool, std::string>{false, "parse json failed"}));
  auto hardware = make("network_hardware_detect_task");
  ASSERT_NE(hardware, nullptr);
  EXPECT_EQ(InvokeAndWait(hardware, "cancel"), (std::pair<bool, std::string>{true, ""}));
  auto http = make("http_request_task");
  ASSERT_NE(http, nullptr);
  // An empty array also parses, but it is reported as a missing parameter and not as bad JSON.
  EXPECT_EQ(InvokeAndWait(http, "run", "[]"), (std::pair<bool, std::string>{false, "param is empty"}));
  auto [ok, text] = InvokeAndWait(http, "run", "{\"url\":\"" + server.Url("/ok") + "\"}");
  EXPECT_TRUE(ok);
  nlohmann::json result = base::ParseJsonText(text);
  EXPECT_EQ(result["status_code"], 200);
  // The body comes back as an array of byte values, not as a string: "fine" is [102,105,110,101].
  EXPECT_EQ(result["body"], (nlohmann::json{'f', 'i', 'n', 'e'}));
  engine.reset();
  callbacks->Stop();
}

TEST(ObjectFactoryWiringTest, ModuleBlockIsMadeAndAnswersFromTheShippedRules) {
  auto callbacks = zel::ThreadTaskRunner::Start("test_callback_runner");
  auto engine = zel::EngineImplement::Create(callbacks);
  auto factory = std::make_shared<ObjectFactory>();
  EXPECT_FALSE(factory->IsLightObject("module_block"));
  // Points the config folder at the source tree's resources. This has to happen before the object
  // is made and asked for its modules, as the rules come from that folder.
  ASSERT_TRUE(base::PathService::Override(DIR_APP_SHIPPED_CONFIG, base::FilePath(std::string(ZC_SOURCE_DIR) + "/resources/config")));
  ASSERT_TRUE(engine->RegisterPluginObjectFactory("module_block", factory));
  std::promise<std::shared_ptr<zel::Object>> created;
  engine->CreateObject("module_block", "", [&](std::shared_ptr<zel::Object> o) { created.set_value(o); });
  std::shared_ptr<zel::Object> object = created.get_future().get();
  ASSERT_NE(object, nullptr);
  auto [ok, text] = InvokeAndWait(object, "action.get_db_modules");
  EXPECT_TRUE(ok);
  nlohmann::json apps = base::ParseJsonText(text);
  ASSERT_TRUE(apps.is_array());
  EXPECT_FALSE(apps.empty()) << "the shipped rule file descrambles with the key setting";
  // Text that is no JSON gets a fixed message. The empty object below does parse and is still
  // refused, and there only the flag is checked.
  EXPECT_EQ(InvokeAndWait(object, "action.get_block_modules", "no json"),
            (std::pair<bool, std::string>{false, "parse exception"}));
  EXPECT_FALSE(InvokeAndWait(object, "action.block_modules", "{}").first);
  // The override belongs to the whole process, so it is taken back before other tests run.
  base::PathService::RemoveOverrideForTests(DIR_APP_SHIPPED_CONFIG);
  engine.reset();
  callbacks->Stop();
}

TEST(ObjectFactoryWiringTest, BrandInfoReadsTheDatabaseBesideTheProgram) {
  shell_test::ScopedAppPaths paths;
  // Supplies the registry value the brand lookup needs. The C++ literal's four backslashes are two
  // in the registry text, which stand for one in the value C:\Kalvo.
  win::testing::MachineRootForTest root("[HKLM\\SOFTWARE\\Kalvo]\n\"InstallDir\"=sz:\"C:\\\\Kalvo\"\n");
  std::filesystem::create_directories(paths.root() / "exe" / "config");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the plug-in can read it. Its folder must already exist, as ofstream creates none.
  // "current" names the entry "K" in the list. In the raw string the doubled backslash is JSON
  // escaping for a single one.
  std::ofstream(paths.root() / "exe" / "config" / "brand_db.json")
      << R"({"current":"K","brand_list":[{"name":"K","type":"Kalvo","args":{"reg_path":"SOFTWARE\\Kalvo",)"
         R"("exe_file_name_default":"k.exe"}}]})";
  auto callbacks = zel::ThreadTaskRunner::Start("test_callback_runner");
  auto engine = zel::EngineImplement::Create(callbacks);
  auto factory = std::make_shared<ObjectFactory>();
  ASSERT_TRUE(engine->RegisterPluginObjectFactory("brand_info", factory));
  std::promise<std::shared_ptr<zel::Object>> created;
  engine->CreateObject("brand_info", "", [&](std::shared_ptr<zel::Object> o) { created.set_value(o); });
  std::shared_ptr<zel::Object> object = created.get_future().get();
  ASSERT_NE(object, nullptr);
  auto [ok, text] = InvokeAndWait(object, "action.get.current.brandinfo");
  EXPECT_TRUE(ok);
  auto brand = zel::plugin::brand_info::ParseBasicBrandInfo(text);
  ASSERT_TRUE(brand) << text;
  // Joined from two sources: C:\Kalvo from the registry value InstallDir and k.exe from the
  // default file name in the database.
  EXPECT_EQ(brand->absolute_path, "C:\\Kalvo\\k.exe");
  engine.reset();
  callbacks->Stop();
}

TEST(ObjectFactoryWiringTest, EventReporterIsMadeAndWaitsForItsStart) {
  win::testing::MachineRootForTest root;
  auto callbacks = zel::ThreadTaskRunner::Start("test_callback_runner");
  auto engine = zel::EngineImplement::Create(callbacks);
  auto factory = std::make_shared<ObjectFactory>();
  EXPECT_FALSE(factory->IsLightObject("event_reporter"));
  ASSERT_TRUE(engine->RegisterPluginObjectFactory("event_reporter", factory));
  std::promise<std::shared_ptr<zel::Object>> created;
  engine->CreateObject("event_reporter", "", [&](std::shared_ptr<zel::Object> o) { created.set_value(o); });
  std::shared_ptr<zel::Object> object = created.get_future().get();
  ASSERT_NE(object, nullptr);
  // Neither action works on a freshly made reporter. Even the well-formed "{}" gets "no init", so
  // that state decides the answer here.
  EXPECT_EQ(InvokeAndWait(object, "report_event", "{}"), (std::pair<bool, std::string>{false, "no init"}));
  EXPECT_EQ(InvokeAndWait(object, "get_reporter_info"), (std::pair<bool, std::string>{false, "no init"}));
  // The test drops its own reference to the object before the engine, and the callback thread
  // stops last.
  object.reset();
  engine.reset();
  callbacks->Stop();
}

}  // namespace
}  // namespace curavel
