// The dialog in which the user confirms which groups of third-party modules
// (normal and boost ones) are to be blocked. It blocks nothing itself.
#ifndef CURAVEL_UI_PAGE_BLOCK_MODULE_MSGBOX_BLOCK_H_
#define CURAVEL_UI_PAGE_BLOCK_MODULE_MSGBOX_BLOCK_H_

#include <functional>
#include <string>

#include "base/weak_ptr.h"
#include "curavel/ui/page/block_module/block_module_controller_base.h"
#include "ui/box.h"
#include "ui/controls.h"

namespace curavel {

inline constexpr char kBlockDialogLayout[] = "curavel/ui_block_module/msgbox_block.xml";

class MsgBoxBlock : public ui::Box {
 public:
  using ConfirmCallback = std::function<void(bool normal_chosen, bool boost_chosen)>;

  // Texts are shown as given; an empty group is hidden.
  MsgBoxBlock(std::string title, std::string normal_text, std::string boost_text, bool boost_checked,
              ConfirmCallback on_confirm);
  ~MsgBoxBlock() override;
  std::string GetType() const override { return "MsgBoxBlock"; }
  void Init() override;

  // Cancel closes without a call; confirm calls back with the chosen groups,
  // then closes. Both answer true.
  bool OnCancelClick(ui::EventArgs* args);
  bool OnConfirmClick(ui::EventArgs* args);

 private:
  void Close();

  bool boost_checked_;
  std::string title_;
  std::string normal_text_;
  std::string boost_text_;
  base::WeakPtr<ui::PlaceHolder> parent_;
  ui::CheckBox* normal_check_ = nullptr;
  ui::CheckBox* boost_check_ = nullptr;
  ConfirmCallback on_confirm_;
};

// The block dialog factory of the module-blocking controller: shows the
// request's dialog in the main window's dialog layer.
bool ShowBlockDialog(BlockDialogRequest request);

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_BLOCK_MODULE_MSGBOX_BLOCK_H_
