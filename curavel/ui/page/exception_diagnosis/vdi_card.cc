#include "curavel/ui/page/exception_diagnosis/vdi_card.h"

#include <utility>

#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/page/exception_diagnosis/card_style.h"
#include "curavel/ui/page/exception_diagnosis/third_party_card.h"
#include "ui/builder.h"
#include "ui/controls.h"

namespace curavel {

namespace {

// The card's row: the row mark of the flag, its second text always in the
// warning colour.
class VDIItem : public ui::HBox {
 public:
  VDIItem(bool warning, std::string first, std::string second)
      : warning_(warning), first_(std::move(first)), second_(std::move(second)) {}
  std::string GetType() const override { return "VDIItem"; }
  void Init() override {
    if (auto* icon = FindSubControl("icon")) icon->SetBkImage(RowMarkIcon(warning_));
    if (auto* label = dynamic_cast<ui::Label*>(FindSubControl("item_1"))) label->SetText(first_);
    if (auto* label = dynamic_cast<ui::Label*>(FindSubControl("item_2"))) {
      label->SetText(second_);
      label->SetTextColor(kRowColorWarning);
    }
  }

 private:
  bool warning_;
  std::string first_;
  std::string second_;
};

}  // namespace

VdiCard* VdiCard::Create() {
  auto* card = new VdiCard();
  ui::WindowBuilder::Create(kVdiCardLayout, nullptr, card);
  return card;
}

VdiCard::VdiCard() = default;
VdiCard::~VdiCard() = default;

void VdiCard::Init() {
  icon_ = FindSubControl("ico_title");
  content_ = FindSubControl("content_div");
  list_ = dynamic_cast<ui::Box*>(FindSubControl("result_content_div_list"));
  expand_ = FindSubControl("btn_expand");
  contract_ = FindSubControl("btn_contract");
  for (ui::Control* button : {expand_, contract_}) {
    if (button) button->AttachClick(ui::BindForSupportsWeakPtr(&VdiCard::OnButtonClick, this));
  }
}

void VdiCard::SetExpanded(bool expanded, bool buttons) {
  SetSectionExpanded(content_, expand_, contract_, expanded, buttons);
}

void VdiCard::SetState(int state) {
  if (state != 0 && state != 1) return;
  if (state == 0) SetExpanded(false, false);
  ApplyCardState(icon_, content_, state);
}

void VdiCard::ShowResult(const zel::sysinfo::VdiManufacturer& bios, bool is_vm) {
  if (list_) {
    list_->RemoveAll();
    auto* row = is_vm ? new VDIItem(true, bios.manufacturer, bios.product_name)
                      : new VDIItem(false, GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_THIRD_TITLE_NULL"), "");
    ui::WindowBuilder::Create(kSoftRowLayout, nullptr, row);
    list_->Add(row);
  }
  SetExpanded(true, true);
  ApplyCardState(icon_, content_, is_vm ? 3 : 2);
}

bool VdiCard::OnButtonClick(ui::EventArgs* args) {
  ui::Control* sender = args ? args->pSender : nullptr;
  if (sender && sender == expand_) SetExpanded(true, true);
  else if (sender && sender == contract_) SetExpanded(false, true);
  return true;
}

}  // namespace curavel
