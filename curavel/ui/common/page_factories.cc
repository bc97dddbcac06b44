/*
 * Creates the top pages through factories installed elsewhere, so callers need not know the page
 * classes.
 */
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/tab_page.h"

namespace curavel {

namespace {

// An empty std::function would throw when called, hence the test.
ui::Box* Make(const std::function<ui::Box*()>& factory) { return factory ? factory() : new TabPage(); }

}  // namespace

TopPageFactories& GetTopPageFactories() {
  // Built on first use, so factories can be installed during static initialization in any order.
  static TopPageFactories factories;
  return factories;
}

ui::Box* CreateTabExceptionDiagnosisUI() { return Make(GetTopPageFactories().exception_diagnosis); }
ui::Box* CreateHardwareInformationPage() { return Make(GetTopPageFactories().hardware_information); }
ui::Box* CreateNetworkDiagnosisPage() { return Make(GetTopPageFactories().network_diagnosis); }
ui::Box* CreateToolsPage() { return Make(GetTopPageFactories().tools); }
ui::Box* CreateAdvancedDiagnosticsPage() { return Make(GetTopPageFactories().advanced_diagnostics); }

bool IsFileSelectionDialogOpen() {
  const auto& check = GetTopPageFactories().is_file_selection_dialog_open;
  // An unset check counts as no dialog open.
  return check && check();
}

}  // namespace curavel
