// What the result cards share: the look of a card state, the row marks and
// expanding or collapsing a section.
#ifndef CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_CARD_STYLE_H_
#define CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_CARD_STYLE_H_

#include <string>

#include "curavel/ui/common/card_state.h"
#include "ui/box.h"
#include "ui/control.h"

namespace curavel {

inline constexpr char kRowIconNormal[] = "ui_exception_diagnosis\\icon_result_noraml.svg";
inline constexpr char kRowIconWarning[] = "ui_exception_diagnosis\\icon_result_warning.svg";
inline constexpr char kRowColorNormal[] = "black";
inline constexpr char kRowColorWarning[] = "color_warning";

// The title icon and content colour of `state`. Either control may be
// missing.
void ApplyCardState(ui::Control* icon, ui::Control* content, CardState state);

// A card, or a section of one: its title icon, its content and the buttons
// that expand and collapse it. Any part may be missing.
struct CardFrame {
  ui::Control* icon = nullptr;
  ui::Control* content = nullptr;
  ui::Control* expand = nullptr;
  ui::Control* contract = nullptr;

  // "ico_title", `content_name`, "btn_expand" and "btn_contract" in `box`,
  // the first of each in pre-order.
  static CardFrame Find(ui::Control* box, const std::string& content_name);
  // Binds both buttons' clicks to `click`.
  void BindButtons(const ui::EventCallback& click) const;
  // kInit collapses the frame and hides both buttons, then gives the idle
  // look; kRunning gives the running look; a result's state comes with
  // `ShowResult` only.
  void SetState(CardState state) const;
  // A result: expanded with its buttons, with the look of `state`.
  void ShowResult(CardState state) const;
  void SetExpanded(bool expanded, bool buttons) const;
  // Expands or collapses when `sender` is one of the buttons.
  void OnButtonClick(ui::Control* sender) const;
};

// A list inside a card with its own expand and collapse buttons: shown with
// its collapse button, or hidden with its expand button.
struct CardList {
  ui::Box* box = nullptr;
  ui::Box* list = nullptr;
  ui::Control* expand = nullptr;
  ui::Control* contract = nullptr;

  // The box `name` in `parent`, its "result_content_div_list" and buttons.
  static CardList Find(ui::Control* parent, const std::string& name);
  void BindButtons(const ui::EventCallback& click) const;
  void SetShown(bool shown) const;
  // Shows or hides the list when `sender` is one of the buttons.
  void OnButtonClick(ui::Control* sender) const;
};

inline const char* RowMarkIcon(bool warning) { return warning ? kRowIconWarning : kRowIconNormal; }
inline const char* RowMarkColor(bool warning) { return warning ? kRowColorWarning : kRowColorNormal; }

inline constexpr char kMarkedRowLayout[] = "curavel/ui_exception_diagnosis/ui_third_diagnsosis_soft.xml";

// Adds a row of the mark of `warning` and two texts ("item_1", "item_2",
// the second in `second_color`) to `list`. Filled before it joins the list:
// no re-layout per text, and the mark's image loads when first drawn.
void AddMarkedRow(ui::Box* list, bool warning, const std::string& first, const std::string& second,
                  const char* second_color);

// The named control inside `parent` (the first in pre-order); null when
// either is missing.
ui::Control* FindIn(ui::Control* parent, const std::string& name);

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_CARD_STYLE_H_
