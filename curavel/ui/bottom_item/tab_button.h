// The bottom bar's buttons: a box-shaped button with an icon and a
// translated title that reacts to a click.
#ifndef CURAVEL_UI_BOTTOM_ITEM_TAB_BUTTON_H_
#define CURAVEL_UI_BOTTOM_ITEM_TAB_BUTTON_H_

#include <functional>
#include <string>

#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "plugins/task_server/public/start_process_param.h"
#include "ui/builder.h"
#include "ui/controls.h"

namespace curavel {

struct btn_ui_params {
  std::string title;
  std::string icon;
  std::string name;
  std::function<ui::Box*(const btn_ui_params&)> creator;
};

inline constexpr char kBottomItemLayout[] = "curavel/ui_bottom_item/ui_bottom_item.xml";

template <typename Self, typename Base>
class TabButton : public Base {
 public:
  explicit TabButton(const btn_ui_params& params) : title_(params.title), icon_(params.icon), name_(params.name) {
    this->SetName(name_);
  }

  // A new button of the class filled from the bottom item layout.
  static ui::Box* Create(const btn_ui_params& params) {
    auto* button = new Self(params);
    ui::WindowBuilder::Create(kBottomItemLayout, nullptr, button);
    return button;
  }

  const std::string& title() const { return title_; }
  const std::string& icon() const { return icon_; }
  const std::string& name() const { return name_; }

 protected:
  // Icon, title and click binding, after the class's own start.
  void InitCommon() {
    if (auto* icon = dynamic_cast<ui::Label*>(this->FindSubControl("item_icon"))) icon->SetBkImage(icon_);
    if (auto* title = dynamic_cast<ui::Label*>(this->FindSubControl("item_title"))) title->SetTextId(title_);
    this->AttachClick(ui::BindForSupportsWeakPtr(&Self::OnClick, static_cast<Self*>(this)));
  }

  // The click of a button with a dialog: counted and the dialog opened,
  // except while a recovered file is shown, when only a warning appears.
  bool OpenDialog(const char* layout, const std::function<ui::Box*()>& make_dialog) {
    UiServices* shell = GetUiServices();
    if (shell->IsRecoverMode()) {
      UINotify::GetInstance()->ShowToast(GetLanguageText("STRING_TOAST_RECOVER_NOTIFY_ALERT_TITLE"), kToastWarning,
                                         nullptr, 2000);
      return true;
    }
    shell->ReportNavigateClick(name_, name_);
    UINotify::GetInstance()->ShowMsgBox(layout, make_dialog());
    return true;
  }

  std::string title_;
  std::string icon_;
  std::string name_;
};

// The task proxy's start request.
using zel::plugin::task_proxy::StartProcessParam;
using zel::plugin::task_proxy::StartProcessParamToJson;

}  // namespace curavel

#endif  // CURAVEL_UI_BOTTOM_ITEM_TAB_BUTTON_H_
