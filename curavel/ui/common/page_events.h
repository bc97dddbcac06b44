// The main window's page events, one tab of a tab strip, and the factories
// of the five top pages.
#ifndef CURAVEL_UI_COMMON_PAGE_EVENTS_H_
#define CURAVEL_UI_COMMON_PAGE_EVENTS_H_

#include <functional>
#include <string>

#include "ui/box.h"
#include "ui/controls.h"

namespace curavel {

// wParam 1: add the current data to the user data; wParam 2: recover mode
// entered (lParam 1) or left (lParam 0).
inline constexpr int PageNotifyEvent = 54;
// A product handed over a diagnosis request.
inline constexpr int ProductRequestEvent = 55;

inline constexpr int kPageNotifyCollectUserData = 1;
inline constexpr int kPageNotifyRecoverState = 2;

struct TabItemInfo {
  std::string text_id;
  std::string sub_text;
  std::string icon;
  std::string name;
  bool recover_enabled = true;
  void* tag = nullptr;
  ui::Control* content = nullptr;
  std::function<ui::Box*()> creator;
  // The strip item's label that shows the tab's current value (sub-tabs).
  ui::Label* usage_label = nullptr;
};

// Factories of the top pages, in tab order. Each page installs its own at
// start; an empty one gives an empty tab page.
struct TopPageFactories {
  std::function<ui::Box*()> exception_diagnosis;
  std::function<ui::Box*()> hardware_information;
  std::function<ui::Box*()> network_diagnosis;
  std::function<ui::Box*()> tools;
  std::function<ui::Box*()> advanced_diagnostics;
  // True while the tools page's certificate file dialog is open.
  std::function<bool()> is_file_selection_dialog_open;
};
TopPageFactories& GetTopPageFactories();

ui::Box* CreateTabExceptionDiagnosisUI();
ui::Box* CreateHardwareInformationPage();
ui::Box* CreateNetworkDiagnosisPage();
ui::Box* CreateToolsPage();
ui::Box* CreateAdvancedDiagnosticsPage();
bool IsFileSelectionDialogOpen();

}  // namespace curavel

#endif  // CURAVEL_UI_COMMON_PAGE_EVENTS_H_
