// What the panels of the network diagnosis page share: the row cells, the
// detect and cancel buttons, a run at the detector with its cancel, and the
// link to the tools plug-in's user data.
#ifndef CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_PANEL_SUPPORT_H_
#define CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_PANEL_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "curavel/ui/common/card_state.h"
#include "src/engine/engine.h"
#include "ui/box.h"
#include "ui/builder.h"
#include "ui/control.h"
#include "ui/controls.h"

namespace curavel::network_panel {

// A new panel of kind `Panel` filled from `layout`, scrolling vertically.
template <typename Panel>
ui::Control* CreatePanel(const char* layout) {
  auto* panel = new Panel();
  ui::WindowBuilder::Create(layout, nullptr, panel);
  panel->EnableScrollBar(true, false);
  return panel;
}

// The label `name` of a row; null when the row's layout lacks it.
ui::Label* RowLabel(ui::Box* row, const char* name);
// Text and tooltip of a data cell; a missing cell is skipped.
void SetDataCell(ui::Box* row, const char* name, const std::string& text);
// Text of a cell without a tooltip.
void SetPlainCell(ui::Box* row, const char* name, const std::string& text);
// A header cell: the language text of `text_id`, no tooltip.
void SetHeaderCell(ui::Box* row, const char* name, const char* text_id);

// Asks the detector to cancel its task `request_id`; `done` gets the reply,
// and is not called once `owner` is gone.
void CancelDetectorTask(ui::Control* owner, zel::Object& detector, int32_t request_id,
                        std::function<void(bool ok, const std::string& text)> done);

// A panel's "detect_button" and "cancel_button". A detect click calls
// `start`; a cancel click is reported with the time since `*start_tick`,
// then calls `cancel`. Neither is called once the panel is gone.
class RunButtons {
 public:
  // Finds both in `panel`, binds their clicks and hides the cancel button.
  void Init(ui::Box* panel, const uint64_t* start_tick, std::function<void()> start, std::function<void()> cancel);
  // Detect while idle, cancel while a run goes on.
  void ShowIdle(bool idle);
  void SetEnabled(bool enabled);

 private:
  ui::Control* detect_ = nullptr;
  ui::Control* cancel_ = nullptr;
};

// A panel's runs at "global.vespin_detector", one at a time. Every run has a
// number: a reset starts the next one, and the replies and events of an
// older run are dropped here, so a panel's handlers only ever see the
// current run. The panel's own part of a reset (rows, records, input) is
// `on_reset`.
class DetectorRun {
 public:
  using Reply = std::function<void(bool ok, const std::string& text)>;

  DetectorRun(ui::Control* owner, std::function<void()> on_reset);
  ~DetectorRun();

  uint64_t number() const { return number_; }
  bool running() const { return running_; }
  // The detector of the current run; null before it arrived and after a
  // reset.
  const std::shared_ptr<zel::Object>& detector() const { return detector_; }
  // The id the detector gave the run's task; 0 until then.
  void set_task_id(int32_t id) { task_id_ = id; }

  // A new run: nothing running, the detector and its subscription released,
  // no task id, then `on_reset`.
  void Reset();
  // Marks the run as going and fetches the detector. `ready` gets it while
  // the run is current; without a detector the run ends here and `missing`
  // is called.
  void Start(std::function<void(zel::Object& detector)> ready, std::function<void()> missing);
  // Sends `action` to the run's detector; `reply` gets every answer that
  // comes while the run is current. Nothing without a detector.
  void Invoke(const char* action, const std::string& payload, Reply reply);
  // Subscribes to the detector's `event` for the current run, until
  // `Unsubscribe` or the detector's release. One event at a time.
  void Subscribe(const char* event, std::function<void(const std::string&)> handler);
  void Unsubscribe();
  // The run ended by its result or a refusal; its number stays current.
  void Stop() { running_ = false; }
  // Cancels a running run. Before the detector gave a task id it ends here
  // at once; after, the detector is asked, and its agreement ends the run
  // unless a newer one began (a refusal leaves it going). Ending resets and
  // then calls `cancelled`.
  void Cancel(std::function<void()> cancelled);
  // Ends the run without waiting: a known task is cancelled at the detector
  // with no reply awaited, then the run is reset.
  void Abandon();

 private:
  void ReleaseDetector();

  ui::Control* owner_;
  std::function<void()> on_reset_;
  uint64_t number_ = 0;
  bool running_ = false;
  std::shared_ptr<zel::Object> detector_;
  int32_t task_id_ = 0;
  std::string event_;  // the subscribed event; empty without one
  uint64_t subscription_ = 0;
};

// Fetches "tools_kit" into `*tools_kit` (a member of `owner`) and subscribes
// to its "event.parse.userdata": `opened` gets the opened file (its
// "json_value" when that is a JSON object; other events are dropped).
// Nothing happens once `owner` is gone.
void LinkToolsKit(ui::Control* owner, std::shared_ptr<zel::Object>* tools_kit,
                  std::function<void(const nlohmann::json& file)> opened);
// Hands `value` to the tools plug-in as the user-data item `key`; nothing
// without the object.
void AddUserDataItem(zel::Object* tools_kit, const char* key, const nlohmann::json& value);

}  // namespace curavel::network_panel

#endif  // CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_PANEL_SUPPORT_H_
