#include "curavel/ui/page/exception_diagnosis/card_style.h"

namespace curavel {

void ApplyCardState(ui::Control* icon, ui::Control* content, int state) {
  static constexpr const char* kIcons[] = {kCardIconInit, kCardIconRunning, kCardIconNormal, kCardIconWarning};
  static constexpr const char* kColors[] = {"bg_diagnosis_result_init", "bg_diagnosis_result_init",
                                            "bg_diagnosis_result_normal", "bg_diagnosis_result_warning"};
  if (state < 0 || state > 3) return;
  if (icon) icon->SetBkImage(kIcons[state]);
  if (content) content->SetBkColor(kColors[state]);
}

void SetSectionExpanded(ui::Control* content, ui::Control* expand, ui::Control* contract, bool expanded,
                        bool buttons) {
  if (content) content->SetFadeVisible(expanded);
  if (contract) contract->SetFadeVisible(expanded && buttons);
  if (expand) expand->SetFadeVisible(!expanded && buttons);
}

void SetListShown(ui::Control* list, ui::Control* expand, ui::Control* contract, bool shown) {
  if (list) list->SetFadeVisible(shown);
  if (contract) contract->SetFadeVisible(shown);
  if (expand) expand->SetFadeVisible(!shown);
}

ui::Control* FindIn(ui::Control* parent, const std::string& name) {
  auto* box = dynamic_cast<ui::Box*>(parent);
  return box ? box->FindSubControl(name) : nullptr;
}

}  // namespace curavel
