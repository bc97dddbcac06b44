// For the page's benchmarks on the headless kit: the network page with fake
// detector and tools objects, one sub page shown, and its "detect_list".
#ifndef CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_BENCH_BENCH_PAGE_H_
#define CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_BENCH_BENCH_PAGE_H_

#include <memory>

#include "curavel/ui/page/network_diagnosis/tab_network_diagnosis.h"
#include "curavel/ui/page/network_diagnosis/test/network_page_fixture.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "ui/controls.h"
#include "ui/test_driver.h"

namespace curavel::curavel_test {

class BenchPage : public UiTest {
 public:
  // Shows sub page `index`.
  explicit BenchPage(int index) {
    SetUp();
    shell.engine->Add("tools_kit");
    detector = shell.engine->Add("global.vespin_detector");
    page = OpenNetworkPage(window, driver);
    panel = dynamic_cast<ui::Box*>(ShowNetworkSubPage(*driver, page, index));
    list = dynamic_cast<ui::ListBox*>(panel->FindSubControl("detect_list"));
  }
  ~BenchPage() override { TearDown(); }
  void TestBody() override {}

  std::shared_ptr<FakeObject> detector;
  CuravelMainUI* window = nullptr;
  TabNetworkDiagnosisUI* page = nullptr;
  ui::Box* panel = nullptr;
  ui::ListBox* list = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

}  // namespace curavel::curavel_test

#endif  // CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_BENCH_BENCH_PAGE_H_
