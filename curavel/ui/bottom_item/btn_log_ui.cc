/*
 * Opens the log file or the data folder, or packs log folders together, from a dialog raised by a
 * bottom bar button. The button owns the controller, while the dialog and the engine callbacks
 * hold it weakly, so a reply that comes after the controller is gone does nothing. Init must have
 * fetched the tools object before a pack can start. A pack sends a JSON list of folders and puts
 * up a loading toast; the reply filters the left-out items and ShowTips replaces the toast,
 * relying on the toast id and start tick kept in the controller.
 */
#include "curavel/ui/bottom_item/btn_log_ui.h"

#include <set>

#include <nlohmann/json.hpp>

#include "base/command_line.h"
#include "base/json_text.h"
#include "curavel/ui/common/shell_open.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "plugins/tools_kit/public/tools_kit_records.h"

namespace curavel {

namespace {

// Path components, with either separator.
std::vector<std::string> Components(const std::string& path) {
  // Empty pieces are dropped, so "C:\logs\" and "C:/logs" both give {"C:", "logs"}.
  std::vector<std::string> out;
  std::string current;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// A strict parent: every component of `parent` starts `child`, which has more.
bool IsParentFolder(const std::string& parent, const std::string& child) {
  std::vector<std::string> p = Components(parent);
  std::vector<std::string> c = Components(child);
  // Whole components are compared because a plain prefix test would take "/b/log" for a parent of
  // "/b/logs". Equal paths stop here, as neither has more components.
  if (p.size() >= c.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != c[i]) return false;
  }
  return true;
}

// Weakly bound click of a dialog button: runs the action while the controller
// exists, then closes the dialog.
template <typename Action>
ui::EventCallback DialogAction(MsgBoxLog* dialog, base::WeakPtr<LogController> controller, Action action) {
  base::WeakPtr<MsgBoxLog> weak = base::AsWeakPtr(dialog);
  return [weak, controller, action](ui::EventArgs*) {
    // The controller is looked up at click time, not when the button is bound. The dialog closes
    // even when the controller is gone, and it is tested after the action in case the action has
    // already removed it.
    if (LogController* c = controller.get()) action(c);
    if (weak) weak->Close();
    return true;
  };
}

void SetButtonText(ui::Control* button, const std::string& text) {
  if (!button) return;
  auto* box = dynamic_cast<ui::Box*>(button);
  // The caption belongs to a child label named "text", not to the button itself; without such a
  // label nothing changes.
  auto* label = box ? dynamic_cast<ui::Label*>(box->FindSubControl("text")) : nullptr;
  if (label) label->SetText(text);
}

}  // namespace

std::vector<std::string> GetBrandPackDirs(const std::string& log_dir, const std::string& dump_dir) {
  std::vector<std::string> dirs;
  // Only the shorter path is tried as the parent, and a folder inside the other is dropped so that
  // its files are not packed twice. "/b/data" with "/b/data/dump" gives just "/b/data", while
  // "/b/log" with "/b/dump" gives both.
  if (log_dir.size() < dump_dir.size()) {
    dirs.push_back(log_dir);
    if (!IsParentFolder(log_dir, dump_dir)) dirs.push_back(dump_dir);
  } else {
    dirs.push_back(dump_dir);
    if (!IsParentFolder(dump_dir, log_dir)) dirs.push_back(log_dir);
  }
  return dirs;
}

std::string PackLeftOutText(const std::vector<zel::plugin::tools_kit::PacketLeftOut>& left_out) {
  namespace tk = zel::plugin::tools_kit;
  if (left_out.empty()) return {};
  // At most three items are named and the rest are counted: with five left out, the closing text
  // gets the number 2.
  constexpr size_t kNamed = 3;
  std::string list;
  for (size_t i = 0; i < left_out.size() && i < kNamed; ++i) {
    const tk::PacketLeftOut& item = left_out[i];
    const std::string& reason = item.reason;
    // Folders by their path, files by their name.
    const bool folder = reason == tk::kLeftOutNotFound || reason == tk::kLeftOutNotFolder;
    std::vector<std::string> parts = Components(item.path);
    // A path with no components, such as a lone separator, is shown whole, since back() on an
    // empty vector is undefined.
    const std::string name = folder || parts.empty() ? item.path : parts.back();
    // A reason not matched here gets the general failure text.
    const char* id = reason == tk::kLeftOutNotFound    ? "STRING_TAB_PACKET_LOG_LEFT_OUT_NOT_FOUND"
                     : reason == tk::kLeftOutNotFolder ? "STRING_TAB_PACKET_LOG_LEFT_OUT_NOT_FOLDER"
                     : reason == tk::kLeftOutLink      ? "STRING_TAB_PACKET_LOG_LEFT_OUT_LINK"
                     : reason == tk::kLeftOutNotRegular ? "STRING_TAB_PACKET_LOG_LEFT_OUT_NOT_REGULAR"
                     : reason == tk::kLeftOutTooLarge  ? "STRING_TAB_PACKET_LOG_LEFT_OUT_TOO_LARGE"
                                                       : "STRING_TAB_PACKET_LOG_LEFT_OUT_FAILED";
    const std::string named = FormatLanguageText(id, {name});
    // Joining goes through a language string so that each translation sets its own separator.
    // Three names nest as JOIN(JOIN(a, b), c).
    list = list.empty() ? named : FormatLanguageText("STRING_TAB_PACKET_LOG_LEFT_OUT_JOIN", {list, named});
  }
  if (left_out.size() > kNamed)
    list = FormatLanguageText("STRING_TAB_PACKET_LOG_LEFT_OUT_MORE", {list, std::to_string(left_out.size() - kNamed)});
  return FormatLanguageText("STRING_TAB_PACKET_LOG_LEFT_OUT_TITLE", {list});
}

bool CanPackAllLogs() {
  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  // Without the switch the full pack is offered; only one exact, case-sensitive value turns it
  // off.
  if (!command_line->HasSwitch("brand")) return true;
  return command_line->GetSwitchValueASCII("brand") != "Tesmar";
}

bool LogController::Init() {
  std::shared_ptr<zel::Engine> engine = GetUiServices()->GetEngine();
  // A missing engine still counts as success; both objects stay empty and PackLogFile answers with
  // its error toast.
  if (!engine) return true;
  base::WeakPtr<LogController> weak = AsWeakPtr();
  engine->GetGlobalObject("tools_kit", [weak](std::shared_ptr<zel::Object> object) {
    if (weak && object) weak->tools_kit_ = std::move(object);
  });
  engine->GetGlobalObject("task_proxy", [weak](std::shared_ptr<zel::Object> object) {
    if (weak) weak->task_proxy_ = std::move(object);
  });
  return true;
}

bool LogController::PackLogFile(bool all) {
  UiServices* shell = GetUiServices();
  UINotify* notify = UINotify::GetInstance();
  // Kept in a member because ShowTips needs it to work out the duration when the reply comes.
  start_tick_ = shell->TickCountMs();
  zel::plugin::brand_info::BasicBrandInfo brand = shell->GetCurrentBrandInfo();
  shell->ReportStartPackageClick(start_tick_, all ? brand.name : std::string());
  notify->CollectPagesUserData();
  if (!tools_kit_) {
    // Nothing can be packed: say so rather than leave a packing notice up.
    notify->RemoveToast(toast_id_);
    toast_id_ = notify->ShowToast(GetLanguageText("STRING_TAB_PACKET_LOG_ERROR_TITLE"), kToastError, nullptr, 2000);
    return true;
  }
  // No callback is given, so packing goes ahead whatever the outcome of this save.
  tools_kit_->Invoke("action.save.userdata", shell->GetDiagnosisFilePath(), nullptr);
  zel::plugin::tools_kit::PacketLogDirParam param;
  param.packet_full_path = shell->GetDownloadsPackagePath(brand.name);
  std::string base = shell->GetBrandDataDir();
  // The program's own working folders may not exist yet: that is no loss.
  std::set<std::string> own_dirs;
  for (const std::string& dir : {shell->GetLogDir(), shell->GetTraceDir(), shell->GetRecoverDir(), shell->GetDumpDir()}) {
    param.files_dir.push_back(zel::plugin::tools_kit::PacketFileEntry{"", base, {dir}});
    // The same string goes into the request and the set, because the reply's left-out paths are
    // matched against it exactly.
    own_dirs.insert(dir);
  }
  if (all) {
    // Brand folders are not added to own_dirs, so a missing one is normally reported to the user.
    for (const std::string& dir : GetBrandPackDirs(brand.log_dir, brand.dump_dir)) {
      param.files_dir.push_back(zel::plugin::tools_kit::PacketFileEntry{brand.name, dir, {dir}});
    }
  }
  // The reply may come after the controller is gone. The path and the folder set are captured by
  // value because the locals end with this call.
  base::WeakPtr<LogController> weak = AsWeakPtr();
  std::string zip_path = param.packet_full_path;
  tools_kit_->Invoke("action.packet.log.dir", base::WriteJsonText(nlohmann::json(param)),
                     [weak, zip_path, own_dirs](bool ok, std::string text) {
                       if (!weak) return;
                       zel::plugin::tools_kit::PacketLogDirResult result;
                       zel::plugin::tools_kit::ParsePacketLogDirResult(text, &result);
                       std::vector<zel::plugin::tools_kit::PacketLeftOut> lost;
                       for (auto& item : result.left_out) {
                         const bool missing = item.reason == zel::plugin::tools_kit::kLeftOutNotFound;
                         // A missing dump folder of the program is dropped from the list, but the
                         // same folder left out for another reason is kept.
                         if (!(missing && own_dirs.count(item.path))) lost.push_back(std::move(item));
                       }
                       weak->ShowTips(zip_path, ok, lost);
                     });
  // The member tracks one toast, so the earlier one is removed before its id is overwritten.
  notify->RemoveToast(toast_id_);
  toast_id_ = notify->ShowToast(GetLanguageText("STRING_TAB_PACKET_LOG_DOING_TITLE"), kToastLoading, nullptr, -1);
  return true;
}

void LogController::ShowTips(const std::string& zip_path, bool ok,
                             const std::vector<zel::plugin::tools_kit::PacketLeftOut>& left_out) {
  UiServices* shell = GetUiServices();
  UINotify* notify = UINotify::GetInstance();
  // The duration is reported for failed packs as well as successful ones.
  shell->ReportLogsPackageEnd(start_tick_, shell->TickCountMs() - start_tick_);
  notify->RemoveToast(toast_id_);
  toast_id_ = 0;
  if (ok) {
    base::WeakPtr<LogController> weak = AsWeakPtr();
    // The ids of this toast and of the warning are not stored, so ClearTips and a later pack leave
    // both up; the error toast is tracked.
    notify->ShowToast(FormatLanguageText("STRING_TAB_PACKET_LOG_DONE_TITLE", {zip_path}), kToastOpenFile,
                      [weak, zip_path](BtnType type) {
                        // The toast can outlive the controller, hence the weak check, and only a
                        // click of the toast type opens the folder.
                        if (type == kBtnTypeToast && weak) weak->ShowInExplorer(zip_path);
                      },
                      -1);
    // What the pack could not take stays in view beside it.
    if (!left_out.empty()) notify->ShowToast(PackLeftOutText(left_out), kToastWarning, nullptr, -1);
  } else {
    toast_id_ = notify->ShowToast(GetLanguageText("STRING_TAB_PACKET_LOG_ERROR_TITLE"), kToastError, nullptr, 2000);
  }
}

void LogController::OpenLogFile() {
  GetUiServices()->ReportNavigateClick("open_log_file", "");
  OpenPath(GetUiServices()->GetLogFilePath());
}

void LogController::OpenDataDir() {
  GetUiServices()->ReportNavigateClick("open_data_dir", "");
  OpenPath(GetUiServices()->GetBrandDataDir());
}

// The result is true whether or not anything opened, so callers learn nothing from it.
bool LogController::OpenPath(const std::string& path) {
  ShellOpen(task_proxy_, path);
  return true;
}

bool LogController::ShowInExplorer(const std::string& path) {
  ShowInFolder(task_proxy_, path);
  return true;
}

void LogController::ClearTips() {
  UINotify::GetInstance()->RemoveToast(toast_id_);
  // Zeroed so that a later call does not name a toast already removed.
  toast_id_ = 0;
}

BtnLogUI::BtnLogUI(const btn_ui_params& params) : TabButton(params), controller_(std::make_shared<LogController>()) {}

BtnLogUI::~BtnLogUI() {
  // This must come before the reset, as the controller holds the id of the toast; otherwise a
  // loading notice could stay up with nothing left to remove it.
  controller_->ClearTips();
  controller_.reset();
}

void BtnLogUI::Init() {
  controller_->Init();
  InitCommon();
}

bool BtnLogUI::OnClick(ui::EventArgs*) {
  // The dialog gets the button's name as its popup name, so its view and destroy reports carry
  // that name.
  return OpenDialog(kLogDialogLayout, [this] { return new MsgBoxLog(controller_->AsWeakPtr(), name_); });
}

MsgBoxLog::MsgBoxLog(base::WeakPtr<LogController> controller, std::string popup_name)
    : ui::Box(new ui::Layout()), popup_name_(std::move(popup_name)), controller_(std::move(controller)) {}

MsgBoxLog::~MsgBoxLog() { GetUiServices()->ReportPopupDestroy(popup_name_); }

void MsgBoxLog::Init() {
  // The dialog's mask takes the pointer, so the window behind it cannot be used.
  AttachClick([](ui::EventArgs*) { return true; });
  // Held weakly so that Close does nothing once the parent is gone.
  if (GetParent()) parent_ = GetParent()->GetWeakPtr();
  std::string title = GetLanguageText("STRING_TITLE");
  // Each control is looked up by name and skipped when the layout lacks it, so a layout may leave
  // some out.
  if (auto* close = FindSubControl("msg_cls_btn")) {
    base::WeakPtr<MsgBoxLog> weak = base::AsWeakPtr(this);
    close->AttachClick([weak](ui::EventArgs*) {
      if (weak) weak->Close();
      return true;
    });
  }
  if (auto* button = FindSubControl("button_log_file")) {
    SetButtonText(button, FormatLanguageText("STRING_TAB_MSGBOX_LOG_OPERATE_FILE_TITLE", {title}));
    button->AttachClick(DialogAction(this, controller_, [](LogController* c) { c->OpenLogFile(); }));
  }
  if (auto* button = FindSubControl("button_data_dir")) {
    SetButtonText(button, FormatLanguageText("STRING_TAB_MSGBOX_LOG_OPERATE_DIR_TITLE", {title}));
    button->AttachClick(DialogAction(this, controller_, [](LogController* c) { c->OpenDataDir(); }));
  }
  if (auto* div = FindSubControl("log_zel_div")) div->SetVisible(false);
  if (auto* button = FindSubControl("button_log_dir")) {
    SetButtonText(button, FormatLanguageText("STRING_TAB_MSGBOX_LOG_PACKET_CUR_TITLE", {title}));
    button->AttachClick(DialogAction(this, controller_, [](LogController* c) { c->PackLogFile(false); }));
  }
  if (auto* button = FindSubControl("button_log_all_dir")) {
    std::string display = GetUiServices()->GetCurrentBrandInfo().display_name;
    SetButtonText(button, FormatProductText("STRING_TAB_MSGBOX_LOG_PACKET_ALL_TITLE", display));
    button->AttachClick(DialogAction(this, controller_, [](LogController* c) { c->PackLogFile(true); }));
    // The button is set up like the others and then hidden, which keeps the full pack out of the
    // user's reach in this dialog.
    if (!CanPackAllLogs()) button->SetVisible(false);
  }
  GetUiServices()->ReportPopupView(popup_name_);
}

void MsgBoxLog::Close() {
  // The cast to ui::Box is unchecked, so the dialog must be placed in a box. Removal may destroy
  // the dialog, so nothing may touch its members afterwards.
  if (auto* parent = static_cast<ui::Box*>(static_cast<ui::Control*>(parent_.get()))) parent->Remove(this);
}

}  // namespace curavel
