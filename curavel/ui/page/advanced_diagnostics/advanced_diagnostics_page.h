// The fifth top tab: five list tabs under one row of sub-page tabs. Each list
// is fetched the first time its sub page is shown.
#ifndef CURAVEL_UI_PAGE_ADVANCED_DIAGNOSTICS_ADVANCED_DIAGNOSTICS_PAGE_H_
#define CURAVEL_UI_PAGE_ADVANCED_DIAGNOSTICS_ADVANCED_DIAGNOSTICS_PAGE_H_

#include <string>

#include "curavel/ui/common/tab_page.h"

namespace curavel {

class AdvancedDiagnosticsPage : public TabPage {
 public:
  ~AdvancedDiagnosticsPage() override;
  std::string GetType() const override { return "AdvancedDiagnosticsPage"; }
  void Init() override;
  void OnSubPageShow(std::string name, bool shown, ui::Control* content) override;
};

// Sets the page's top page factory.
void InstallAdvancedDiagnosticsPage();

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_ADVANCED_DIAGNOSTICS_ADVANCED_DIAGNOSTICS_PAGE_H_
