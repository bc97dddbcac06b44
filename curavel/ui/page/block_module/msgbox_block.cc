/*
 * Implements the dialog that asks which of two module groups to block. ShowBlockDialog moves a
 * request into a MsgBoxBlock and hands it to the notifier; Init then fills the controls and
 * connects the buttons. Confirming passes the state of both check boxes to the callback and closes
 * the dialog, while cancelling just closes it. Closing means removal from the parent remembered in
 * Init.
 */
#include "curavel/ui/page/block_module/msgbox_block.h"

#include <utility>

#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/ui_text.h"

namespace curavel {

MsgBoxBlock::MsgBoxBlock(std::string title, std::string normal_text, std::string boost_text, bool boost_checked,
                         ConfirmCallback on_confirm)
    : ui::Box(new ui::Layout()),
      boost_checked_(boost_checked),
      title_(std::move(title)),
      normal_text_(std::move(normal_text)),
      boost_text_(std::move(boost_text)),
      on_confirm_(std::move(on_confirm)) {
  SetAutoDestroyChild(true);
  SetDelayedDestroy(true);
}

MsgBoxBlock::~MsgBoxBlock() = default;

void MsgBoxBlock::Init() {
  // The dialog's mask takes the pointer, so the window behind it cannot be used.
  AttachClick([](ui::EventArgs*) { return true; });
  // Close relies on this pointer, so Init has to run once the dialog has a parent; otherwise Close
  // does nothing.
  if (GetParent()) parent_ = GetParent()->GetWeakPtr();
  if (auto* title = dynamic_cast<ui::Label*>(FindSubControl("msg_title"))) title->SetText(title_);

  if (auto* div = dynamic_cast<ui::Box*>(FindSubControl("detect_normal_div"))) {
    if (normal_text_.empty()) {
      div->SetVisible(false);
    } else {
      if (auto* dlls = dynamic_cast<ui::Label*>(FindSubControl("detect_normal_dlls"))) dlls->SetText(normal_text_);
      // Both groups call their box "checkbox", so the search starts at the group's own container.
      // A hidden group never gets its pointer assigned here.
      normal_check_ = dynamic_cast<ui::CheckBox*>(div->FindSubControl("checkbox"));
      if (normal_check_) normal_check_->Selected(true, false);
    }
  }
  if (auto* div = dynamic_cast<ui::Box*>(FindSubControl("detect_boost_div"))) {
    if (boost_text_.empty()) {
      div->SetVisible(false);
    } else {
      if (auto* dlls = dynamic_cast<ui::Label*>(FindSubControl("detect_boost_dlls"))) dlls->SetText(boost_text_);
      if (auto* tips = dynamic_cast<ui::Label*>(FindSubControl("detect_boost_tips"))) {
        tips->SetText("(" + GetLanguageText("STRING_TAB_BLOCK_MODULE_TEXT_DETECT_BOOST_TIPS") + ")");
      }
      boost_check_ = dynamic_cast<ui::CheckBox*>(div->FindSubControl("checkbox"));
      if (boost_check_) boost_check_->Selected(boost_checked_, false);
    }
  }
  if (auto* button = FindSubControl("btn_left_text")) {
    button->AttachClick(ui::BindForSupportsWeakPtr(&MsgBoxBlock::OnCancelClick, this));
  }
  if (auto* button = FindSubControl("btn_right_text")) {
    button->AttachClick(ui::BindForSupportsWeakPtr(&MsgBoxBlock::OnConfirmClick, this));
  }
}

bool MsgBoxBlock::OnCancelClick(ui::EventArgs*) {
  Close();
  return true;
}

bool MsgBoxBlock::OnConfirmClick(ui::EventArgs*) {
  // Taken out first, so that it runs at most once.
  ConfirmCallback on_confirm = std::move(on_confirm_);
  // A moved-from std::function has an unspecified value, so it is cleared explicitly.
  on_confirm_ = nullptr;
  if (on_confirm) {
    // Called before Close, while the check boxes still exist. Both values may be false, and the
    // callback has to handle that.
    on_confirm(normal_check_ && normal_check_->IsSelected(), boost_check_ && boost_check_->IsSelected());
  }
  Close();
  return true;
}

// Callers touch no members after this, as the parent may be done with the dialog.
void MsgBoxBlock::Close() {
  if (auto* parent = dynamic_cast<ui::Box*>(static_cast<ui::Control*>(parent_.get()))) parent->Remove(this);
}

bool ShowBlockDialog(BlockDialogRequest request) {
  return UINotify::GetInstance()->ShowMsgBox(
      kBlockDialogLayout, new MsgBoxBlock(std::move(request.title), std::move(request.normal_text),
                                          std::move(request.boost_text), request.boost_checked,
                                          std::move(request.on_confirm)));
}

}  // namespace curavel
