/*
 * Builds the diagnostics page from five list tabs and tells a tab when its sub page is shown or
 * hidden. Init registers each tab under a name, and OnSubPageShow picks the tab type by that same
 * name, so the names in both places must stay equal. The install function puts a factory in the
 * shared top page table, and the page object comes into being when that factory is called.
 */
#include "curavel/ui/page/advanced_diagnostics/advanced_diagnostics_page.h"

#include "curavel/ui/common/page_events.h"
#include "curavel/ui/page/advanced_diagnostics/list_tabs.h"

namespace curavel {

namespace {

template <typename Tab>
bool ForwardIf(const std::string& name, const char* expected, bool shown, ui::Control* content) {
  if (name != expected) return false;
  // A matching name with content of another type still returns true, so the caller stops searching
  // and no tab is told.
  if (auto* tab = dynamic_cast<Tab*>(content)) tab->OnVisibleChanged(shown);
  return true;
}

}  // namespace

AdvancedDiagnosticsPage::~AdvancedDiagnosticsPage() = default;

void AdvancedDiagnosticsPage::Init() {
  AddSubPage("installed_software_tab", "STRING_PAGE_ADVANCED_DIAGNOSTICS_INSTALLED_SOFTWARE", "",
             new InstalledSoftwareListTab());
  AddSubPage("installed_update_tab", "STRING_PAGE_ADVANCED_DIAGNOSTICS_INSTALLED_UPDATE", "",
             new InstalledUpdateListTab());
  AddSubPage("blue_screen_list_tab", "STRING_PAGE_ADVANCED_DIAGNOSTICS_BLUE_SCREEN", "", new BlueScreenListTab());
  AddSubPage("recently_run_list_tab", "STRING_PAGE_ADVANCED_DIAGNOSTICS_RECENTLY_RUN", "", new RecentlyRunListTab());
  AddSubPage("recently_crash_list_tab", "STRING_PAGE_ADVANCED_DIAGNOSTICS_RECENTLY_CRASH", "",
             new RecentlyCrashListTab());
  TabPage::Init();
}

void AdvancedDiagnosticsPage::OnSubPageShow(std::string name, bool shown, ui::Control* content) {
  // The chain stops at the first matching name; an unknown name passes all five without effect.
  ForwardIf<InstalledSoftwareListTab>(name, "installed_software_tab", shown, content) ||
      ForwardIf<InstalledUpdateListTab>(name, "installed_update_tab", shown, content) ||
      ForwardIf<BlueScreenListTab>(name, "blue_screen_list_tab", shown, content) ||
      ForwardIf<RecentlyRunListTab>(name, "recently_run_list_tab", shown, content) ||
      ForwardIf<RecentlyCrashListTab>(name, "recently_crash_list_tab", shown, content);
}

void InstallAdvancedDiagnosticsPage() {
  GetTopPageFactories().advanced_diagnostics = [] { return new AdvancedDiagnosticsPage(); };
}

}  // namespace curavel
