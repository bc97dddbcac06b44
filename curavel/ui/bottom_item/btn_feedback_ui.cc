/*
 * Init asks the engine for the task proxy and keeps it, and a click reports itself before handing
 * the feedback address to that proxy.
 */
#include "curavel/ui/bottom_item/btn_feedback_ui.h"

#include "curavel/ui/common/shell_open.h"
#include "curavel/ui/common/ui_services.h"

namespace curavel {

BtnFeedbackUI::~BtnFeedbackUI() { task_proxy_.reset(); }

void BtnFeedbackUI::Init() {
  if (std::shared_ptr<zel::Engine> engine = GetUiServices()->GetEngine()) {
    base::WeakPtr<BtnFeedbackUI> weak = base::AsWeakPtr(this);
    engine->GetGlobalObject("task_proxy", [weak](std::shared_ptr<zel::Object> object) {
      if (weak) weak->task_proxy_ = std::move(object);
    });
  }
  InitCommon();
}

bool BtnFeedbackUI::OnClick(ui::EventArgs*) {
  GetUiServices()->ReportNavigateClick(name_, "");
  // Without an engine, or before the proxy has arrived, a click is reported but opens nothing.
  if (!task_proxy_) return true;
  OpenFeedbackAddress(task_proxy_, GetUiServices()->GetCurrentBrandInfo().feedback);
  return true;
}

}  // namespace curavel
