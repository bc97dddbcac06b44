// The virtual-desktop card of the exception diagnosis page: one row saying
// whether the machine is a virtual one, and which.
#ifndef CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_VDI_CARD_H_
#define CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_VDI_CARD_H_

#include <string>

#include "plugins/system_info/public/records.h"
#include "ui/box.h"
#include "ui/types.h"

namespace curavel {

inline constexpr char kVdiCardLayout[] = "curavel/ui_exception_diagnosis/ui_vdi_diagnosis.xml";

class VdiCard : public ui::VBox {
 public:
  // A new card filled from its layout.
  static VdiCard* Create();

  VdiCard();
  ~VdiCard() override;
  std::string GetType() const override { return "VdiCard"; }
  void Init() override;

  // 0 collapses the card and gives the idle look, 1 the running look; other
  // states are set by the result.
  void SetState(int state);
  void ShowResult(const zel::sysinfo::VdiManufacturer& bios, bool is_vm);

  // Click handler of `btn_expand` and `btn_contract`; answers true.
  bool OnButtonClick(ui::EventArgs* args);

 private:
  void SetExpanded(bool expanded, bool buttons);

  ui::Control* icon_ = nullptr;
  ui::Control* content_ = nullptr;
  ui::Box* list_ = nullptr;
  ui::Control* expand_ = nullptr;
  ui::Control* contract_ = nullptr;
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_VDI_CARD_H_
