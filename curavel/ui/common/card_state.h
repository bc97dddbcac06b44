// The state of a result card or a detection panel, and its title icon: one
// table for every page.
#ifndef CURAVEL_UI_COMMON_CARD_STATE_H_
#define CURAVEL_UI_COMMON_CARD_STATE_H_

#include "ui/control.h"

namespace curavel {

enum class CardState { kInit = 0, kRunning = 1, kNormal = 2, kWarning = 3 };

// A result's state: the warning look or the normal one.
inline CardState ResultState(bool warning) { return warning ? CardState::kWarning : CardState::kNormal; }

// The title icon of `state`.
const char* CardStateIcon(CardState state);

// Shows the icon of `state` on `status`; nothing when it is missing.
void SetStatusImage(ui::Control* status, CardState state);

}  // namespace curavel

#endif  // CURAVEL_UI_COMMON_CARD_STATE_H_
