/*
 * Supports panels that send work to an asynchronous detector and show the outcome in rows. Invoke
 * and Subscribe do nothing until Start has delivered the detector, and Stop, Cancel or Abandon end
 * the run. Callbacks that may arrive late hold a weak pointer to the owning control, and those of
 * DetectorRun also hold the number of their run; both are checked on arrival, so a late answer
 * reaches neither a destroyed panel nor a newer run. Start does not advance the number, so a
 * further run needs a Reset first.
 */
#include "curavel/ui/page/network_diagnosis/panel_support.h"

#include "base/json_text.h"
#include "base/logging.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "plugins/tools_kit/public/tools_kit_records.h"
#include "ui/controls.h"

namespace curavel::network_panel {

// Also null when the name belongs to a control that is not a label, since the cast fails then.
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

void RunButtons::Init(ui::Box* panel, const uint64_t* start_tick, std::function<void()> start,
                      std::function<void()> cancel) {
  detect_ = panel->FindSubControl("detect_button");
  cancel_ = panel->FindSubControl("cancel_button");
  ui::WeakPtr<ui::PlaceHolder> weak = panel->GetWeakPtr();
  auto bind = [weak](ui::Control* button, std::function<void()> click) {
    if (!button) return;
    button->AttachClick([weak, click = std::move(click)](ui::EventArgs* args) {
      if (!weak || !args || !args->pSender) return false;
      LOG(INFO) << "On Button Click button: " << args->pSender->GetName();
      click();
      return true;
    });
  };
  bind(detect_, std::move(start));
  // The tick is read through the pointer at click time, so a run started after Init counts: a
  // start at 1000 and a click at 4500 report 3500. The value pointed to must live as long as the
  // panel.
  bind(cancel_, [start_tick, cancel = std::move(cancel)] {
    if (UiServices* services = GetUiServices()) {
      services->ReportClickWithDuration("cancel_detect", *start_tick, services->TickCountMs() - *start_tick);
    }
    cancel();
  });
  if (cancel_) cancel_->SetVisible(false);
}

void RunButtons::ShowIdle(bool idle) {
  if (detect_) detect_->SetFadeVisible(idle);
  if (cancel_) cancel_->SetFadeVisible(!idle);
}

void RunButtons::SetEnabled(bool enabled) {
  for (ui::Control* button : {detect_, cancel_}) {
    if (button) button->SetEnabled(enabled);
  }
}

DetectorRun::DetectorRun(ui::Control* owner, std::function<void()> on_reset)
    : owner_(owner), on_reset_(std::move(on_reset)) {}

DetectorRun::~DetectorRun() = default;

void DetectorRun::Reset() {
  // Advancing the number first makes the old run's callbacks stale: one captured under 4 finds 5
  // and is dropped. `on_reset_` comes last, so it sees no running run, no detector and a task id
  // of 0.
  ++number_;
  running_ = false;
  ReleaseDetector();
  task_id_ = 0;
  on_reset_();
}

void DetectorRun::Start(std::function<void(zel::Object&)> ready, std::function<void()> missing) {
  // Set before the detector arrives so that Cancel works during the fetch: it resets, the number
  // moves on, and the late arrival fails the check below.
  running_ = true;
  UiServices* services = GetUiServices();
  std::shared_ptr<zel::Engine> engine = services ? services->GetEngine() : nullptr;
  ui::WeakPtr<ui::PlaceHolder> weak = owner_->GetWeakPtr();
  auto arrived = [this, weak, run = number_, ready = std::move(ready),
                  missing = std::move(missing)](std::shared_ptr<zel::Object> object) {
    // The weak check must come first: `number_` is read through `this`, which has to live as long
    // as the owner.
    if (!weak || run != number_) return;
    if (!object) {
      // Without the detector nothing would ever answer: the run ends here.
      LOG(ERROR) << "vespin detector is not available";
      running_ = false;
      missing();
      return;
    }
    detector_ = std::move(object);
    ready(*detector_);
  };
  // Without an engine the same callback runs at once with null, so `missing` is called before
  // Start returns.
  if (engine) engine->GetGlobalObject("global.vespin_detector", std::move(arrived));
  else arrived(nullptr);
}

void DetectorRun::Invoke(const char* action, const std::string& payload, Reply reply) {
  if (!detector_) return;
  ui::WeakPtr<ui::PlaceHolder> weak = owner_->GetWeakPtr();
  detector_->Invoke(action, payload, [this, weak, run = number_, reply = std::move(reply)](bool ok, std::string text) {
    LOG(INFO) << "Invoke success: " << (ok ? 1 : 0) << " result size: " << text.size();
    if (weak && run == number_) reply(ok, text);
  });
}

void DetectorRun::Subscribe(const char* event, std::function<void(const std::string&)> handler) {
  if (!detector_) return;
  // Only one event and id are kept, so the old subscription must end before its id is overwritten.
  Unsubscribe();
  ui::WeakPtr<ui::PlaceHolder> weak = owner_->GetWeakPtr();
  uint64_t id = 0;
  detector_->RegisterEventCallback(
      event,
      [this, weak, run = number_, handler = std::move(handler)](std::string text) {
        if (weak && run == number_) handler(text);
      },
      &id);
  event_ = event;
  subscription_ = id;
}

void DetectorRun::Unsubscribe() {
  if (detector_ && !event_.empty()) detector_->UnregisterEventCallback(event_, subscription_);
  event_.clear();
  subscription_ = 0;
}

void DetectorRun::ReleaseDetector() {
  // Unsubscribing needs the detector, so it must come before the reference is dropped.
  Unsubscribe();
  detector_.reset();
}

void DetectorRun::Cancel(std::function<void()> cancelled) {
  if (!running_) return;
  if (!detector_ || task_id_ == 0) {
    // Nothing to cancel at the detector yet: the run ends here, and what it
    // still delivers is dropped.
    Reset();
    cancelled();
    return;
  }
  CancelDetectorTask(owner_, *detector_, task_id_,
                     [this, run = number_, cancelled = std::move(cancelled)](bool ok, const std::string& text) {
                       LOG(INFO) << "cancel ip detect success: " << (ok ? 1 : 0) << " result: " << text;
                       // A refusal leaves `running_` set. If the run was reset while the request
                       // was out, say from 3 to 4, the agreement for 3 is ignored and `cancelled`
                       // is not called.
                       if (!ok || run != number_) return;
                       Reset();
                       cancelled();
                     });
}

void DetectorRun::Abandon() {
  if (running_ && detector_ && task_id_ != 0) {
    // Sent before Reset, which clears both the detector and the id. Reset itself runs even when
    // nothing was going.
    detector_->Invoke("vespin_cancel_task", base::WriteJsonText(nlohmann::json{{"request_id", task_id_}}), nullptr);
  }
  Reset();
}

void LinkToolsKit(ui::Control* owner, std::shared_ptr<zel::Object>* tools_kit,
                  std::function<void(const nlohmann::json&)> opened) {
  UiServices* services = GetUiServices();
  std::shared_ptr<zel::Engine> engine = services ? services->GetEngine() : nullptr;
  if (!engine) return;
  ui::WeakPtr<ui::PlaceHolder> weak = owner->GetWeakPtr();
  auto arrived = [weak, tools_kit, opened = std::move(opened)](std::shared_ptr<zel::Object> object) {
    if (!weak || !object) return;
    *tools_kit = object;
    object->RegisterEventCallback(
        "event.parse.userdata",
        [weak, opened](std::string text) {
          // No subscription id is kept, so this check is what silences the event once the owner is
          // gone.
          if (!weak) return;
          zel::plugin::tools_kit::ParsedUserData parsed;
          if (!zel::plugin::tools_kit::ParseParsedUserData(text, &parsed)) return;
          nlohmann::json file = base::ParseJsonText(parsed.json_value);
          if (file.is_object()) opened(file);
        },
        nullptr);
  };
  engine->GetGlobalObject("tools_kit", std::move(arrived));
}

void AddUserDataItem(zel::Object* tools_kit, const char* key, const nlohmann::json& value) {
  if (!tools_kit) return;
  nlohmann::json item;
  // The value travels as a string inside the item, which is then written to text itself: {"a":1}
  // becomes the string "{\"a\":1}".
  zel::plugin::tools_kit::to_json(item, zel::plugin::tools_kit::UserDataItem{key, base::WriteJsonText(value)});
  tools_kit->Invoke("action.add.userdata", base::WriteJsonText(item), nullptr);
}

}  // namespace curavel::network_panel
