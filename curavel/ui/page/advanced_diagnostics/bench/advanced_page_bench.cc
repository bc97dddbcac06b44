// The lists' rebuilds on the headless kit: a header click over 5,000
// installed programs and a filter change over 2,000 prefetch records of 100
// loaded files each, beside a bare loop that fills the same list with as many
// plain labels built in code.

#include <benchmark/benchmark.h>

#include <string>

#include "base/json_text.h"
#include "curavel/ui/page/advanced_diagnostics/advanced_diagnostics_page.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "ui/controls.h"
#include "win/process.h"

namespace curavel::curavel_test {
namespace {

// CreateObject runs its callback before it returns, so a tab has already sent its query to the new
// object by then. Only the newest object is kept: once a second tab asks for one, Reply reaches
// that tab alone.
class ReplyEngine : public FakeEngine {
 public:
  void CreateObject(std::string, std::string, zel::ObjectCallback callback) override {
    auto object = std::make_shared<FakeObject>();
    last = object;
    callback(object);
  }
  std::shared_ptr<FakeObject> last;
};

// The page inside the main window, as the program shows it.
class PageEnv : public UiTest {
 public:
  // SetUp is called by hand because no test runner drives this fixture. Elevation and engine are
  // set before the window exists: ListTab::FetchInfo sends no query for a list that needs
  // elevation the process lacks, and reports a failure without an engine.
  PageEnv() {
    SetUp();
    win::SetElevatedForTesting(true);
    shell.engine = engine;
    engine->Add("tools_kit");
    GetTopPageFactories() = {};
    InstallAdvancedDiagnosticsPage();
    window = new CuravelMainUI();
    window->CreateMainWindow();
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
    driver->ClickItem("main_tab", 4);
    page = Find(window->GetRoot());
  }
  ~PageEnv() override {
    engine->last.reset();
    TearDown();
    // Drops the override, which would otherwise outlast this environment.
    win::SetElevatedForTesting(std::nullopt);
  }
  void TestBody() override {}

  // Depth first, testing the control itself before its children; only boxes are descended into.
  // Null when the tree holds no such page.
  static AdvancedDiagnosticsPage* Find(ui::Control* control) {
    if (auto* found = dynamic_cast<AdvancedDiagnosticsPage*>(control)) return found;
    if (auto* box = dynamic_cast<ui::Box*>(control)) {
      for (ui::Control* child : box->items()) {
        if (auto* found = Find(child)) return found;
      }
    }
    return nullptr;
  }
  ui::Box* Tab(int sub) { return dynamic_cast<ui::Box*>(page->sub_pages()[sub].content); }
  void Open(int sub) {
    driver->Click(page->tab_list()->GetItemAt(sub));
    driver->RunPending();
  }
  // Needs an object to have been created already. Clearing the calls keeps a later Reply from
  // answering the same query twice.
  void Reply(const std::string& json) {
    for (auto& call : engine->last->calls) {
      if (call.action == "query" && call.reply) call.reply(true, json);
    }
    engine->last->calls.clear();
    driver->RunPending();
  }

  std::shared_ptr<ReplyEngine> engine = std::make_shared<ReplyEngine>();
  CuravelMainUI* window = nullptr;
  AdvancedDiagnosticsPage* page = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

std::string SoftwareList(int count) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    // Spreads the names so the rows don't arrive sorted: with count 5000, i = 0, 1, 2 give 0,
    // 2919, 838. 7919 is prime, so each number comes up once unless count is a multiple of it.
    std::string n = std::to_string(i * 7919 % count);
    list.push_back({{"display_name", "Program " + n}, {"registry_name", "{" + n + "}"}, {"publisher", "Maker " + n},
                    {"display_version", "1." + n}, {"last_write_time", 1700000000000 + i}, {"install_date", "20240101"}});
  }
  return base::WriteJsonText(list);
}

std::string RunList(int count, int files) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    nlohmann::json refs = nlohmann::json::array();
    for (int f = 0; f < files; ++f) {
      // Mixes paths and extensions: f = 0 gives LIB0.DLL, 1 gives FILE1.DAT, 2 gives FILE2.DLL. Of
      // 100 files, 34 are under SYSTEM32 and 33 end in .DAT.
      refs.push_back(f % 3 == 0 ? "C:\\WINDOWS\\SYSTEM32\\LIB" + std::to_string(f) + ".DLL"
                                : "D:\\APP" + std::to_string(i) + "\\FILE" + std::to_string(f) + (f % 2 ? ".DAT" : ".DLL"));
    }
    list.push_back({{"file_name", "APP" + std::to_string(i) + ".EXE-1234.pf"}, {"process_name", "APP" + std::to_string(i) + ".EXE"},
                    {"process_path", "D:\\APP\\APP.EXE"}, {"run_counter", i}, {"last_run_time", {1700000000000, 1690000000000}},
                    {"file_ref", refs}});
  }
  return base::WriteJsonText(list);
}

// Building the window and loading the records stay outside the timed loop. ListTab::SortInfo flips
// the direction when the same column is clicked again, so the iterations alternate between
// ascending and descending.
void BM_SoftwareHeaderClick5000(benchmark::State& state) {
  PageEnv env;
  env.Reply(SoftwareList(5000));
  ui::Control* header = env.Tab(0)->FindSubControl("publisher_button");
  for (auto _ : state) {
    env.driver->Click(header);
    env.driver->RunPending();
  }
}
BENCHMARK(BM_SoftwareHeaderClick5000)->Unit(benchmark::kMillisecond);

// Tab 3 must be opened before Reply, so that the newest object is the one holding its query. Each
// click toggles the box, so the time averages switching the filter on and off.
void BM_RecentlyRunFilterChange2000(benchmark::State& state) {
  PageEnv env;
  env.Open(3);
  env.Reply(RunList(2000, 100));
  ui::Control* box = env.Tab(3)->FindSubControl("show_pe_file_only_checkbox");
  for (auto _ : state) {
    env.driver->Click(box);
    env.driver->RunPending();
  }
}
BENCHMARK(BM_RecentlyRunFilterChange2000)->Unit(benchmark::kMillisecond);

// The same list filled with plain labels, one per shown text.
void FillBare(benchmark::State& state, int rows, int labels_per_row, const char* list_name, int sub) {
  PageEnv env;
  env.Open(sub);
  auto* list = dynamic_cast<ui::ListBox*>(env.Tab(sub)->FindSubControl(list_name));
  for (auto _ : state) {
    // Inside the timed loop, so from the second iteration on the time includes removing the
    // previous rows.
    list->RemoveAll();
    for (int r = 0; r < rows; ++r) {
      auto* row = new ui::HBox();
      for (int l = 0; l < labels_per_row; ++l) {
        auto* label = new ui::Label();
        label->SetText("Program " + std::to_string(r) + "." + std::to_string(l));
        row->Add(label);
      }
      list->Add(row);
    }
    env.driver->RunPending();
  }
}

// 5,000 rows of 6 labels make 30,000 labels per iteration.
void BM_BareSoftwareRows5000(benchmark::State& state) { FillBare(state, 5000, 6, "installed_software_list", 0); }
BENCHMARK(BM_BareSoftwareRows5000)->Unit(benchmark::kMillisecond);

// A prefetch row shows six texts and its loaded files.
void BM_BareRunRows2000(benchmark::State& state) { FillBare(state, 2000, 6 + 100, "recently_run_list", 3); }
// 2,000 rows of 106 labels make 212,000 labels per iteration.
BENCHMARK(BM_BareRunRows2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace curavel::curavel_test

BENCHMARK_MAIN();
