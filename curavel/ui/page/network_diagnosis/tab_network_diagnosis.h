// The third top tab: the network panels under one row of sub-page tabs. The
// page only places them and reports which sub page the user looks at.
#ifndef CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_TAB_NETWORK_DIAGNOSIS_H_
#define CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_TAB_NETWORK_DIAGNOSIS_H_

#include <string>

#include "curavel/ui/common/tab_page.h"

namespace curavel {

class TabNetworkDiagnosisUI : public TabPage {
 public:
  ~TabNetworkDiagnosisUI() override;
  std::string GetType() const override { return "TabNetworkDiagnosisUI"; }
  void Init() override;
  void OnSubPageShow(std::string name, bool shown, ui::Control* content) override;
  void OnSubPageClick(std::string name, ui::Control* content) override;
};

// Sets the page's top page factory.
void InstallNetworkDiagnosisPage();

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_TAB_NETWORK_DIAGNOSIS_H_
