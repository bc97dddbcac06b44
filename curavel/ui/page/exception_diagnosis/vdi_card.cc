/*
 * Shows the outcome of the virtual-machine check as one row. Create builds the layout into a new
 * card, Init finds the row list, and each ShowResult replaces the row and then the result state.
 * No row appears until Init has found the list.
 */
#include "curavel/ui/page/exception_diagnosis/vdi_card.h"

#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/page/exception_diagnosis/card_style.h"
#include "ui/builder.h"
#include "ui/controls.h"

namespace curavel {

VdiCard* VdiCard::Create() {
  auto* card = new VdiCard();
  ui::WindowBuilder::Create(kVdiCardLayout, nullptr, card);
  return card;
}

VdiCard::VdiCard() = default;
VdiCard::~VdiCard() = default;

void VdiCard::Init() {
  InitCard("content_div");
  list_ = dynamic_cast<ui::Box*>(FindSubControl("result_content_div_list"));
}

void VdiCard::ShowResult(const zel::sysinfo::VdiManufacturer& bios, bool is_vm) {
  if (list_) {
    list_->RemoveAll();
    // The second text is always in the warning colour.
    if (is_vm) {
      AddMarkedRow(list_, true, bios.manufacturer, bios.product_name, kRowColorWarning);
    } else {
      AddMarkedRow(list_, false, GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_THIRD_TITLE_NULL"), "",
                   kRowColorWarning);
    }
  }
  // This is set even when the list was not found, so the state still follows is_vm.
  ShowResultState(ResultState(is_vm));
}

}  // namespace curavel
