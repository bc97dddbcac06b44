// Refilling the hardware card with 16 disks of 8 volumes each on the
// headless kit, beside a bare loop that builds the same rows as kit boxes in
// code.

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "curavel/ui/page/exception_diagnosis/ui_tab_exception_diagnosis.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "testing/task_environment.h"
#include "ui/controls.h"

namespace curavel::curavel_test {
namespace {

// Both benchmarks take their row count from these two numbers, so a change here keeps them
// comparable.
constexpr int kDisks = 16;
constexpr int kVolumes = 8;

// The page inside the main window, as the program shows it.
class PageEnv : public UiTest {
 public:
  // The order matters: the page is registered before the main window is created, and the window
  // exists before the driver and the page search use it.
  PageEnv() {
    SetUp();
    tasks.emplace();
    // The factories are shared by the whole process; clearing them leaves the diagnosis page as
    // the one installed here.
    GetTopPageFactories() = {};
    InstallExceptionDiagnosisPage();
    window = new CuravelMainUI();
    window->CreateMainWindow();
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
    page = Find(window->GetRoot());
  }
  // The driver refers to the window and goes first; the task environment outlives TearDown, the
  // reverse of how they were set up.
  ~PageEnv() override {
    driver.reset();
    TearDown();
    tasks.reset();
  }
  void TestBody() override {}

  // Searches depth first, a control before its children, and returns the first page found. A null
  // control fails both casts and gives null.
  static TabExceptionDiagnosisUI* Find(ui::Control* control) {
    if (auto* found = dynamic_cast<TabExceptionDiagnosisUI*>(control)) return found;
    if (auto* box = dynamic_cast<ui::Box*>(control)) {
      for (ui::Control* child : box->items()) {
        if (auto* found = Find(child)) return found;
      }
    }
    return nullptr;
  }

  std::optional<base::test::TaskEnvironment> tasks;
  CuravelMainUI* window = nullptr;
  TabExceptionDiagnosisUI* page = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

// Fills the flags in step with the figures: one volume_capacity and one disk_type entry per
// volume, in disk order, and one disk_time entry per disk. Volume 1 of disk 2 thus has its flags
// at index 2 * 8 + 1 = 17.
zel::sysinfo::SystemUsage Usage(HardwareWarningFlags* flags) {
  zel::sysinfo::SystemUsage usage;
  usage.cpu.cpu_usage_percent = 50;
  // The 64-bit suffixes matter: 4 << 30 already overflows a 32-bit int.
  usage.memory = {4ull << 30, 16ull << 30, 2ull << 30, 8ull << 30};
  for (int d = 0; d < kDisks; ++d) {
    zel::sysinfo::DiskUsage disk;
    disk.disk_index = d;
    // Runs from 0 to 15 * 6 = 90, so it stays a valid percentage with 16 disks.
    disk.active_time_usage_percent = static_cast<float>(d * 6);
    for (int v = 0; v < kVolumes; ++v) {
      disk.volumes.push_back({"v", "/mnt/d" + std::to_string(d) + "v" + std::to_string(v), 100ll << 30,
                              static_cast<int64_t>(v + 1) << 30});
      // The first volume of each disk is flagged for capacity and the second for its type, so the
      // rows mix marked and unmarked ones.
      flags->volume_capacity.push_back(v == 0);
      flags->disk_type.push_back(v == 1);
    }
    usage.disks.push_back(disk);
    flags->disk_time.push_back(d % 2 == 0);
  }
  return usage;
}

void BM_HardwareCard16Disks8Volumes(benchmark::State& state) {
  PageEnv env;
  HardwareWarningFlags flags;
  // Built once, outside the timed loop, so that only showing the result is measured.
  zel::sysinfo::SystemUsage usage = Usage(&flags);
  for (auto _ : state) {
    env.page->ShowHardwareResult(usage, HardwareThreshold(), flags);
    // Runs the work the refill left pending, so that it counts in the same iteration.
    env.driver->RunPending();
  }
}
BENCHMARK(BM_HardwareCard16Disks8Volumes)->Unit(benchmark::kMillisecond);

// The same rows (mark, key, value, bar, words, with the row layout's sizes,
// margins, fonts and colours) built in code, each value formatted from its
// figures as the card does.
void BM_BareHardwareRows(benchmark::State& state) {
  PageEnv env;
  auto* list = dynamic_cast<ui::Box*>(env.page->hardware_card()->FindSubControl("result_content_div_list"));
  // One row per disk, one per volume and three more: 3 + 16 * (1 + 8) = 147.
  const int rows = 3 + kDisks * (1 + kVolumes);
  // A width of 0 leaves the label's width unset.
  auto label = [](int width, const std::string& text, const char* color) {
    auto* l = new ui::Label();
    if (width) l->SetFixedWidth(width);
    l->SetFixedHeight(30);
    l->SetFont("font_normal");
    l->SetTextColor(color);
    l->SetText(text);
    return l;
  };
  for (auto _ : state) {
    list->RemoveAll();
    for (int r = 0; r < rows; ++r) {
      auto* row = new ui::HBox();
      row->SetFixedHeight(30);
      row->GetLayout()->SetChildMargin(8);
      auto* icon = new ui::Label();
      icon->SetFixedWidth(16);
      icon->SetFixedHeight(16);
      // Centres the 16 high icon in the 30 high row: (30 - 16) / 2 = 7. The bar below gets (30 -
      // 6) / 2 = 12 in the same way.
      icon->SetMargin({0, 7, 0, 0});
      // Every third row, starting with row 0, has the warning icon, colour and closing words: 49
      // of the 147.
      icon->SetBkImage(r % 3 ? "ui_exception_diagnosis\\icon_result_noraml.svg"
                             : "ui_exception_diagnosis\\icon_result_warning.svg");
      row->Add(icon);
      row->Add(label(200, "Volume (/mnt/d" + std::to_string(r) + ")", "color_text"));
      // Formatting is part of the timed work. Row 4 gives "100.00GB Available: 5.00GB 5.00%".
      row->Add(label(280, fmt::format("{:.2f}GB Available: {:.2f}GB {:.2f}%", 100.0f, r + 1.0f, r + 1.0),
                     r % 3 ? "black" : "color_warning"));
      auto* bar = new ui::Progress();
      bar->SetFixedWidth(120);
      bar->SetFixedHeight(6);
      bar->SetMargin({0, 12, 0, 0});
      bar->SetHorizontal(true);
      bar->SetBorderRound(3);
      bar->SetMinValue(0);
      bar->SetMaxValue(100);
      bar->SetBkColor("color_border");
      bar->SetProgressColor("color_warning");
      // Wraps to stay within the bar's range of 0 to 100: row 146 shows 46.
      bar->SetValue(r % 100);
      row->Add(bar);
      row->Add(label(0, r % 3 ? "" : "Little free space left", "color_warning"));
      list->Add(row);
    }
    env.driver->RunPending();
  }
}
BENCHMARK(BM_BareHardwareRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace curavel::curavel_test

BENCHMARK_MAIN();
