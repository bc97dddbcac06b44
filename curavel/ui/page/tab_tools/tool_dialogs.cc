/*
 * Implements the three tool dialogs (trace recording, process dumps and process exit monitoring)
 * together with their list rows. Each Init looks up controls by name, attaches handlers and
 * reports the popup as viewed, and the destructor reports it as destroyed. Clicks go to the
 * ToolsController through a weak pointer, and its replies come back later through public methods
 * that switch views, buttons and lists. A control missing from the layout stays null and is
 * skipped wherever it is used. Timers hold a shared cancel flag and a weak pointer, so a tick
 * after the dialog has closed does nothing.
 */
#include "curavel/ui/page/tab_tools/tool_dialogs.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "base/string_util.h"
#include "base/time.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "ui/builder.h"
#include "ui/global_manager.h"

namespace curavel {

namespace tk = zel::plugin::tools_kit;
namespace mp = zel::plugin::monitor_process;

namespace {

constexpr const char* kLoadingImage = "..\\public\\animation\\ani_loading.gif";
constexpr const char* kStartIcon = "ui_tools\\start_icon.svg";
constexpr const char* kCancelIcon = "ui_tools\\cancel_icon.svg";
constexpr const char* kSaveIcon = "ui_tools\\save_icon.svg";
constexpr const char* kDumpRowLayout = "curavel/ui_tools/dump_proc_info_item.xml";
constexpr const char* kMonitorRowLayout = "curavel/ui_tools/msgbox_process_monitor_item.xml";
constexpr const char* kKernelRowLayout = "curavel/ui_tools/msgbox_kernel_monitor_item.xml";

// Gives null when root is null or no box, and when the child is missing or of another type, so
// calls can be chained without checks in between.
template <typename T>
T* Find(ui::Control* root, const char* name) {
  auto* box = dynamic_cast<ui::Box*>(root);
  return box ? dynamic_cast<T*>(box->FindSubControl(name)) : nullptr;
}

// A click handler of a dialog, bound weakly; it always answers true.
template <typename Dialog>
ui::EventCallback Bind(Dialog* dialog, bool (Dialog::*method)(ui::EventArgs*)) {
  // The raw pointer serves only to obtain the weak one; the handler holds no other link to the
  // dialog and turns into a no-op once the dialog is gone.
  base::WeakPtr<ui::PlaceHolder> weak = dialog->GetWeakPtr();
  return [weak, method](ui::EventArgs* args) {
    if (Dialog* d = AliveAs<Dialog>(weak)) (d->*method)(args);
    return true;
  };
}

// The same binding for methods without arguments. The dialog is not touched after the call, which
// matters for Close, as that removes the dialog from its parent.
template <typename Dialog>
ui::EventCallback BindVoid(Dialog* dialog, void (Dialog::*method)()) {
  base::WeakPtr<ui::PlaceHolder> weak = dialog->GetWeakPtr();
  return [weak, method](ui::EventArgs*) {
    if (Dialog* d = AliveAs<Dialog>(weak)) (d->*method)();
    return true;
  };
}

// Cancels whatever holds the old flag, then installs a fresh one for later timers. Reusing the old
// flag would either revive cancelled timers or stop new ones at once. The flag must not be null.
void RenewFlag(ToolsCancelFlag& flag) {
  flag->store(true);
  flag = std::make_shared<std::atomic<bool>>(false);
}

void SetText(ui::Control* root, const char* name, const std::string& text) {
  if (auto* label = Find<ui::Label>(root, name)) label->SetText(text);
}

// Does nothing when the parent is gone. Callers make this their last step, because the dialog may
// not survive its removal.
void RemoveFromParent(ui::Control* self, const base::WeakPtr<ui::PlaceHolder>& parent) {
  if (auto* box = AliveAs<ui::Box>(parent)) box->Remove(self);
}

// The mask of a dialog takes the pointer, so the window behind it rests.
void BlockBehind(ui::Box* dialog) {
  dialog->AttachClick([](ui::EventArgs*) { return true; });
}

std::string LocalTimeOfDay(uint64_t seconds) {
  // The clamp keeps a huge value from turning negative in the cast: the largest uint64_t becomes
  // INT64_MAX, not -1.
  return base::FormatLocalTime(static_cast<int64_t>(std::min<uint64_t>(seconds, INT64_MAX)), "%H:%M:%S");
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    // Touches only A to Z, so the result does not depend on the locale and the bytes of UTF-8
    // names stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Always returns lower case and removes one ending at most: "App.EXE" and "app" both give "app",
// "a.exe.exe" gives "a.exe".
std::string WithoutExe(const std::string& name) {
  std::string lower = LowerAscii(name);
  return lower.ends_with(".exe") ? lower.substr(0, lower.size() - 4) : lower;
}

}  // namespace

// Minutes are not carried into hours, so 3725 seconds read "62:05".
std::string FormatElapsedTime(uint32_t seconds) {
  return base::StringPrintf("%02u:%02u", seconds / 60, seconds % 60);
}

// Accepts both kinds of slash: "C:\app\a.exe" gives "a.exe". A path that ends in a slash gives an
// empty string.
std::string LastPathComponent(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameExecutableName(const std::string& a, const std::string& b) {
  // An empty first name never matches, so an exit report without a process name is not counted as
  // the product's.
  return !a.empty() && WithoutExe(a) == WithoutExe(b);
}

// Trace dialog.

MsgBoxTrace::MsgBoxTrace(std::string title, std::string report_name, base::WeakPtr<ToolsController> controller) :
    ui::Box(new ui::Layout()), title_(std::move(title)), report_name_(std::move(report_name)),
    controller_(std::move(controller)) {}

MsgBoxTrace::~MsgBoxTrace() {
  if (UiServices* services = GetUiServices()) services->ReportPopupDestroy(report_name_);
  // Sets the flag that the clock's timer holds, which ends its ticking.
  StopTimer();
}

void MsgBoxTrace::Init() {
  BlockBehind(this);
  // Remembered here because OnClose needs the parent to remove the dialog from it.
  if (GetParent()) parent_ = GetParent()->GetWeakPtr();
  SetText(this, "msg_title", title_);
  // Ties each button's layout name to its handler and to the two members that receive the
  // controls, so the loop can fill them through pointers.
  struct Slot {
    const char* name;
    bool (MsgBoxTrace::*handler)(ui::EventArgs*);
    ui::Control** button;
    ui::Control** icon;
  };
  for (const Slot& slot : {Slot{"start_trace_btn", &MsgBoxTrace::OnStartClick, &start_button_, &start_icon_},
                           Slot{"cancel_trace_btn", &MsgBoxTrace::OnCancelClick, &cancel_button_, &cancel_icon_},
                           Slot{"save_save_btn", &MsgBoxTrace::OnSaveClick, &save_button_, &save_icon_}}) {
    *slot.button = FindSubControl(slot.name);
    // The icon stays null too in this case, and the Set...Busy methods check for both.
    if (!*slot.button) continue;
    (*slot.button)->AttachClick(Bind(this, slot.handler));
    *slot.icon = Find<ui::Control>(*slot.button, "ico");
  }
  if (auto* close = FindSubControl("msg_cls_btn")) close->AttachClick(Bind(this, &MsgBoxTrace::OnCloseClick));
  box_start_ = FindSubControl("box_start");
  // The name has to match the layout letter for letter, spelling included.
  box_running_ = FindSubControl("box_runing");
  elapsed_label_ = dynamic_cast<ui::Label*>(FindSubControl("msg_content1"));
  ShowStartView(true);
  UpdateElapsedText();
  if (UiServices* services = GetUiServices()) services->ReportPopupView(report_name_);
}

// Keeps the two boxes opposite to each other, so one of them shows at a time.
void MsgBoxTrace::ShowStartView(bool start) {
  if (box_start_) box_start_->SetFadeVisible(start);
  if (box_running_) box_running_->SetFadeVisible(!start);
}

// Disabling the button keeps a second start from being sent while the first is unanswered;
// SetTraceRunning lifts it when the reply comes.
void MsgBoxTrace::SetStartBusy(bool busy) {
  if (start_icon_) start_icon_->SetBkImage(busy ? kLoadingImage : kStartIcon);
  if (start_button_) start_button_->SetEnabled(!busy);
}

// Locks cancel and save together, since both end the same recording, but shows the loading image
// only on the one that was clicked.
void MsgBoxTrace::SetCancelBusy(bool busy) {
  if (cancel_icon_) cancel_icon_->SetBkImage(busy ? kLoadingImage : kCancelIcon);
  if (cancel_button_) cancel_button_->SetEnabled(!busy);
  if (save_button_) save_button_->SetEnabled(!busy);
}

void MsgBoxTrace::SetSaveBusy(bool busy) {
  if (save_icon_) save_icon_->SetBkImage(busy ? kLoadingImage : kSaveIcon);
  if (cancel_button_) cancel_button_->SetEnabled(!busy);
  if (save_button_) save_button_->SetEnabled(!busy);
}

void MsgBoxTrace::UpdateElapsedText() {
  if (elapsed_label_) elapsed_label_->SetText(FormatElapsedTime(elapsed_seconds_));
}

// Leaves elapsed_seconds_ alone, so the label keeps the last time shown; ResetTimer also sets it
// back to zero.
void MsgBoxTrace::StopTimer() { RenewFlag(timer_flag_); }

void MsgBoxTrace::ResetTimer() {
  StopTimer();
  elapsed_seconds_ = 0;
  UpdateElapsedText();
}

bool MsgBoxTrace::OnStartClick(ui::EventArgs*) {
  // The button turns busy only when the controller accepted the request. Otherwise no reply would
  // come to free it.
  if (ToolsController* c = controller_.get(); c && c->StartTrace(true)) SetStartBusy(true);
  return true;
}

bool MsgBoxTrace::OnCancelClick(ui::EventArgs*) {
  if (ToolsController* c = controller_.get(); c && c->StartTrace(false)) SetCancelBusy(true);
  // The clock stops at the click and does not wait for the reply; the time stays on view until a
  // reply resets it.
  StopTimer();
  return true;
}

bool MsgBoxTrace::OnSaveClick(ui::EventArgs*) {
  // Busy until OnSaveTraceDone, which the tab calls for good and bad replies alike.
  if (ToolsController* c = controller_.get(); c && c->SaveTrace()) SetSaveBusy(true);
  StopTimer();
  return true;
}

bool MsgBoxTrace::OnCloseClick(ui::EventArgs*) {
  OnClose();
  return true;
}

// Used by the close button and by the tab when a product request arrives. The controller is told
// first, while the dialog still certainly exists.
void MsgBoxTrace::OnClose() {
  // Cancels a recording; sent also when nothing records.
  if (ToolsController* c = controller_.get()) c->StartTrace(false);
  RemoveFromParent(this, parent_);
}

void MsgBoxTrace::SetTraceRunning(bool ok) {
  // Must come before the flag is copied below: it installs the new flag, and a timer holding the
  // old one would be cancelled from the start. It also clears the time of an earlier recording.
  ResetTimer();
  if (ok) {
    base::WeakPtr<ui::PlaceHolder> weak = GetWeakPtr();
    ToolsCancelFlag flag = timer_flag_;
    // One tick per second, each adding one to the count. The flag is tested in the tick as well as
    // in the timer's condition, so a cancelled clock cannot move the label.
    ui::GlobalManager::Timers().AddTimer(
        [weak, flag] {
          auto* self = AliveAs<MsgBoxTrace>(weak);
          if (!self || *flag) return;
          ++self->elapsed_seconds_;
          self->UpdateElapsedText();
        },
        1000, -1, [weak, flag] { return weak && !*flag; });
  }
  SetStartBusy(false);
  // A failed start leaves the user at the start view, with the button usable again.
  ShowStartView(!ok);
}

void MsgBoxTrace::OnStopTraceDone(bool ok) {
  // After a failed stop the running view stays and its buttons are released, so cancel or save can
  // be tried again.
  if (ok) {
    ResetTimer();
    ShowStartView(true);
  }
  SetCancelBusy(false);
}

// Goes back to the start view without asking whether the save worked; the tab shows the error or
// the path separately.
void MsgBoxTrace::OnSaveTraceDone() {
  SetSaveBusy(false);
  ResetTimer();
  ShowStartView(true);
}

// Dump dialog.

ComboSelectDumpItem::ComboSelectDumpItem(std::string text, tk::DumpType value) :
    text_(std::move(text)), value_(value) {
  SetClass("listitem");
  SetFixedHeight(30);
  SetBkColor("bk_wnd_darkcolor.2");
  SetTextPadding({6, 0, 6, 0});
  SetComboText(text_);
  auto* label = new ui::Label();
  label->SetName("item_text");
  label->SetText(text_);
  label->SetTextPadding({6, 0, 6, 0});
  // Lets the mouse through to the item, so a click on the text selects the entry.
  label->SetMouseEnabled(false);
  Add(label);
}

MsgBoxDump::MsgBoxDump(std::string title, std::string report_name, base::WeakPtr<ToolsController> controller) :
    ui::Box(new ui::Layout()), title_(std::move(title)), report_name_(std::move(report_name)),
    controller_(std::move(controller)) {}

MsgBoxDump::~MsgBoxDump() {
  if (UiServices* services = GetUiServices()) services->ReportPopupDestroy(report_name_);
  // Takes down a "creating" toast that is still up, since no reply can reach this dialog to remove
  // it any more.
  UINotify::GetInstance()->RemoveToast(toast_id_);
  // Undoes the registrations made in Init. Without RemoveObserver the controller would go on
  // calling a destroyed dialog.
  if (ToolsController* c = controller_.get()) {
    c->UnregisterBrandInfoEvent();
    c->ResetProcessListDelivered();
    c->RemoveObserver(this);
  }
}

void MsgBoxDump::Init() {
  BlockBehind(this);
  if (GetParent()) parent_ = GetParent()->GetWeakPtr();
  SetText(this, "msg_title", title_);
  if (auto* close = FindSubControl("msg_cls_btn")) close->AttachClick(BindVoid(this, &MsgBoxDump::Close));
  dump_type_combo_ = dynamic_cast<ui::Combo*>(FindSubControl("combo_select_dump_type"));
  if (dump_type_combo_) {
    // The number stored in each entry is the dump type that OnDumpClicked sends. The first entry,
    // 1, is preselected.
    dump_type_combo_->Add(new ComboSelectDumpItem(GetLanguageText("STRING_TAB_TOOLS_DUMP_TYPE_MINI"), 1));
    dump_type_combo_->Add(new ComboSelectDumpItem(GetLanguageText("STRING_TAB_TOOLS_DUMP_TYPE_FULL"), 2));
    dump_type_combo_->SelectItem(0);
  }
  create_button_ = FindSubControl("btn_create_dump");
  if (create_button_) create_button_->AttachClick(Bind(this, &MsgBoxDump::OnDumpClicked));
  refresh_button_ = FindSubControl("btn_refresh_proc_list");
  if (refresh_button_) refresh_button_->AttachClick(Bind(this, &MsgBoxDump::OnRefreshClick));
  select_all_ = dynamic_cast<ui::CheckBox*>(FindSubControl("select_all"));
  if (select_all_) {
    base::WeakPtr<ui::PlaceHolder> weak = GetWeakPtr();
    // Attaches one handler for ticking and one for unticking. checked is captured by value, so
    // each handler keeps its own state.
    for (bool checked : {true, false}) {
      auto handler = [weak, checked](ui::EventArgs*) {
        if (auto* self = AliveAs<MsgBoxDump>(weak)) self->CheckAllRows(checked);
        return true;
      };
      if (checked) {
        select_all_->AttachSelect(handler);
      } else {
        select_all_->AttachUnSelect(handler);
      }
    }
  }
  list_ = dynamic_cast<ui::ListBox*>(FindSubControl("proc_info_list_dump"));
  checking_view_ = FindSubControl("result_checking");
  result_view_ = FindSubControl("result");
  empty_view_ = FindSubControl("result_empty");
  // Comes after the controls are looked up, because OnProcessListEnum gives up when list_ is still
  // null.
  if (ToolsController* c = controller_.get()) {
    c->AddObserver(this);
    c->RegisterBrandInfoEvent();
  }
  // Nothing is selected yet. The button and the view change when the controller delivers a list or
  // reports that there is none.
  if (create_button_) create_button_->SetEnabled(false);
  ShowView(View::kChecking);
  if (UiServices* services = GetUiServices()) services->ReportPopupView(report_name_);
}

void MsgBoxDump::Close() { RemoveFromParent(this, parent_); }

// Shows one of the three views and hides the other two.
void MsgBoxDump::ShowView(View view) {
  if (checking_view_) checking_view_->SetFadeVisible(view == View::kChecking);
  if (result_view_) result_view_->SetFadeVisible(view == View::kList);
  if (empty_view_) empty_view_->SetFadeVisible(view == View::kEmpty);
}

// Replaces all rows with the new list and starts with every process ticked. Ticks made in the
// earlier list are not carried over.
void MsgBoxDump::OnProcessListEnum(const std::vector<DumpProcessInfo>& list, bool refreshed) {
  if (!list_) return;
  list_->RemoveAll();
  base::WeakPtr<ui::PlaceHolder> weak = GetWeakPtr();
  for (const DumpProcessInfo& info : list) {
    // The rows report through a weak pointer, so they never call into a dialog that is gone.
    auto* row = new ItemDumpProcInfo(info, [weak](bool) {
      if (auto* self = AliveAs<MsgBoxDump>(weak)) self->OnRowCheckChanged();
    });
    ui::WindowBuilder::Create(kDumpRowLayout, nullptr, row);
    list_->Add(row);
  }
  if (select_all_) {
    select_all_->Selected(true, true);
    // New rows start unticked, and select-all may still be ticked from the earlier list. After a
    // refresh the rows are therefore ticked directly, without relying on select-all's handler.
    if (refreshed) CheckAllRows(true);
  }
  ShowView(View::kList);
}

// Sets the rows without raising their events, so OnRowCheckChanged does not run once per row; the
// create button is set here instead.
void MsgBoxDump::CheckAllRows(bool checked) {
  for (size_t i = 0; list_ && i < list_->GetCount(); ++i) {
    auto* row = dynamic_cast<ItemDumpProcInfo*>(list_->GetItemAt(i));
    if (row && row->checkbox()) row->checkbox()->Selected(checked, false);
  }
  if (create_button_) create_button_->SetEnabled(checked);
}

// Recounts all rows after a single change. With 2 of 3 ticked, select-all is cleared and the
// create button stays enabled; with none ticked the button is disabled.
void MsgBoxDump::OnRowCheckChanged() {
  size_t rows = 0;
  size_t checked = 0;
  for (size_t i = 0; list_ && i < list_->GetCount(); ++i) {
    auto* row = dynamic_cast<ItemDumpProcInfo*>(list_->GetItemAt(i));
    if (!row) continue;
    ++rows;
    if (row->checkbox() && row->checkbox()->IsSelected()) ++checked;
  }
  // The false keeps select-all from raising its own event. With it, unticking one row would run
  // CheckAllRows(false) and clear all the others.
  if (select_all_) select_all_->Selected(rows == checked, false);
  if (create_button_) create_button_->SetEnabled(checked > 0);
}

bool MsgBoxDump::OnRefreshClick(ui::EventArgs*) {
  // Only asks; the answer arrives through OnProcessListEnum or OnProcessListEmpty, and the present
  // rows stay until then.
  if (ToolsController* c = controller_.get()) c->RequestProcessListRefresh();
  return true;
}

bool MsgBoxDump::OnDumpClicked(ui::EventArgs*) {
  ToolsController* c = controller_.get();
  if (!list_ || !c) return false;
  // Maps each ticked process id to its process type. If an id occurs twice, the later row wins.
  std::unordered_map<uint32_t, std::string> request;
  for (size_t i = 0; i < list_->GetCount(); ++i) {
    auto* row = dynamic_cast<ItemDumpProcInfo*>(list_->GetItemAt(i));
    if (row && row->checkbox() && row->checkbox()->IsSelected()) request[row->info().pid] = row->info().process_type;
  }
  // Used when the combo is missing or nothing is selected in it; it matches the preselected entry.
  tk::DumpType type = 1;
  if (dump_type_combo_) {
    int sel = dump_type_combo_->GetCurSel();
    auto* item = sel >= 0 ? dynamic_cast<ComboSelectDumpItem*>(dump_type_combo_->GetItemAt(static_cast<size_t>(sel)))
                          : nullptr;
    if (item) type = item->value();
  }
  // Disabled before the request goes out, so that a reply arriving during the call can enable it
  // again without being overridden.
  if (create_button_) create_button_->SetEnabled(false);
  c->DumpSelectedProcesses(request, type);
  return true;
}

void MsgBoxDump::OnDumpCreating() {
  // Removes an earlier toast first, so at most one "creating" toast of this dialog is up. The new
  // id is kept for the reply or the destructor to take it down.
  UINotify::GetInstance()->RemoveToast(toast_id_);
  toast_id_ = UINotify::GetInstance()->ShowToast(GetLanguageText("STRING_TAB_TOOLS_DUMP_CREATING"), kToastLoading,
                                                 nullptr, -1);
}

void MsgBoxDump::OnDumpSelectProcess(bool ok, const tk::CollectDumpResult& result) {
  UINotify::GetInstance()->RemoveToast(toast_id_);
  // Forgotten once removed, so the destructor does not act on a finished toast.
  toast_id_ = 0;
  if (ok) {
    std::string path = result.real_dump_dir;
    base::WeakPtr<ui::PlaceHolder> weak = GetWeakPtr();
    base::WeakPtr<ToolsController> controller = controller_;
    UINotify::GetInstance()->ShowToast(
        FormatLanguageText("STRING_TAB_TOOLS_DUMP_TOAST_SUCCESS", {path}), kToastOpenFile,
        [weak, controller, path](BtnType type) {
          // The toast can outlast the dialog; its click opens the folder only while the dialog and
          // the controller both exist.
          if (type != kBtnTypeToast || !weak) return;
          if (ToolsController* c = controller.get()) c->OpenInExplorer(path);
        },
        -1);
  } else {
    // Access denied gets a translated text; other failures show the message that came with the
    // result.
    std::string reason = result.result == tk::kDumpAccessDenied ? GetLanguageText("STRING_TAB_TOOLS_DUMP_ACCESS_DENIED")
                                                                : result.error_msg;
    UINotify::GetInstance()->ShowToast(FormatLanguageText("STRING_TAB_TOOLS_DUMP_TOAST_FAILED", {reason}),
                                       kToastError, nullptr, 2000);
  }
  // Enabled after success and failure alike, so the same selection can be dumped again.
  if (create_button_) create_button_->SetEnabled(true);
}

// Nothing to dump: the rows stay in the hidden list for the next refresh.
void MsgBoxDump::OnProcessListEmpty() {
  ShowView(View::kEmpty);
  if (create_button_) create_button_->SetEnabled(false);
}

void ItemDumpProcInfo::Init() {
  checkbox_ = dynamic_cast<ui::CheckBox*>(FindSubControl("checkbox"));
  // Done before the handlers are attached, so setting up a row does not report a change to the
  // dialog.
  if (checkbox_) checkbox_->Selected(false, false);
  SetText(this, "name", info_.name);
  SetText(this, "pid", std::to_string(info_.pid));
  SetText(this, "type", info_.process_type);
  if (auto* cmd = dynamic_cast<ui::Label*>(FindSubControl("cmd_line"))) {
    cmd->SetText(info_.cmd_line);
    // Gives the whole command line on hover, for when the label is too narrow for it.
    cmd->SetToolTipText(info_.cmd_line);
  }
  if (!checkbox_) return;
  base::WeakPtr<ui::PlaceHolder> weak = GetWeakPtr();
  // One handler serves ticking and unticking, because it reads the new state from the checkbox
  // itself.
  auto handler = [weak](ui::EventArgs*) {
    auto* self = AliveAs<ItemDumpProcInfo>(weak);
    if (self && self->checkbox_ && self->on_check_) self->on_check_(self->checkbox_->IsSelected());
    return true;
  };
  checkbox_->AttachSelect(handler);
  checkbox_->AttachUnSelect(handler);
}

// Process monitor dialog.

MsgBoxProcessMonitor::MsgBoxProcessMonitor(std::string title, std::string report_name,
                                           const zel::plugin::brand_info::BasicBrandInfo& brand,
                                           base::WeakPtr<ToolsController> controller) :
    ui::Box(new ui::Layout()), title_(std::move(title)), report_name_(std::move(report_name)),
    exe_name_(brand.exe_filename), controller_(std::move(controller)) {}

MsgBoxProcessMonitor::~MsgBoxProcessMonitor() {
  // Cancels scroll timers that are still waiting. The monitor itself is not stopped here; the
  // close button's handler does that.
  RenewFlag(cancel_);
  if (UiServices* services = GetUiServices()) services->ReportPopupDestroy(report_name_);
}

void MsgBoxProcessMonitor::Init() {
  BlockBehind(this);
  if (GetParent()) parent_ = GetParent()->GetWeakPtr();
  SetText(this, "msg_title", title_);
  base::WeakPtr<ui::PlaceHolder> weak = GetWeakPtr();
  if (auto* close = FindSubControl("msg_cls_btn")) {
    // The user's close stops the monitor and then removes the dialog. Close on its own, as the tab
    // calls it, leaves the monitor running.
    close->AttachClick([weak](ui::EventArgs*) {
      auto* self = AliveAs<MsgBoxProcessMonitor>(weak);
      if (!self) return true;
      if (ToolsController* c = self->controller_.get()) c->StopProcessMonitor();
      self->Close();
      return true;
    });
  }
  clean_button_ = FindSubControl("btn_clean");
  if (clean_button_) clean_button_->AttachClick(BindVoid(this, &MsgBoxProcessMonitor::ClearLists));
  start_button_ = FindSubControl("btn_monitor_start");
  if (start_button_) {
    // Sends the request and empties the lists for the new run. The buttons do not switch here but
    // when SetRunning is called with the reported state.
    start_button_->AttachClick([weak](ui::EventArgs*) {
      auto* self = AliveAs<MsgBoxProcessMonitor>(weak);
      if (!self) return true;
      if (ToolsController* c = self->controller_.get()) c->StartProcessMonitor(self->exe_name_);
      self->ClearLists();
      return true;
    });
  }
  stop_button_ = FindSubControl("btn_monitor_stop");
  if (stop_button_) {
    stop_button_->AttachClick([weak](ui::EventArgs*) {
      auto* self = AliveAs<MsgBoxProcessMonitor>(weak);
      if (self) {
        if (ToolsController* c = self->controller_.get()) c->StopProcessMonitor();
      }
      return true;
    });
  }
  // Both sections contain a "notice" and a "monitor_process_list", so each is searched inside its
  // own box; a search from the dialog could not tell them apart.
  struct Section {
    const char* box;
    const char* text_id;
    ui::ListBox** list;
  };
  for (const Section& section :
       {Section{"process_result", "STRING_TAB_TOOLS_SYSTEM_MONITOR_SUB_MONITOR_PROCESS_NORMAL", &normal_list_},
        Section{"kernel_process_result", "STRING_TAB_TOOLS_SYSTEM_MONITOR_SUB_MONITOR_PROCESS_KERNEL",
                &kernel_list_}}) {
    auto* box = dynamic_cast<ui::Box*>(FindSubControl(section.box));
    if (!box) continue;
    SetText(box, "notice", FormatProductText(section.text_id, exe_name_));
    *section.list = Find<ui::ListBox>(box, "monitor_process_list");
  }
  auto_scroll_ = dynamic_cast<ui::CheckBox*>(FindSubControl("checkbox_auto_scroll"));
  if (auto_scroll_) auto_scroll_->Selected(true, false);
  // Starts out as stopped, with the start button showing, until a report says otherwise.
  SetRunning(false);
  ClearLists();
  if (UiServices* services = GetUiServices()) services->ReportPopupView(report_name_);
}

void MsgBoxProcessMonitor::Close() { RemoveFromParent(this, parent_); }

void MsgBoxProcessMonitor::SetRunning(bool running) {
  if (start_button_) start_button_->SetFadeVisible(!running);
  if (stop_button_) stop_button_->SetFadeVisible(running);
}

void MsgBoxProcessMonitor::ClearLists() {
  if (normal_list_) normal_list_->RemoveAll();
  if (kernel_list_) kernel_list_->RemoveAll();
  // With both lists empty there is nothing to clean; OnProcessExit enables the button again with
  // the next row.
  if (clean_button_) clean_button_->SetEnabled(false);
}

void MsgBoxProcessMonitor::OnProcessExit(const mp::ProcessExitInfo& info) {
  // Keeps only exits of the product's own program. Folders, case and the ".exe" ending are
  // ignored, so "C:\x\App.exe" matches "app".
  if (!SameExecutableName(LastPathComponent(info.process_name), LastPathComponent(exe_name_))) return;
  // Exit type 0 goes to the kernel list with its own row class and layout; all other types go to
  // the normal list.
  bool kernel = info.exit_type == 0;
  ui::ListBox* list = kernel ? kernel_list_ : normal_list_;
  if (!list) return;
  ItemProcessInfo* row = kernel ? new ItemKernelProcessInfo(info) : new ItemProcessInfo(info);
  ui::WindowBuilder::Create(kernel ? kKernelRowLayout : kMonitorRowLayout, nullptr, row);
  list->Add(row);
  // The setting is read when the row arrives, so unticking the box afterwards does not call back a
  // scroll already planned.
  if (auto_scroll_ && auto_scroll_->IsSelected()) {
    ToolsCancelFlag flag = cancel_;
    base::WeakPtr<ui::PlaceHolder> weak_list = list->GetWeakPtr();
    // Scrolls down a moment after the row was added. The flag covers a dialog that closes in
    // between, the weak pointer a list that is gone.
    ui::GlobalManager::Timers().AddTimer(
        [flag, weak_list] {
          if (*flag) return;
          if (auto* l = AliveAs<ui::ListBox>(weak_list)) l->EndDown();
        },
        100, 1, [flag, weak_list] { return !*flag && weak_list; });
  }
  if (clean_button_ && !clean_button_->IsEnabled()) clean_button_->SetEnabled(true);
}

namespace {

// Text and colour are always set; a tooltip only when one is given and not empty, so no blank hint
// pops up.
void SetRowLabel(ui::Box* row, const char* name, const std::string& text, const std::string& color,
                 const std::string* tooltip = nullptr) {
  auto* label = Find<ui::Label>(row, name);
  if (!label) return;
  label->SetText(text);
  label->SetTextColor(color);
  if (tooltip && !tooltip->empty()) label->SetToolTipText(*tooltip);
}

// An id of 0 counts as unknown.
std::string IdOrNA(uint32_t id) { return id == 0 ? "N/A" : std::to_string(id); }

// Milliseconds to seconds with two decimals: 1534 gives "1.53s".
std::string RunningTime(uint64_t ms) { return base::StringPrintf("%.2fs", static_cast<double>(ms) / 1000.0); }

// Upper-case digits without padding: 5 gives "0x5", 3221225477 gives "0xC0000005".
std::string ExitCodeHex(uint32_t code) { return base::StringPrintf("0x%X", code); }

}  // namespace

// Fills a row of the normal list. Exit type 2 colours the whole row as a warning; type 1 is
// labelled as the process's own exit and any other type as caused by another.
void ItemProcessInfo::Init() {
  const std::string color = info_.exit_type == 2 ? "color_warning" : "black";
  SetRowLabel(this, "time", LocalTimeOfDay(info_.exit_time_s), color);
  SetRowLabel(this, "process_name", LastPathComponent(info_.process_name), color);
  SetRowLabel(this, "pid", IdOrNA(info_.exit_process_id), color);
  SetRowLabel(this, "exit_type",
              GetLanguageText(info_.exit_type == 1 ? "STRING_TAB_TOOLS_SYSTEM_MONITOR_SUB_MONITOR_PROCESS_EXIT_SELF"
                                                   : "STRING_TAB_TOOLS_SYSTEM_MONITOR_SUB_MONITOR_PROCESS_EXIT_OTHER"),
              color);
  SetRowLabel(this, "exit_code", ExitCodeHex(info_.exit_code), color, &info_.exit_code_text);
  SetRowLabel(this, "running_time", RunningTime(info_.running_time_ms), color);
  SetRowLabel(this, "terminate_pid", IdOrNA(info_.terminate_process_id), color);
  const std::string name = info_.terminate_process_name.empty() ? "N/A" : info_.terminate_process_name;
  SetRowLabel(this, "terminate_name", name, color, &name);
}

// Fills a row of the kernel list, which has no labels for a terminating process. Here a non-zero
// exit code, not the exit type, gives the warning colour.
void ItemKernelProcessInfo::Init() {
  const std::string color = info_.exit_code != 0 ? "color_warning" : "black";
  SetRowLabel(this, "time", LocalTimeOfDay(info_.exit_time_s), color);
  SetRowLabel(this, "process_name", LastPathComponent(info_.process_name), color);
  SetRowLabel(this, "pid", IdOrNA(info_.exit_process_id), color);
  std::string code = ExitCodeHex(info_.exit_code);
  // The text follows the number directly: code 5 with the text "Denied" reads "0x5:Denied". The
  // tooltip holds the text alone.
  if (!info_.exit_code_text.empty()) code += ":" + info_.exit_code_text;
  SetRowLabel(this, "exit_code", code, color, &info_.exit_code_text);
  SetRowLabel(this, "running_time", RunningTime(info_.running_time_ms), color);
}

}  // namespace curavel
