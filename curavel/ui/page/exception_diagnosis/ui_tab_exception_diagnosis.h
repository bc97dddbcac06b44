// The first top tab: one button starts, cancels or restarts the diagnosis,
// a title and icon show how it goes, the result cards show what each part
// found, two buttons rate it and one sends it to a launching product. The
// controller decides everything; the page shows it.
#ifndef CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_UI_TAB_EXCEPTION_DIAGNOSIS_H_
#define CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_UI_TAB_EXCEPTION_DIAGNOSIS_H_

#include <memory>
#include <string>

#include "curavel/ui/common/tab_page.h"
#include "curavel/ui/page/exception_diagnosis/diagnosis_cards.h"
#include "curavel/ui/page/exception_diagnosis/third_party_card.h"
#include "curavel/ui/page/exception_diagnosis/vdi_card.h"
#include "curavel/ui/page/exception_diagnosis/exception_diagnosis_controller.h"

namespace curavel {

class TabExceptionDiagnosisUI : public TabContent<TabExceptionDiagnosisUI, ui::ScrollableBox, ui::VLayout>,
                                public ExceptionDiagnosisView {
 public:
  TabExceptionDiagnosisUI();
  ~TabExceptionDiagnosisUI() override;
  std::string GetType() const override { return "TabExceptionDiagnosisUI"; }
  void Init() override;
  void HandleMessageTemplate(ui::EventArgs& msg) override;

  // ExceptionDiagnosisView.
  void SetDiagnosisStatus(int32_t status) override;
  bool IsDiagnosisActive() override { return status_ != kAnalyzeIdle; }
  void OnBrandChanged(const zel::plugin::brand_info::BasicBrandInfo& brand) override;
  void ShowSecuritySoftwareResult(const zel::sysinfo::ThirdSoftwareInfo& info, bool has_firewall) override;
  void ShowBlockModulesResult(const zel::plugin::module_block::BlockModuleLists& lists) override;
  void ShowVdiResult(const zel::sysinfo::VdiManufacturer& bios, bool is_vm) override;
  void ShowHardwareResult(const zel::sysinfo::SystemUsage& average, const HardwareThreshold& threshold,
                          const HardwareWarningFlags& flags) override;
  void ShowNetworkResult(const NetDiagnosisCardData& data) override;
  void ShowSystemEnvironmentResult(const std::vector<SysEnvItemInfo>& rows) override;

  int32_t GetTotalWarnings() const { return controller_ ? controller_->GetTotalWarnings() : 0; }
  int32_t status() const { return status_; }
  ExceptionDiagnosisController* controller() const { return controller_.get(); }
  UIHardwareDiagnosis* hardware_card() const { return hardware_card_; }
  UINetDiagnosis* net_card() const { return net_card_; }
  UISystemEnvironmentDiagnosis* system_environment_card() const { return sys_env_card_; }

 private:
  bool OnBtnAnalyze(ui::EventArgs*);
  bool OnBtnSendResult(ui::EventArgs*);
  bool OnBtnGreat(ui::EventArgs*);
  bool OnBtnLousy(ui::EventArgs*);
  void OnSendResultReply(int code);
  void SetGreatUsable(bool usable);
  void SetCardsState(CardState state);
  std::string DisplayName() const;

  ui::Button* btn_analyze_ = nullptr;
  ui::Button* btn_send_result_ = nullptr;
  ui::Control* btn_great_ico_ = nullptr;
  ui::ButtonBox* btn_great_ = nullptr;
  ui::ButtonBox* btn_lousy_ = nullptr;
  ui::Label* text_title_ = nullptr;
  ui::Label* ico_title_ = nullptr;
  ui::Box* analyze_list_ = nullptr;
  UISystemEnvironmentDiagnosis* sys_env_card_ = nullptr;
  UINetDiagnosis* net_card_ = nullptr;
  UIHardwareDiagnosis* hardware_card_ = nullptr;
  ThirdPartyCard* third_card_ = nullptr;
  VdiCard* vdi_card_ = nullptr;
  int32_t status_ = kAnalyzeIdle;
  std::shared_ptr<ExceptionDiagnosisController> controller_;
};

// The page as the main window's tab table creates it.
ui::ScrollableBox* CreateTabExceptionDiagnosisPage();

// Sets the page's top page factory.
void InstallExceptionDiagnosisPage();

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_UI_TAB_EXCEPTION_DIAGNOSIS_H_
