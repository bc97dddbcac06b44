#include "curavel/ui/page/advanced_diagnostics/advanced_diagnostics_page.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_text.h"
#include "curavel/ui/page/advanced_diagnostics/list_tabs.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "win/process.h"

namespace curavel {

namespace curavel_test {
namespace {

// Every CreateObject makes a new scripted object the test answers through.
class ScriptedEngine : public FakeEngine {
 public:
  void CreateObject(std::string type, std::string, zel::ObjectCallback callback) override {
    if (fail_create) {
      callback(nullptr);
      return;
    }
    auto object = std::make_shared<FakeObject>();
    made[type].push_back(object);
    callback(object);
  }
  std::map<std::string, std::vector<std::shared_ptr<FakeObject>>> made;
  bool fail_create = false;
};

enum Sub { kSoftware = 0, kUpdate, kBlueScreen, kRun, kCrash };

class AdvancedPageTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    win::SetElevatedForTesting(true);
    shell.engine = engine;
    tools_kit = engine->Add("tools_kit");
    GetTopPageFactories() = {};
    InstallAdvancedDiagnosticsPage();
    window = new CuravelMainUI();
    ASSERT_TRUE(window->CreateMainWindow());
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
    ASSERT_TRUE(driver->ClickItem("main_tab", 4));
    page = FindPage(window);
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    UiTest::TearDown();
    GetTopPageFactories() = {};
    win::SetElevatedForTesting(std::nullopt);
  }
  static AdvancedDiagnosticsPage* FindPage(ui::Control* control) {
    if (auto* found = dynamic_cast<AdvancedDiagnosticsPage*>(control)) return found;
    if (auto* box = dynamic_cast<ui::Box*>(control)) {
      for (ui::Control* child : box->items()) {
        if (auto* found = FindPage(child)) return found;
      }
    }
    return nullptr;
  }
  AdvancedDiagnosticsPage* FindPage(CuravelMainUI* w) { return FindPage(w->GetRoot()); }

  ui::Box* Tab(Sub sub) { return dynamic_cast<ui::Box*>(page->sub_pages()[sub].content); }
  ui::Control* In(Sub sub, const char* name) { return Tab(sub)->FindSubControl(name); }
  void OpenSub(Sub sub) {
    ASSERT_TRUE(driver->Click(page->tab_list()->GetItemAt(sub)));
    driver->RunPending();
  }
  void Click(Sub sub, const char* name) {
    ASSERT_NE(In(sub, name), nullptr) << name;
    ASSERT_TRUE(driver->Click(In(sub, name)));
    driver->RunPending();
  }
  std::vector<std::shared_ptr<FakeObject>>& Made(const std::string& type) { return engine->made[type]; }
  // Answers the newest query of the type.
  void Reply(const std::string& type, const std::string& json, bool ok = true, size_t index = SIZE_MAX) {
    auto& list = Made(type);
    ASSERT_FALSE(list.empty()) << type;
    auto& object = index == SIZE_MAX ? list.back() : list[index];
    auto calls = object->Calls("query");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->payload, "");
    calls[0]->reply(ok, json);
    driver->RunPending();
  }
  ui::ListBox* List(Sub sub) {
    static const char* names[] = {"installed_software_list", "installed_software_list", "blue_screen_list",
                                  "recently_run_list", "recently_crash_list"};
    return dynamic_cast<ui::ListBox*>(In(sub, names[sub]));
  }
  // One label's text in every row.
  std::vector<std::string> Column(Sub sub, const char* label) {
    std::vector<std::string> out;
    ui::ListBox* list = List(sub);
    for (size_t i = 0; list && i < list->GetCount(); ++i) {
      auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(i));
      auto* l = row ? dynamic_cast<ui::Label*>(row->FindSubControl(label)) : nullptr;
      out.push_back(l ? l->GetText() : "<missing>");
    }
    return out;
  }
  ui::Box* Row(Sub sub, size_t i) { return dynamic_cast<ui::Box*>(List(sub)->GetItemAt(i)); }
  std::vector<std::string> ListTexts(ui::Box* row, const char* list_name) {
    std::vector<std::string> out;
    auto* list = dynamic_cast<ui::ListBox*>(row->FindSubControl(list_name));
    for (size_t i = 0; list && i < list->GetCount(); ++i) {
      out.push_back(dynamic_cast<ui::Label*>(list->GetItemAt(i))->GetText());
    }
    return out;
  }
  void Notify(int64_t code, int64_t arg) {
    ui::EventArgs msg;
    msg.Type = PageNotifyEvent;
    msg.wParam = code;
    msg.lParam = arg;
    page->HandleEvent(msg);
    driver->RunPending();
  }
  std::vector<ItemToast*> Toasts() {
    std::vector<ItemToast*> out;
    auto* layer = driver->FindAs<ui::Box>("notify_layer");
    for (ui::Control* child : layer->items()) {
      if (auto* toast = dynamic_cast<ItemToast*>(child)) out.push_back(toast);
    }
    return out;
  }

  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<FakeObject> tools_kit;
  CuravelMainUI* window = nullptr;
  AdvancedDiagnosticsPage* page = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

std::string Software(const std::string& name, const std::string& version, uint32_t system_component = 0) {
  return base::WriteJsonText({{"display_name", name}, {"display_version", version}, {"registry_name", "{" + name + "}"},
                              {"system_component", system_component}});
}

TEST_F(AdvancedPageTest, FirstShowQueriesOnlyTheSoftwareListAndEachSubPageOnItsFirstOpening) {
  EXPECT_EQ(Made("installed_software_querier").size(), 1u);
  for (const char* type : {"installed_update_querier", "kernel_dump_querier", "recently_run_querier",
                           "recently_crash_querier"}) {
    EXPECT_TRUE(Made(type).empty()) << type;
  }
  OpenSub(kBlueScreen);
  OpenSub(kUpdate);
  OpenSub(kBlueScreen);
  OpenSub(kSoftware);
  ASSERT_TRUE(driver->ClickItem("main_tab", 0));
  ASSERT_TRUE(driver->ClickItem("main_tab", 4));
  EXPECT_EQ(Made("installed_software_querier").size(), 1u);
  EXPECT_EQ(Made("kernel_dump_querier").size(), 1u);
  EXPECT_EQ(Made("installed_update_querier").size(), 1u);
  EXPECT_TRUE(Made("recently_run_querier").empty());
}

}  // namespace
}  // namespace curavel_test

}  // namespace curavel
