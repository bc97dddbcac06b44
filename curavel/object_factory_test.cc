/*
 * Checks the built-in table and the registration walk without a real engine. A recording manager
 * stores the types and global names in the order they arrive, and the tests compare those lists
 * with the table. Create is called directly on a factory, first over the built-in table and then
 * over a small one with a refused row and a row without a maker.
 */
#include "curavel/object_factory.h"

#include <gtest/gtest.h>

namespace curavel {

namespace {

// The least a maker can return: it overrides Init and Uninit and does no work in either.
class Plain : public zel::PluginObject {
 public:
  bool Init() override { return true; }
  void Uninit() override {}
};

struct Recorded {
  std::vector<std::string> types;
  std::vector<std::pair<std::string, std::string>> globals;
};

class RecordingManager : public zel::PluginManager {
 public:
  // Notes the type before answering, so a refused type still shows up in the list. The factory
  // pointer is dropped at once.
  bool RegisterPluginObjectFactory(std::string type, std::shared_ptr<zel::PluginObjectFactory>) override {
    r.types.push_back(type);
    return type != "refused";
  }
  bool RegisterGlobalPluginObject(std::string name, std::string type, std::string param) override {
    // Checked on each call, so every global object registered through this manager must come with
    // an empty parameter.
    EXPECT_EQ(param, "");
    r.globals.emplace_back(name, type);
    return true;
  }
  Recorded r;
};

TEST(ObjectFactoryTest, TableNamesAndOrder) {
  const auto& table = BuiltInPluginClasses();
  ASSERT_EQ(table.size(), 16u);
  std::vector<std::string> globals;
  for (const auto& e : table)
    if (e.global_name) globals.push_back(e.global_name);
  // Nine of the sixteen rows name a global object; the list follows table order.
  EXPECT_EQ(globals, (std::vector<std::string>{"brand_info", "global.event_reporter", "module_block",
                                               "global.vespin_detector", "global.proc_detector",
                                               "global.system_info", "task_proxy", "tools_kit",
                                               "monitor_process"}));
  // Without an argument the factory reads the built-in table.
  ObjectFactory factory;
  EXPECT_TRUE(factory.IsLightObject("http_request_task"));
  EXPECT_FALSE(factory.IsLightObject("HTTP_request_task"));
  EXPECT_FALSE(factory.IsLightObject("system_info"));
  EXPECT_EQ(factory.Create("Brand_Info", ""), nullptr);
  EXPECT_EQ(factory.Create("nothing", ""), nullptr);
  // The system-information plug-ins and the task proxy are built in.
  EXPECT_NE(factory.Create("system_info", ""), nullptr);
  EXPECT_NE(factory.Create("proc_detector", ""), nullptr);
  EXPECT_NE(factory.Create("task_proxy", ""), nullptr);
  EXPECT_NE(factory.Create("module_block", ""), nullptr);
  EXPECT_NE(factory.Create("brand_info", ""), nullptr);
  RecordingManager manager;
  RegisterPluginObjectClasses(&manager);
  // All sixteen types arrive, which also shows that each built-in row has a maker.
  EXPECT_EQ(manager.r.types, (std::vector<std::string>{"brand_info", "event_reporter", "module_block", "VespinDetector", "http_request_task",
                                                     "network_hardware_detect_task", "proc_detector", "system_info", "installed_software_querier",
                                                     "installed_update_querier", "kernel_dump_querier",
                                                     "recently_run_querier", "recently_crash_querier",
                                                     "task_proxy", "tools_kit", "monitor_process"}));
}

TEST(ObjectFactoryTest, RegistersBuiltRowsInOrderAndGoesOnAfterARefusal) {
  // Lambdas without captures convert to the plain function pointer in the row. Of the four rows,
  // "absent" has no maker and must leave no trace in either list.
  std::vector<PluginClassEntry> table = {
      {"refused", "global.refused", [] { return std::shared_ptr<zel::PluginObject>(new Plain); }},
      {"absent", "absent", nullptr},
      {"plain", nullptr, [] { return std::shared_ptr<zel::PluginObject>(new Plain); }},
      {"named", "global.named", [] { return std::shared_ptr<zel::PluginObject>(new Plain); }},
  };
  RecordingManager manager;
  EXPECT_TRUE(RegisterPluginObjectClassesFrom(&manager, table));
  EXPECT_EQ(manager.r.types, (std::vector<std::string>{"refused", "plain", "named"}));
  // "refused" and "named" give the two globals: "plain" has no global name and "absent" is
  // skipped. Index 1 is thus "named", reached although the first type was refused.
  EXPECT_EQ(manager.r.globals.size(), 2u);
  EXPECT_EQ(manager.r.globals[1], (std::pair<std::string, std::string>{"global.named", "named"}));
  ObjectFactory factory(&table);
  // The parameter "x" has no effect on which object is made.
  EXPECT_NE(factory.Create("plain", "x"), nullptr);
  // The row exists, but without a maker it counts as not found.
  EXPECT_EQ(factory.Create("absent", ""), nullptr);
  EXPECT_EQ(factory.Create("Plain", ""), nullptr);
}

}  // namespace

}  // namespace curavel
