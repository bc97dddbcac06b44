// The virtual-desktop card of the exception diagnosis page: one row saying
// whether the machine is a virtual one, and which.
#ifndef CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_VDI_CARD_H_
#define CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_VDI_CARD_H_

#include <string>

#include "curavel/ui/page/exception_diagnosis/diagnosis_cards.h"
#include "plugins/system_info/public/records.h"
#include "ui/box.h"

namespace curavel {

inline constexpr char kVdiCardLayout[] = "curavel/ui_exception_diagnosis/ui_vdi_diagnosis.xml";

class VdiCard : public DiagnosisCardBase {
 public:
  // A new card filled from its layout.
  static VdiCard* Create();

  VdiCard();
  ~VdiCard() override;
  std::string GetType() const override { return "VdiCard"; }
  void Init() override;

  void ShowResult(const zel::sysinfo::VdiManufacturer& bios, bool is_vm);

 private:
  ui::Box* list_ = nullptr;
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_VDI_CARD_H_
