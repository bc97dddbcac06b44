// What the panels of the network diagnosis page share: the status icons,
// the row cells, cancelling a detector task and the link to the tools
// plug-in's user data.
#ifndef CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_PANEL_SUPPORT_H_
#define CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_PANEL_SUPPORT_H_

#include <functional>
#include <memory>
#include <string>

#include "src/engine/engine.h"
#include "ui/box.h"
#include "ui/control.h"
#include "ui/controls.h"

namespace curavel::network_panel {

inline constexpr char kImageInit[] = "ui_exception_diagnosis\\icon_init.svg";
inline constexpr char kImageRunning[] = "..\\public\\animation\\ani_loading_ex.gif";
inline constexpr char kImageNormal[] = "ui_exception_diagnosis\\diagnose_normal.svg";
inline constexpr char kImageWarning[] = "ui_exception_diagnosis\\icon_warning.svg";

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

// Fetches "tools_kit" and subscribes to its "event.parse.userdata": `ready`
// gets the object, `parse` every event's text, and neither is called once
// `owner` is gone.
void LinkToolsKit(ui::Control* owner, std::function<void(std::shared_ptr<zel::Object>)> ready,
                  std::function<void(const std::string&)> parse);

}  // namespace curavel::network_panel

#endif  // CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_PANEL_SUPPORT_H_
