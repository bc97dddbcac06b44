#include "curavel/ui/bottom_item/btn_feedback_ui.h"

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
  if (!task_proxy_) return true;
  StartProcessParam param;
  param.is_shell = true;
  param.is_show = true;
  param.operation = "open";
  param.file_path = GetUiServices()->GetCurrentBrandInfo().feedback;
  task_proxy_->Invoke("action.start_process", StartProcessParamToJson(param), nullptr);
  return true;
}

}  // namespace curavel
