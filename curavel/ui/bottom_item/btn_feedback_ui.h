// The bottom bar's feedback button: opens the current brand's feedback
// address through the task proxy.
#ifndef CURAVEL_UI_BOTTOM_ITEM_BTN_FEEDBACK_UI_H_
#define CURAVEL_UI_BOTTOM_ITEM_BTN_FEEDBACK_UI_H_

#include <memory>

#include "curavel/ui/bottom_item/tab_button.h"
#include "src/engine/engine.h"

namespace curavel {

class BtnFeedbackUI : public TabButton<BtnFeedbackUI, ui::ButtonTemplate<ui::Box>> {
 public:
  using TabButton::TabButton;
  ~BtnFeedbackUI() override;
  void Init() override;
  bool OnClick(ui::EventArgs* args);

 private:
  std::shared_ptr<zel::Object> task_proxy_;
};

}  // namespace curavel

#endif  // CURAVEL_UI_BOTTOM_ITEM_BTN_FEEDBACK_UI_H_
