// For the page's tests, benchmarks and road tests: the main window with only
// the network page installed, opened on its tab, and its sub pages shown as
// the user's clicks show them.
#ifndef CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_TEST_NETWORK_PAGE_FIXTURE_H_
#define CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_TEST_NETWORK_PAGE_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "curavel/ui/page/network_diagnosis/tab_network_diagnosis.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "ui/box.h"
#include "ui/controls.h"
#include "ui/test_driver.h"

namespace curavel::curavel_test {

constexpr int kNetworkTab = 2;

// The first control of kind T in the tree, depth first.
template <typename T>
T* FindControl(ui::Control* control) {
  if (auto* found = dynamic_cast<T*>(control)) return found;
  if (auto* box = control ? control->AsBox() : nullptr) {
    for (ui::Control* child : box->items()) {
      if (auto* found = FindControl<T>(child)) return found;
    }
  }
  return nullptr;
}

// The text of the label `cell` in row `row` of `list`, or "<missing>".
inline std::string CellText(ui::ListBox* list, size_t row, const char* cell) {
  auto* box = dynamic_cast<ui::Box*>(list->GetItemAt(row));
  auto* label = box ? dynamic_cast<ui::Label*>(box->FindSubControl(cell)) : nullptr;
  return label ? label->GetText() : "<missing>";
}

// The texts of the label `cell` in every row of `list`.
inline std::vector<std::string> ListColumn(ui::ListBox* list, const char* cell) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list->GetCount(); ++i) out.push_back(CellText(list, i, cell));
  return out;
}

// The value of the last user-data item `key` the panels handed to the fake
// tools object, parsed; null when none was handed over.
inline nlohmann::json SavedUserData(FakeObject& tools, const std::string& key) {
  auto calls = tools.Calls("action.add.userdata");
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    nlohmann::json item = base::ParseJsonText((*it)->payload);
    if (item["key"] == key) return base::ParseJsonText(item["json_value"].get<std::string>());
  }
  return nlohmann::json();
}

// The fake tools object's "event.parse.userdata" for an opened file that
// holds `file`.
inline void OpenUserDataFile(FakeObject& tools, const nlohmann::json& file) {
  tools.Fire("event.parse.userdata", base::WriteJsonText(nlohmann::json{
                                         {"file_path", "/tmp/u.json"}, {"json_value", base::WriteJsonText(file)}}));
}

// Installs the network page as the only top page, opens the main window and
// clicks the network tab. Answers the page, or null when a step fails; the
// window is the test's to close.
inline TabNetworkDiagnosisUI* OpenNetworkPage(CuravelMainUI*& window, std::unique_ptr<ui::TestDriver>& driver) {
  GetTopPageFactories() = {};
  InstallNetworkDiagnosisPage();
  window = new CuravelMainUI();
  if (!window->CreateMainWindow()) return nullptr;
  window->ShowWindow();
  driver = std::make_unique<ui::TestDriver>(window);
  if (!driver->ClickItem("main_tab", kNetworkTab)) return nullptr;
  return FindControl<TabNetworkDiagnosisUI>(window->GetRoot());
}

// Clicks sub tab `index` and runs what the click queued. Answers the sub
// page's content, or null when the click did not land.
inline ui::Control* ShowNetworkSubPage(ui::TestDriver& driver, TabNetworkDiagnosisUI* page, int index) {
  if (!driver.Click(page->tab_list()->GetItemAt(index))) return nullptr;
  driver.RunPending();
  return page->sub_pages()[index].content;
}

}  // namespace curavel::curavel_test

#endif  // CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_TEST_NETWORK_PAGE_FIXTURE_H_
