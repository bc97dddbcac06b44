/*
 * Builds a tabbed page of three network panels and reports the showing, hiding and clicking of its
 * sub pages to the UI services. Init adds the panels first and then runs the base class's Init.
 * The two handlers pass the sub page's name on as it is, and drop the report when there are no
 * services.
 */
#include "curavel/ui/page/network_diagnosis/tab_network_diagnosis.h"

#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/page/network_diagnosis/custom_url_detect.h"
#include "curavel/ui/page/network_diagnosis/ip_layer_detect.h"
#include "curavel/ui/page/network_diagnosis/network_environment_detect.h"

namespace curavel {

TabNetworkDiagnosisUI::~TabNetworkDiagnosisUI() = default;

void TabNetworkDiagnosisUI::Init() {
  AddSubPage("network_diagnosis_basic", "STRING_TAB_NETWORK_DIAGNOSIS_BASIC_NETWORK_ENVIRONMENT", "",
             CreateNetworkEnvironmentDetect());
  AddSubPage("network_diagnosis_connectivity", "STRING_TAB_NETWORK_DIAGNOSIS_LINK_CONNECTIVITY_DETECTION", "",
             CreateIpLayerDetect());
  AddSubPage("network_diagnosis_custom_domain", "STRING_TAB_NETWORK_DIAGNOSIS_CUSTOM_DOMAIN_DETECT", "",
             CreateCustomUrlDetect());
  TabPage::Init();
}

void TabNetworkDiagnosisUI::OnSubPageShow(std::string name, bool shown, ui::Control*) {
  UiServices* services = GetUiServices();
  if (!services) return;
  if (shown) services->ReportPopupView(name);
  else services->ReportPopupDestroy(name);
}

void TabNetworkDiagnosisUI::OnSubPageClick(std::string name, ui::Control*) {
  if (UiServices* services = GetUiServices()) services->ReportNavigateClick(name, name);
}

void InstallNetworkDiagnosisPage() {
  // Each call makes a new page and returns a bare pointer; installing again just replaces the
  // factory.
  GetTopPageFactories().network_diagnosis = [] { return new TabNetworkDiagnosisUI(); };
}

}  // namespace curavel
