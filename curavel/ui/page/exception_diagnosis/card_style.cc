/*
 * Changes the look of cards and lists through pointers to their named controls. Find collects the
 * pointers once, and the other methods act on them without keeping state: whether a section is
 * open lives in the visibility of its controls. A click arrives through the callback given to
 * BindButtons, and the sender then has to be handed to OnButtonClick. The pointers are not owned,
 * so a frame or list is usable only as long as its controls exist.
 */
#include "curavel/ui/page/exception_diagnosis/card_style.h"

#include "ui/builder.h"
#include "ui/controls.h"

namespace curavel {

void ApplyCardState(ui::Control* icon, ui::Control* content, CardState state) {
  // Comes before the check of `content`, so a card without content still gets its icon.
  SetStatusImage(icon, state);
  if (!content) return;
  switch (state) {
    // Idle and running share one background; the icon tells them apart.
    case CardState::kInit:
    case CardState::kRunning: content->SetBkColor("bg_diagnosis_result_init"); break;
    case CardState::kNormal: content->SetBkColor("bg_diagnosis_result_normal"); break;
    case CardState::kWarning: content->SetBkColor("bg_diagnosis_result_warning"); break;
  }
}

void AddMarkedRow(ui::Box* list, bool warning, const std::string& first, const std::string& second,
                  const char* second_color) {
  if (!list) return;
  auto* row = new ui::HBox();
  ui::WindowBuilder::Create(kMarkedRowLayout, nullptr, row);
  if (ui::Control* icon = row->FindSubControl("icon")) icon->SetBkImage(RowMarkIcon(warning));
  if (auto* label = dynamic_cast<ui::Label*>(row->FindSubControl("item_1"))) label->SetText(first);
  if (auto* label = dynamic_cast<ui::Label*>(row->FindSubControl("item_2"))) {
    label->SetText(second);
    label->SetTextColor(second_color);
  }
  list->Add(row);
}

CardFrame CardFrame::Find(ui::Control* box, const std::string& content_name) {
  // A nested list may hold buttons of the same names, so the frame's own must come earlier in the
  // tree.
  return {FindIn(box, "ico_title"), FindIn(box, content_name), FindIn(box, "btn_expand"),
          FindIn(box, "btn_contract")};
}

void CardFrame::BindButtons(const ui::EventCallback& click) const {
  for (ui::Control* button : {expand, contract}) {
    if (button) button->AttachClick(click);
  }
}

void CardFrame::SetState(CardState state) const {
  if (state != CardState::kInit && state != CardState::kRunning) return;
  // Only the idle state folds the frame; running keeps it open or closed as it was.
  if (state == CardState::kInit) SetExpanded(false, false);
  ApplyCardState(icon, content, state);
}

void CardFrame::ShowResult(CardState state) const {
  SetExpanded(true, true);
  ApplyCardState(icon, content, state);
}

// Shows at most one button: contract when expanded, expand when collapsed, none when `buttons` is
// false.
void CardFrame::SetExpanded(bool expanded, bool buttons) const {
  if (content) content->SetFadeVisible(expanded);
  if (contract) contract->SetFadeVisible(expanded && buttons);
  if (expand) expand->SetFadeVisible(!expanded && buttons);
}

void CardFrame::OnButtonClick(ui::Control* sender) const {
  // The null test matters: a missing button is null too, and a null sender would match it.
  if (sender && sender == expand) SetExpanded(true, true);
  else if (sender && sender == contract) SetExpanded(false, true);
}

CardList CardList::Find(ui::Control* parent, const std::string& name) {
  auto* box = dynamic_cast<ui::Box*>(FindIn(parent, name));
  // When the named box is missing, the later lookups in it give null as well, so the result is an
  // empty list whose methods do nothing.
  return {box, dynamic_cast<ui::Box*>(FindIn(box, "result_content_div_list")), FindIn(box, "btn_expand"),
          FindIn(box, "btn_contract")};
}

void CardList::BindButtons(const ui::EventCallback& click) const {
  for (ui::Control* button : {expand, contract}) {
    if (button) button->AttachClick(click);
  }
}

void CardList::SetShown(bool shown) const {
  if (list) list->SetFadeVisible(shown);
  if (contract) contract->SetFadeVisible(shown);
  if (expand) expand->SetFadeVisible(!shown);
}

void CardList::OnButtonClick(ui::Control* sender) const {
  if (sender && sender == expand) SetShown(true);
  else if (sender && sender == contract) SetShown(false);
}

ui::Control* FindIn(ui::Control* parent, const std::string& name) {
  // The cast gives null both for a null parent and for a control that is no box.
  auto* box = dynamic_cast<ui::Box*>(parent);
  return box ? box->FindSubControl(name) : nullptr;
}

}  // namespace curavel
