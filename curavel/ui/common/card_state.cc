/*
 * Maps a card state to its title icon and sets that icon on a control.
 */
#include "curavel/ui/common/card_state.h"

namespace curavel {

const char* CardStateIcon(CardState state) {
  switch (state) {
    case CardState::kInit: return "ui_exception_diagnosis\\icon_init.svg";
    case CardState::kRunning: return "..\\public\\animation\\ani_loading_ex.gif";
    case CardState::kNormal: return "ui_exception_diagnosis\\diagnose_normal.svg";
    case CardState::kWarning: return "ui_exception_diagnosis\\icon_warning.svg";
  }
  // The switch has no default; a value outside the enum ends up here and gets the initial icon.
  return "ui_exception_diagnosis\\icon_init.svg";
}

void SetStatusImage(ui::Control* status, CardState state) {
  if (status) status->SetBkImage(CardStateIcon(state));
}

}  // namespace curavel
