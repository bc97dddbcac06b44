// The hardware, network and system-environment cards of the diagnosis page:
// collapsible panels with a status icon and rows. They only display what
// the controller judged.
#ifndef CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_DIAGNOSIS_CARDS_H_
#define CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_DIAGNOSIS_CARDS_H_

#include <string>
#include <vector>

#include "curavel/ui/page/exception_diagnosis/card_style.h"
#include "curavel/ui/page/exception_diagnosis/diagnosis_records.h"
#include "curavel/ui/page/exception_diagnosis/diagnosis_steps.h"
#include "ui/box.h"
#include "ui/controls.h"

namespace curavel {

// The driver text of a network device problem code.
std::string NetworkDriverStateText(int32_t state);

// What the single-frame cards share: the title icon by state, the content
// box and the expand and collapse buttons (a `CardFrame`).
class DiagnosisCardBase : public ui::VBox {
 public:
  ~DiagnosisCardBase() override;
  // kInit collapses the card and hides both buttons, then shows the idle
  // look; kRunning shows the running look; the results set the others.
  void SetState(CardState state) { frame_.SetState(state); }
  void SetExpanded(bool expanded, bool buttons) { frame_.SetExpanded(expanded, buttons); }

 protected:
  // Finds `ico_title`, the content box and the card's first `btn_expand`
  // and `btn_contract`, and binds the buttons.
  void InitCard(const char* content_name);
  // A result: the card expanded with the look of `state`.
  void ShowResultState(CardState state) { frame_.ShowResult(state); }
  ui::Box* content() const { return dynamic_cast<ui::Box*>(frame_.content); }

 private:
  bool OnToggle(ui::EventArgs* args);

  CardFrame frame_;
};

class UIHardwareDiagnosis : public DiagnosisCardBase {
 public:
  ~UIHardwareDiagnosis() override;
  std::string GetType() const override { return "UIHardwareDiagnosis"; }
  void Init() override;
  void ShowResult(const zel::sysinfo::SystemUsage& usage, const HardwareThreshold& threshold,
                  const HardwareWarningFlags& flags);

 private:
  static constexpr float kProgressThreshold = 80.0f;
  ui::Box* list_ = nullptr;
};
UIHardwareDiagnosis* CreateHardwareDiagnosisCard();

class UINetDiagnosis : public DiagnosisCardBase {
 public:
  ~UINetDiagnosis() override;
  std::string GetType() const override { return "UINetDiagnosis"; }
  void Init() override;
  void ShowResult(const NetDiagnosisCardData& data);

 private:
  struct Row {
    bool warning = false;
    std::string key;
    std::string value;
  };
  bool OnSectionToggle(ui::EventArgs* args);
  CardList FindSection(const char* name);
  static void FillRows(const CardList& section, const std::vector<Row>& rows);

  CardList hardware_;
  CardList netconfig_;
  CardList connect_;
};
UINetDiagnosis* CreateNetDiagnosisCard();

class UISystemEnvironmentDiagnosis : public DiagnosisCardBase {
 public:
  ~UISystemEnvironmentDiagnosis() override;
  std::string GetType() const override { return "UISystemEnvironmentDiagnosis"; }
  void Init() override;
  void ShowResult(const std::vector<SysEnvItemInfo>& rows);

 private:
  ui::Box* list_ = nullptr;
};
UISystemEnvironmentDiagnosis* CreateSystemEnvironmentDiagnosisCard();

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_DIAGNOSIS_CARDS_H_
