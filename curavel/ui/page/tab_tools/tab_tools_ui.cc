/*
 * Builds the tools tab and connects its cards, dialogs and controller. Init fills three lists with
 * rows of cards; a click travels from ItemTools as a tagged event to OnToolItemNotify, which asks
 * the controller for the card and opens the matching dialog. The controller's reports come back
 * through the On... methods, which update the open dialog and show toasts. Dialogs are kept as
 * weak pointers because they can close at any time, so each report has to cope with a dialog that
 * is gone.
 */
#include "curavel/ui/page/tab_tools/tab_tools_ui.h"

#include "base/string_util.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/page/tab_tools/network_tools.h"
#include "curavel/ui/page/tab_tools/tool_dialogs.h"
#include "ui/builder.h"
#include "ui/window.h"

namespace curavel {

namespace tk = zel::plugin::tools_kit;

namespace {

constexpr const char* kToolsLayout = "curavel/ui_tools/ui_tools.xml";
constexpr const char* kToolsItemLayout = "curavel/ui_tools/tools_item.xml";
constexpr const char* kTraceLayout = "curavel/ui_tools/msgbox_trace.xml";
constexpr const char* kDumpLayout = "curavel/ui_tools/msgbox_dump.xml";
constexpr const char* kMonitorLayout = "curavel/ui_tools/msgbox_process_monitor.xml";
// The row layout names its buttons "button_0", "button_1" and so on; ItemTools::Init skips a card
// that has no button, so raising this needs more buttons in the layout.
constexpr int kCardsPerRow = 3;

}  // namespace

ui::Box* CreateTabToolsUI() {
  auto* page = new TabToolsUI();
  ui::WindowBuilder::Create(kToolsLayout, nullptr, page);
  return page;
}

// Only stores the two functions; the page itself is built when the factory is called.
void InstallToolsPage() {
  GetTopPageFactories().tools = &CreateTabToolsUI;
  GetTopPageFactories().is_file_selection_dialog_open = &network_tools::IsFileSelectionDialogOpen;
}

// The controller gets this page before it has any controls. Its own Init waits until
// TabToolsUI::Init has looked up the lists.
TabToolsUI::TabToolsUI() : controller_(std::make_shared<ToolsController>(this)) {}

// Dropped by hand so that the page lets go of the controller while the dialog pointers still
// exist. Members are destroyed in reverse order of declaration, which would take those pointers
// first.
TabToolsUI::~TabToolsUI() { controller_.reset(); }

// Each of these gives null once the dialog is gone, so callers test the result every time and do
// not keep it.
MsgBoxTrace* TabToolsUI::trace_dialog() const { return AliveAs<MsgBoxTrace>(trace_dialog_); }
MsgBoxDump* TabToolsUI::dump_dialog() const { return AliveAs<MsgBoxDump>(dump_dialog_); }
MsgBoxProcessMonitor* TabToolsUI::monitor_dialog() const { return AliveAs<MsgBoxProcessMonitor>(monitor_dialog_); }

void TabToolsUI::Init() {
  list_diagnosis_ = dynamic_cast<ui::ListBox*>(FindSubControl("tools_list_diagnosis"));
  list_certificate_ = dynamic_cast<ui::ListBox*>(FindSubControl("tools_list_certifacte"));
  list_system_monitor_ = dynamic_cast<ui::ListBox*>(FindSubControl("tools_list_system_monitor"));
  if (controller_) {
    // The controller is initialised before it is asked for its items.
    controller_->Init();
    AddToolItemRows(list_diagnosis_, controller_->GetDiagnosisItems());
    AddToolItemRows(list_certificate_, controller_->GetCertificateItems());
    AddToolItemRows(list_system_monitor_, controller_->GetSystemMonitorItems());
  }
  // All three lists share one handler, since the event carries the card's id. A list missing from
  // the layout is skipped here and in AddToolItemRows.
  for (ui::ListBox* list : {list_diagnosis_, list_certificate_, list_system_monitor_}) {
    if (list) list->AttachClick(ui::BindForSupportsWeakPtr(&TabToolsUI::OnToolItemNotify, this));
  }
}

// Cuts the items into rows and fills the last one up with blank cards. Four items give two rows:
// items 0 to 2, then item 3 and two blanks, which ItemTools::Init hides because their title is
// empty.
void TabToolsUI::AddToolItemRows(ui::ListBox* list, const std::vector<ToolItemInfo>& items) {
  if (!list) return;
  for (size_t k = 0; k < items.size(); k += kCardsPerRow) {
    std::vector<ToolItemInfo> cards;
    for (size_t i = k; i < k + kCardsPerRow; ++i) cards.push_back(i < items.size() ? items[i] : ToolItemInfo());
    auto* row = new ItemTools(std::move(cards));
    ui::WindowBuilder::Create(kToolsItemLayout, nullptr, row);
    list->Add(row);
  }
}

bool TabToolsUI::OnToolItemNotify(ui::EventArgs* event) {
  if (!event) return false;
  ToolItemInfo card;
  // Only events sent by ItemTools carry the tag, and only then is wParam a card id. For other
  // clicks card stays as constructed and the controller is not asked.
  if (controller_ && event->lParam == kToolItemClickTag) {
    card = controller_->OnToolItemClicked(static_cast<int>(event->wParam));
  }
  // The dialogs get a weak pointer because they are shown through UINotify, not owned by this
  // page, and must not keep the controller alive.
  base::WeakPtr<ToolsController> controller = controller_ ? controller_->AsWeakPtr() : base::WeakPtr<ToolsController>();
  switch (card.type) {
    case kToolRecordTrace: {
      auto* dialog = new MsgBoxTrace(card.title, card.report_name, controller);
      // Stored before the box is shown, so a report that comes in during ShowMsgBox already finds
      // the dialog.
      trace_dialog_ = dialog->GetWeakPtr();
      UINotify::GetInstance()->ShowMsgBox(kTraceLayout, dialog);
      break;
    }
    case kToolCreateDump: {
      auto* dialog = new MsgBoxDump(card.title, card.report_name, controller);
      dump_dialog_ = dialog->GetWeakPtr();
      UINotify::GetInstance()->ShowMsgBox(kDumpLayout, dialog);
      break;
    }
    case kToolProcessMonitor: {
      UiServices* services = GetUiServices();
      auto* dialog = new MsgBoxProcessMonitor(
          card.title, card.report_name,
          services ? services->GetCurrentBrandInfo() : zel::plugin::brand_info::BasicBrandInfo(), controller);
      monitor_dialog_ = dialog->GetWeakPtr();
      UINotify::GetInstance()->ShowMsgBox(kMonitorLayout, dialog);
      break;
    }
    // The controller has already seen the click, so a tool without a dialog of its own needs
    // nothing more here.
    default:
      break;
  }
  return true;
}

// The dialog is told about failure as well as success, since SetTraceRunning also ends the busy
// state of the start button. The toasts do not depend on the dialog still being open.
void TabToolsUI::OnStartTrace(bool ok, const tk::RunXperfResult& result) {
  if (MsgBoxTrace* dialog = trace_dialog()) {
    dialog->SetTraceRunning(ok);
  } else {
    trace_dialog_.reset();
  }
  if (!ok) {
    ShowTraceErrorCode(result);
    return;
  }
  UINotify::GetInstance()->ShowToast(GetLanguageText("STRING_TAB_TOOLS_TRACE_TIPS"), kToastBlue, nullptr, 2000);
}

void TabToolsUI::OnStopTrace(bool ok, const tk::RunXperfResult& result) {
  if (MsgBoxTrace* dialog = trace_dialog()) {
    dialog->OnStopTraceDone(ok);
  } else {
    trace_dialog_.reset();
  }
  // A successful stop gets no toast; the dialog going back to its start view is the only sign.
  if (!ok) ShowTraceErrorCode(result);
}

void TabToolsUI::OnSaveTrace(bool ok, const tk::RunXperfResult& result) {
  std::string path = result.args;
  if (MsgBoxTrace* dialog = trace_dialog()) {
    // Called whether or not the save worked, so the dialog leaves its busy state before the error
    // is shown.
    dialog->OnSaveTraceDone();
  } else {
    trace_dialog_.reset();
  }
  if (!ok) {
    ShowTraceErrorCode(result);
    return;
  }
  // The toast can outlive this page, so its click handler holds a weak pointer and its own copy of
  // the path.
  base::WeakPtr<ui::PlaceHolder> weak = GetWeakPtr();
  UINotify::GetInstance()->ShowToast(
      FormatLanguageText("STRING_TAB_TOOLS_TRACE_SAVE", {path}), kToastOpenFile,
      [weak, path](BtnType type) {
        auto* tab = AliveAs<TabToolsUI>(weak);
        if (type == kBtnTypeToast && tab && tab->controller_) tab->controller_->OpenInExplorer(path);
      },
      -1);
}

// Only failed replies come here; a failure that names no code still gets
// its toast, so the user is never left without word of it.
void TabToolsUI::ShowTraceErrorCode(const tk::RunXperfResult& result) {
  // This code has a toast of its own that offers a restart; the message and the number are not
  // shown then.
  if (result.error == 5) {
    ShowAccessDeniedRestartToast();
    return;
  }
  // Nothing is put between the message and "Code:", so any space must come from the message.
  // "Busy. " with error 32 reads "Busy. Code:0x20".
  std::string text = base::StringPrintf("%sCode:0x%x", result.error_msg.c_str(), static_cast<uint32_t>(result.error));
  UINotify::GetInstance()->ShowToast(text, kToastError, nullptr, 2000);
}

void TabToolsUI::SetProcessMonitorRunning(bool running) {
  // With no dialog open the state is simply dropped.
  if (MsgBoxProcessMonitor* dialog = monitor_dialog()) dialog->SetRunning(running);
}

void TabToolsUI::OnProcessExit(const zel::plugin::monitor_process::ProcessExitInfo& info) {
  if (MsgBoxProcessMonitor* dialog = monitor_dialog()) dialog->OnProcessExit(info);
}

void TabToolsUI::HandleMessageTemplate(ui::EventArgs& msg) {
  // Everything else must reach the base class, or the page would lose its ordinary event handling.
  // The product request itself is not passed on.
  if (msg.Type != ProductRequestEvent) {
    ui::Box::HandleMessageTemplate(msg);
    return;
  }
  // Another instance handed over a brand: the dialogs go; a running monitor
  // keeps running, a recording is cancelled.
  if (MsgBoxTrace* dialog = trace_dialog()) dialog->OnClose();
  if (MsgBoxDump* dialog = dump_dialog()) dialog->Close();
  if (MsgBoxProcessMonitor* dialog = monitor_dialog()) dialog->Close();
}

// Fills each button from the card with the same index and turns its click into an event for the
// list.
void ItemTools::Init() {
  for (size_t i = 0; i < cards_.size(); ++i) {
    auto* button = dynamic_cast<ui::Box*>(FindSubControl("button_" + std::to_string(i)));
    if (!button) continue;
    const ToolItemInfo& card = cards_[i];
    // An empty title marks a blank that AddToolItemRows added to fill the row. The button is
    // hidden and gets no click handler.
    if (card.title.empty()) {
      button->SetFadeVisible(false);
      continue;
    }
    if (auto* title = dynamic_cast<ui::Label*>(button->FindSubControl("item_title"))) title->SetText(card.title);
    if (auto* sub = dynamic_cast<ui::Label*>(button->FindSubControl("item_sub_title"))) {
      if (card.content.empty()) {
        sub->SetFadeVisible(false);
      } else {
        sub->SetText(card.content);
      }
    }
    // The handler keeps the id and a weak pointer, so a click that arrives after the row has been
    // removed does nothing.
    base::WeakPtr<ui::PlaceHolder> weak = GetWeakPtr();
    int id = card.id;
    button->AttachClick([weak, id](ui::EventArgs*) {
      auto* row = AliveAs<ItemTools>(weak);
      if (!row) return true;
      ui::Box* parent = row->GetParent();
      // Sends the click on from the row's parent with the id as wParam and the tag as lParam, the
      // two values OnToolItemNotify reads. A row without a parent or window sends nothing.
      if (parent && row->GetWindow()) row->GetWindow()->SendNotify(parent, ui::kEventClick, id, kToolItemClickTag);
      return true;
    });
  }
}

}  // namespace curavel
