#include "curavel/ui/bottom_item/btn_feedback_ui.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "curavel/ui/common/ui_services.h"

namespace curavel {

std::string StartProcessParamToJson(const StartProcessParam& param) {
  nlohmann::json json = {{"is_shell", param.is_shell},   {"is_show", param.is_show},
                         {"args", param.args},           {"operation", param.operation},
                         {"file_path", param.file_path}, {"work_path", param.work_path}};
  return base::WriteJsonText(json);
}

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
