// What the result cards share: the look of a card state, the row marks and
// expanding or collapsing a section.
#ifndef CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_CARD_STYLE_H_
#define CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_CARD_STYLE_H_

#include <string>

#include "ui/box.h"
#include "ui/control.h"

namespace curavel {

inline constexpr char kCardIconInit[] = "ui_exception_diagnosis\\icon_init.svg";
inline constexpr char kCardIconRunning[] = "..\\public\\animation\\ani_loading_ex.gif";
inline constexpr char kCardIconNormal[] = "ui_exception_diagnosis\\diagnose_normal.svg";
inline constexpr char kCardIconWarning[] = "ui_exception_diagnosis\\icon_warning.svg";
inline constexpr char kRowIconNormal[] = "ui_exception_diagnosis\\icon_result_noraml.svg";
inline constexpr char kRowIconWarning[] = "ui_exception_diagnosis\\icon_result_warning.svg";
inline constexpr char kRowColorNormal[] = "black";
inline constexpr char kRowColorWarning[] = "color_warning";

// The title icon and content colour of states 0 to 3; other states change
// nothing. Either control may be missing.
void ApplyCardState(ui::Control* icon, ui::Control* content, int state);

inline const char* RowMarkIcon(bool warning) { return warning ? kRowIconWarning : kRowIconNormal; }
inline const char* RowMarkColor(bool warning) { return warning ? kRowColorWarning : kRowColorNormal; }

// The content shown exactly when expanded; with `buttons` the button that
// undoes the current state is shown and the other hidden.
void SetSectionExpanded(ui::Control* content, ui::Control* expand, ui::Control* contract, bool expanded,
                        bool buttons);

// A list and its toggles the simple way: shown with its collapse button, or
// hidden with its expand button.
void SetListShown(ui::Control* list, ui::Control* expand, ui::Control* contract, bool shown);

// The named control inside `parent` (the first in pre-order); null when
// either is missing.
ui::Control* FindIn(ui::Control* parent, const std::string& name);

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_CARD_STYLE_H_
