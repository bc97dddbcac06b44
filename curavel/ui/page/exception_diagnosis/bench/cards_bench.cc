// Refilling the third-party card's module list with 500 rows (250
// applications of normal modules and 250 boost modules), each row filled
// from its layout, beside a bare loop that builds the same rows as kit boxes
// in code, in one headless window.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "curavel/ui/page/exception_diagnosis/card_style.h"
#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/page/exception_diagnosis/third_party_card.h"
#include "curavel/ui/ui_test_support.h"
#include "ui/controls.h"
#include "ui/global_manager.h"

namespace curavel::curavel_test {
namespace {

namespace mb = zel::plugin::module_block;

// The card needs a controller to point to, but the benchmarks hand it the lists directly, so the
// notifications stay empty.
class Controller : public BlockModuleControllerBase {
 public:
  void OnBlockModulesResult(const mb::BlockModuleLists&) override {}
  void OnBrandInfoChanged(const zel::plugin::brand_info::BasicBrandInfo&, bool) override {}
};

// A test fixture used without a test runner: the constructor and destructor call SetUp and
// TearDown themselves, and the empty TestBody makes the class concrete.
class CardEnv : public UiTest {
 public:
  CardEnv() {
    SetUp();
    window = std::make_unique<ui::Window>();
    window->SetResourcePath(ui::GlobalManager::GetThemePath() + "curavel");
    window->CreateWnd(nullptr, "bench", ui::kWsOverlappedWindow);
    root = new ui::VBox();
    window->SetRoot(root);
    window->ShowWindow();
    // Each pass adds one normal and one boost module, 500 entries in all, with the number in the
    // path to keep the keys distinct. Normal modules of one application share a row, so each gets
    // its own application name; boost modules get a row each even under the one name "Booster".
    for (int i = 0; i < 250; ++i) {
      std::string n = std::to_string(i);
      mb::BlockModuleInfo normal;
      normal.app_name = "Application " + n;
      lists.unblock["C:\\Apps\\app" + n + "\\module" + n + ".dll"] = normal;
      mb::BlockModuleInfo boost;
      boost.type = 1;
      boost.app_name = "Booster";
      lists.unblock["D:\\Boost\\boost" + n + ".dll"] = boost;
    }
  }
  // The window goes before TearDown ends the environment it was created in.
  ~CardEnv() override {
    window->DestroyWindow();
    window.reset();
    TearDown();
  }
  void TestBody() override {}

  std::unique_ptr<ui::Window> window;
  ui::VBox* root = nullptr;
  mb::BlockModuleLists lists;
  Controller controller;
};

void BM_ThirdPartyCardRefill500(benchmark::State& state) {
  CardEnv env;
  auto* card = ThirdPartyCard::Create(env.controller.AsWeakPtr());
  env.root->Add(card);
  for (auto _ : state) {
    card->ShowBlockModules(env.lists);
    // Arranging is inside the timed loop here and in the bare loop, so both figures include laying
    // out the rows.
    env.window->ArrangeNow();
  }
}
BENCHMARK(BM_ThirdPartyCardRefill500)->Unit(benchmark::kMillisecond);

// The same 500 rows built in code with the layout's attributes, in the
// module list of a second card, so that only building and filling differ.
void BM_BareRowsInCode500(benchmark::State& state) {
  CardEnv env;
  auto* card = ThirdPartyCard::Create(env.controller.AsWeakPtr());
  env.root->Add(card);
  // Showing an empty result first opens the section, so that the list is visible as in the card's
  // benchmark. The placeholder row this leaves is removed by the first RemoveAll.
  card->ShowBlockModules({});
  auto* section = dynamic_cast<ui::Box*>(card->FindSubControl("third_module"));
  auto* list = dynamic_cast<ui::Box*>(section->FindSubControl("result_content_div_list"));
  // An empty width leaves the attribute unset, as the last text of the row needs.
  auto label = [](const std::string& width, const std::string& color, const std::string& text) {
    auto* l = new ui::Label();
    if (!width.empty()) l->SetAttribute("width", width);
    l->SetAttribute("height", "24");
    l->SetAttribute("font", "font_normal");
    l->SetAttribute("normaltextcolor", color);
    l->SetText(text);
    return l;
  };
  for (auto _ : state) {
    // Without this the list would grow by 500 rows with each iteration.
    list->RemoveAll();
    for (const auto& [path, info] : env.lists.unblock) {
      auto* row = new ui::HBox();
      row->SetAttribute("height", "24");
      row->SetAttribute("childmargin", "8");
      auto* icon = new ui::Control();
      icon->SetAttribute("width", "16");
      icon->SetAttribute("height", "16");
      icon->SetAttribute("valign", "center");
      // The modules all come from the unblock map, so each row has the warning mark and colour.
      icon->SetBkImage(RowMarkIcon(true));
      row->Add(icon);
      row->Add(label("220", "color_text", info.app_name));
      row->Add(label("", RowMarkColor(true), BaseName(path) + " "));
      // Two buttons that stay hidden still have to be built. With the icon and the two labels a
      // row has five children, so a pass creates 3000 controls, counting the rows.
      for (int b = 0; b < 2; ++b) {
        auto* button = new ui::Button();
        button->SetVisible(false);
        row->Add(button);
      }
      list->Add(row);
    }
    env.window->ArrangeNow();
  }
}
BENCHMARK(BM_BareRowsInCode500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace curavel::curavel_test

BENCHMARK_MAIN();
