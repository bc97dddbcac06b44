#include "curavel/ui/page/network_diagnosis/panel_support.h"

#include "base/json_text.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "ui/controls.h"

namespace curavel::network_panel {

ui::Label* RowLabel(ui::Box* row, const char* name) { return dynamic_cast<ui::Label*>(row->FindSubControl(name)); }

void SetDataCell(ui::Box* row, const char* name, const std::string& text) {
  if (ui::Label* cell = RowLabel(row, name)) {
    cell->SetText(text);
    cell->SetToolTipText(text);
  }
}

void SetPlainCell(ui::Box* row, const char* name, const std::string& text) {
  if (ui::Label* cell = RowLabel(row, name)) cell->SetText(text);
}

void SetHeaderCell(ui::Box* row, const char* name, const char* text_id) {
  SetPlainCell(row, name, GetLanguageText(text_id));
}

void CancelDetectorTask(ui::Control* owner, zel::Object& detector, int32_t request_id,
                        std::function<void(bool ok, const std::string& text)> done) {
  ui::WeakPtr<ui::PlaceHolder> weak = owner->GetWeakPtr();
  detector.Invoke("vespin_cancel_task", base::WriteJsonText(nlohmann::json{{"request_id", request_id}}),
                  [weak, done = std::move(done)](bool ok, std::string text) {
                    if (weak) done(ok, text);
                  });
}

void LinkToolsKit(ui::Control* owner, std::function<void(std::shared_ptr<zel::Object>)> ready,
                  std::function<void(const std::string&)> parse) {
  UiServices* services = GetUiServices();
  std::shared_ptr<zel::Engine> engine = services ? services->GetEngine() : nullptr;
  if (!engine) return;
  ui::WeakPtr<ui::PlaceHolder> weak = owner->GetWeakPtr();
  engine->GetGlobalObject("tools_kit", [weak, ready = std::move(ready),
                                        parse = std::move(parse)](std::shared_ptr<zel::Object> object) {
    if (!weak || !object) return;
    ready(object);
    object->RegisterEventCallback(
        "event.parse.userdata",
        [weak, parse](std::string text) {
          if (weak) parse(text);
        },
        nullptr);
  });
}

}  // namespace curavel::network_panel
