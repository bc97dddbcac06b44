// Both plug-ins as the application registers them, on engine threads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/json_text.h"
#include "base/logging.h"
#include "src/engine/engine_implement.h"
#include "plugins/system_info/process_detector/proc_detector.h"
#include "plugins/system_info/system_info/system_info.h"
#include "plugins/system_info/system_info/test/engine_invoke.h"
#include "testing/log_capture.h"
#include "src/engine/thread_task_runner.h"

namespace zel::plugin::system_info {
namespace {

// Builds a plug-in from its type string alone and ignores the second argument. An unknown type
// gives a null pointer.
class Factory : public zel::PluginObjectFactory {
 public:
  std::shared_ptr<zel::PluginObject> Create(std::string type, std::string) override {
    if (type == "system_info") return std::make_shared<SystemInfo>();
    if (type == "proc_detector") return std::make_shared<proc_detector::ProcDetector>();
    return nullptr;
  }
  bool IsLightObject(std::string) override { return false; }
};

using test::InvokeAndWait;

// Registration runs in two steps: a factory under each type name, then a global object that names
// its type. Both global objects must exist before the call below, because the third-software
// action asks the detector for its processes.
TEST(EngineWiringTest, ThirdSoftwareAsksTheDetectorThroughTheEngine) {
  auto callbacks = zel::ThreadTaskRunner::Start("test_callback_runner");
  auto engine = zel::EngineImplement::Create(callbacks);
  auto factory = std::make_shared<Factory>();
  ASSERT_TRUE(engine->RegisterPluginObjectFactory("system_info", factory));
  ASSERT_TRUE(engine->RegisterPluginObjectFactory("proc_detector", factory));
  ASSERT_TRUE(engine->RegisterGlobalPluginObject("global.system_info", "system_info", ""));
  ASSERT_TRUE(engine->RegisterGlobalPluginObject("global.proc_detector", "proc_detector", ""));

  std::promise<std::shared_ptr<zel::Object>> found;
  // The lambda holds the promise by reference, so the test blocks on the future until the callback
  // has run.
  engine->GetGlobalObject("global.system_info", [&](std::shared_ptr<zel::Object> o) { found.set_value(o); });
  std::shared_ptr<zel::Object> system_info = found.get_future().get();
  ASSERT_NE(system_info, nullptr);

  // Capture starts after the set-up, so the log check covers the calls on the object and not its
  // registration.
  zc::testing::ScopedLogCapture logs;
  auto [ok, text] = InvokeAndWait(system_info, "action.get_third_software", "/opt/kalvo/Kalvo");
  ASSERT_TRUE(ok) << text;
  EXPECT_FALSE(logs.Contains("parse exception failed")) << "the detector answered with its process list";
  nlohmann::json info = base::ParseJsonText(text);
  EXPECT_EQ(info["current_app"]["name"], "Kalvo");

  auto [info_ok, basic] = InvokeAndWait(system_info, "action.get_system_info", "");
  EXPECT_TRUE(info_ok);
  EXPECT_TRUE(base::ParseJsonText(basic)["cpu"].is_object());

  // The order matters: the object is released first, then the engine, and the runner that was
  // handed to the engine stops last, so it is still there while the engine shuts down.
  system_info.reset();
  engine.reset();
  callbacks->Stop();
}

}  // namespace
}  // namespace zel::plugin::system_info
