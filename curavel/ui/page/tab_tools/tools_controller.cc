/*
 * Turns requests from the tools tab into JSON calls on plugin objects and routes the replies back
 * to the interface. Init looks the objects up asynchronously, so their members stay null until the
 * answers arrive and the methods test them before use. Trace and monitor replies go to the single
 * delegate, while process lists and dump results go to all observers. The process list has its own
 * subscription, which must be registered separately and is gated by two flags. Callbacks capture a
 * weak pointer, so a reply that arrives after the controller is gone does nothing.
 */
#include "curavel/ui/page/tab_tools/tools_controller.h"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/base_paths.h"
#include "base/file_path.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/string_util.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/shell_open.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/page/tab_tools/network_tools.h"
#include "curavel/ui/page/tab_tools/tab_tools_ui.h"

namespace curavel {

namespace tk = zel::plugin::tools_kit;
namespace mp = zel::plugin::monitor_process;

namespace {

// The first item gets 12, the next 13, and so on across all lists. It is a plain int without a
// lock, so items have to be made on one thread.
int g_next_tool_item_id = 12;

constexpr const char* kKernelFlag = "base+dispatcher+virt_alloc+fileio+cswitch+network";
// The two literals are joined into one string. The plus sign that ends the first is needed, or
// "filerename" and "processcreate" would fuse into one unknown name.
constexpr const char* kStackwalk =
    "profile+cswitch+readythread+filecreate+fileread+filewrite+fileflush+fileclose+filedelete+filerename+"
    "processcreate+processdelete+virtualalloc+virtualfree+imageload+imageunload+syscallenter";
// In xperf's provider syntax the empty fields between the colons leave flags and level at their
// defaults, and 'stack' asks for call stacks. It applies only to the provider it is attached to.
constexpr const char* kUserProvider =
    "microsoft-windows-win32k+Microsoft-Windows-TCPIP:::'stack'+5fd8d58b-a6b2-4393-a78f-2b2729275331";
// Counted in bytes, not characters, so text outside ASCII reaches the limit sooner.
constexpr size_t kMaxAnnotationBytes = 64;

ToolItemInfo MakeItem(int type, const char* title_id, const char* content_id, const char* action,
                      const char* report_name) {
  ToolItemInfo item;
  item.type = type;
  item.id = NextToolItemId();
  item.title = GetLanguageText(title_id);
  // A null id is allowed and leaves the content empty, as for the dump item. The title id has no
  // such check and must be given.
  if (content_id) item.content = GetLanguageText(content_id);
  item.action = action;
  item.report_name = report_name;
  return item;
}

// Missing services and a missing engine both come back as null, so callers need a single test.
std::shared_ptr<zel::Engine> Engine() {
  UiServices* services = GetUiServices();
  return services ? services->GetEngine() : nullptr;
}

// An empty folder gives an empty path, not the bare name, which would be resolved against the
// working directory.
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return {};
  return base::FilePath(dir).Append(name).value();
}

// Built from the executable's folder so that the result doesn't depend on the working directory.
// It is empty when that folder can't be found.
std::string CertificatesFolder() {
  base::FilePath exe_dir;
  if (!base::PathService::Get(base::DIR_EXE, &exe_dir)) return {};
  return exe_dir.Append("resources").Append("certs").value();
}

}  // namespace

void ShowAccessDeniedRestartToast() {
  UINotify::GetInstance()->ShowToast(
      GetLanguageText("STRING_TOAST_RESTART_TITLE_ACCESS_DENIED"), kToastRestart,
      [](BtnType type) {
        // The callback receives other button types too; only a press on the toast's own button
        // restarts the program.
        if (type == kBtnTypeToast) UINotify::GetInstance()->RestartAsAdmin();
      },
      -1);
}

int NextToolItemId() { return g_next_tool_item_id++; }
void ResetToolItemIdsForTesting() { g_next_tool_item_id = 12; }

// Puts the main process first and keeps the others in their order. The main process is the first
// record whose parent is 0 or is not in the list. With pid/parent pairs 20/10, 10/4 and 30/10,
// parent 4 is absent, so 10 is the main one and the result is 10, 20, 30.
std::vector<zel::sysinfo::ProcUsageInfo> OrderBrandProcesses(const std::vector<zel::sysinfo::ProcUsageInfo>& list) {
  if (list.empty()) return {};
  std::unordered_set<uint32_t> pids;
  // All pids are collected before any parent is looked up, because a child can be listed ahead of
  // its parent.
  for (const auto& record : list) pids.insert(record.pid);
  // Fallback for a list in which every parent is present, such as a loop left by reused pids: the
  // first record then leads.
  uint32_t main_pid = list.front().pid;
  for (const auto& record : list) {
    if (record.parent_pid == 0 || !pids.contains(record.parent_pid)) {
      main_pid = record.pid;
      break;
    }
  }
  std::vector<zel::sysinfo::ProcUsageInfo> out;
  out.reserve(list.size());
  for (const auto& record : list) {
    if (record.pid == main_pid) out.push_back(record);
  }
  for (const auto& record : list) {
    if (record.pid != main_pid) out.push_back(record);
  }
  return out;
}

// Splits a name such as "app.exe (gpu)": the brackets are at 8 and 12, so three characters from 9
// give the type "gpu", and the first eight, trimmed at the end, give "app.exe". Without a "("
// ahead of a ")" the whole name is kept and the type is left unset.
DumpProcessInfo ToDumpProcessInfo(const zel::sysinfo::ProcUsageInfo& record) {
  DumpProcessInfo info;
  info.pid = record.pid;
  info.cmd_line = record.cmd_line;
  size_t open = record.name.find('(');
  size_t close = record.name.find(')');
  if (open != std::string::npos && close != std::string::npos && open < close) {
    info.process_type = record.name.substr(open + 1, close - open - 1);
    std::string name = record.name.substr(0, open);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r' || name.back() == '\n'))
      name.pop_back();
    info.name = name;
  } else {
    info.name = record.name;
  }
  return info;
}

// Reduces a process type to one short path component: "a/b/gpu" becomes "gpu", and text that ends
// in a slash becomes empty. An empty result is valid, so callers must accept it.
std::string SafeDumpAnnotation(const std::string& process_type) {
  size_t slash = process_type.find_last_of("/\\");
  std::string last = slash == std::string::npos ? process_type : process_type.substr(slash + 1);
  std::string out;
  for (char c : last) {
    // Plain char may be signed. Without the cast, UTF-8 bytes from 0x80 up would be negative,
    // compare below 0x20 and be dropped as control characters.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    out += c;
  }
  if (out.size() > kMaxAnnotationBytes) {
    // Steps back while the first byte to be cut is a continuation byte. If a three-byte character
    // occupies bytes 62 to 64, cut moves from 64 to 62 and the character is dropped whole. Reading
    // out[64] is in range because the size is above 64 here.
    size_t cut = kMaxAnnotationBytes;
    // Never split a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // Tested last, since removing control characters can itself leave "." or "..".
  if (out == "." || out == "..") return {};
  return out;
}

std::string TraceFileStamp(const base::Time::Exploded& local) { return "trace_" + base::FileTimeStamp(local); }

ToolsController::~ToolsController() = default;

uint64_t ToolsController::Now() const {
  UiServices* services = GetUiServices();
  return services ? services->TickCountMs() : 0;
}

// Succeeds even without an engine; the tools then simply have no plugin object to call.
bool ToolsController::Init() {
  UiServices* services = GetUiServices();
  trace_dir_ = services ? services->GetTraceDir() : std::string();
  std::shared_ptr<zel::Engine> engine = Engine();
  if (!engine) return true;
  base::WeakPtr<ToolsController> weak = AsWeakPtr();
  engine->GetGlobalObject("tools_kit", [weak](std::shared_ptr<zel::Object> object) {
    if (weak && object) weak->tools_kit_ = std::move(object);
  });
  engine->GetGlobalObject("task_proxy", [weak](std::shared_ptr<zel::Object> object) {
    if (weak) weak->task_proxy_ = std::move(object);
  });
  engine->GetGlobalObject("monitor_process", [weak](std::shared_ptr<zel::Object> object) {
    if (!weak || !object) return;
    weak->monitor_process_ = object;
    // Subscribed as soon as the object arrives, not when monitoring starts, so no exit is missed
    // between the start request and its reply. A null is passed for the id because this
    // subscription is not removed by id here.
    object->RegisterEventCallback(
        "event.monitor.process",
        [weak](std::string payload) {
          if (weak) weak->OnMonitorProcessEvent(payload);
        },
        nullptr);
  });
  return true;
}

const std::vector<ToolItemInfo>& ToolsController::GetDiagnosisItems() {
  diagnosis_items_.push_back(MakeItem(kToolRecordTrace, "STRING_TAB_TOOLS_TRACE_TITLE",
                                      "STRING_TAB_TOOLS_TRACE_SUB_TITLE", "", "record_trace"));
  diagnosis_items_.push_back(MakeItem(kToolCreateDump, "STRING_TAB_TOOLS_DUMP_TITLE", nullptr, "", "create_dump"));
  return diagnosis_items_;
}

const std::vector<ToolItemInfo>& ToolsController::GetCertificateItems() {
  certificate_items_.push_back(MakeItem(kToolCertificateFix, "STRING_TAB_TOOLS_CERTI_TITLE_SUB",
                                        "STRING_TAB_TOOLS_CERTI_TITLE_SUB_CONTENT", kCertificatesFixAction,
                                        "import_certs"));
  return certificate_items_;
}

const std::vector<ToolItemInfo>& ToolsController::GetSystemMonitorItems() {
  system_monitor_items_.push_back(MakeItem(kToolProcessMonitor, "STRING_TAB_TOOLS_SYSTEM_MONITOR_SUB_MONITOR_PROCESS",
                                           "STRING_TAB_TOOLS_SYSTEM_MONITOR_SUB_MONITOR_PROCESS_CONTENT", "", ""));
  return system_monitor_items_;
}

ToolItemInfo ToolsController::OnToolItemClicked(int id) {
  ToolItemInfo item;
  // The ids come from one shared counter, so an id can't occur in two lists and the first match is
  // enough. An unknown id leaves the default item, which is still reported and returned.
  for (const auto* list : {&diagnosis_items_, &certificate_items_, &system_monitor_items_}) {
    auto it = std::find_if(list->begin(), list->end(), [id](const ToolItemInfo& i) { return i.id == id; });
    if (it != list->end()) {
      item = *it;
      break;
    }
  }
  if (UiServices* services = GetUiServices()) {
    // A range test on the enum: a new tool type counts as having a target only if its value lies
    // between these two.
    bool has_target = item.type >= kToolRecordTrace && item.type <= kToolProcessMonitor;
    services->ReportNavigateClick(item.report_name, has_target ? item.report_name : std::string());
  }
  // Only the certificate tool runs here. For the others the returned item tells the caller which
  // tool was picked.
  if (item.type == kToolCertificateFix) RunToolItemAction(item);
  return item;
}

void ToolsController::RunToolItemAction(const ToolItemInfo& item) {
  if (item.action == kCertificatesFixAction) network_tools::SelectCertificateFiles(CertificatesFolder());
}

// Handles both start and cancel. The return value says only whether a request was sent; the
// outcome comes later through OnTraceReply.
bool ToolsController::StartTrace(bool start) {
  UiServices* services = GetUiServices();
  if (start) {
    // Kept as a member because cancelling and saving both measure their duration from this tick.
    trace_start_tick_ = Now();
    if (services) services->ReportClick("start_trace", trace_start_tick_);
  } else if (services) {
    services->ReportClickWithDuration("cancel_trace", trace_start_tick_, Now() - trace_start_tick_);
  }
  if (!tools_kit_) return false;
  base::WeakPtr<ToolsController> weak = AsWeakPtr();
  if (!start) {
    // Stop takes the bare folder path as its payload, while start and save take JSON.
    tools_kit_->Invoke("action.command.xperf.stop", trace_dir_, [weak](bool ok, std::string text) {
      if (weak) weak->OnTraceReply(&TabToolsUI::OnStopTrace, ok, text);
    });
    return true;
  }
  tk::XperfTraceConfig config;
  config.kernel_flag = kKernelFlag;
  config.stackwalk = kStackwalk;
  config.user_provider = kUserProvider;
  config.trace_dir = trace_dir_;
  config.min_buffers = 1024;
  config.max_buffers = 0;
  config.buffer_size = 8192;
  tools_kit_->Invoke("action.command.xperf.start", base::WriteJsonText(nlohmann::json(config)),
                     [weak](bool ok, std::string text) {
                       if (weak) weak->OnTraceReply(&TabToolsUI::OnStartTrace, ok, text);
                     });
  return true;
}

bool ToolsController::SaveTrace() {
  UiServices* services = GetUiServices();
  if (services) services->ReportEndTraceClick(trace_start_tick_, Now() - trace_start_tick_);
  if (!tools_kit_) return false;
  base::Time::Exploded local;
  base::Time::Now().LocalExplode(&local);
  // Built once and used for both files, so the .etl and the .zip carry the same stamp even if the
  // clock moves on in between.
  std::string stem = TraceFileStamp(local);
  tk::XperfSaveParam param;
  param.trace_dir = trace_dir_;
  param.file_path_etl = JoinPath(trace_dir_, stem + ".etl");
  // Without a Downloads folder the trace stays in the trace folder.
  param.file_path_zip = JoinPath(services ? services->GetDownloadsDir() : std::string(), stem + ".zip");
  base::WeakPtr<ToolsController> weak = AsWeakPtr();
  tools_kit_->Invoke("action.command.xperf.save", base::WriteJsonText(nlohmann::json(param)),
                     [weak](bool ok, std::string text) {
                       if (weak) weak->OnTraceReply(&TabToolsUI::OnSaveTrace, ok, text);
                     });
  return true;
}

// The three trace replies differ only in the delegate method to call, so that method is passed in
// as a member pointer. The ok flag is forwarded unchanged even when the text can't be parsed.
void ToolsController::OnTraceReply(void (TabToolsUI::*handler)(bool, const tk::RunXperfResult&), bool ok,
                                   const std::string& text) {
  tk::RunXperfResult result;
  // Replaces whatever a failed parse may have written, so the delegate gets either a full result
  // or a default one.
  if (!tk::ParseRunXperfResult(text, &result)) result = tk::RunXperfResult();
  if (delegate_) (delegate_->*handler)(ok, result);
}

void ToolsController::DumpSelectedProcesses(const std::unordered_map<uint32_t, std::string>& pid_map_annotation,
                                            tk::DumpType type) {
  UiServices* services = GetUiServices();
  // Stored for NotifyDumpResult, which works out the duration when the reply arrives.
  dump_start_tick_ = Now();
  if (services) {
    services->ReportStartDumpClick(dump_start_tick_, services->GetCurrentBrandInfo().name, pid_map_annotation.size(),
                                   type == tk::kMiniDump);
  }
  if (tools_kit_) {
    tk::CollectDumpParam param;
    // Each annotation is cut down on its own; the pids stay the keys, so two processes with the
    // same text remain separate entries.
    for (const auto& [pid, annotation] : pid_map_annotation) param.pid_map_annotation[pid] = SafeDumpAnnotation(annotation);
    param.dump_type = type;
    param.dump_dir = services ? services->GetDownloadsDir() : std::string();
    // Never a folder relative to the working directory.
    if (param.dump_dir.empty() && services) param.dump_dir = services->GetDumpDir();
    base::WeakPtr<ToolsController> weak = AsWeakPtr();
    tools_kit_->Invoke("action.collect_dump", base::WriteJsonText(nlohmann::json(param)),
                       [weak](bool ok, std::string text) {
                         if (weak) weak->NotifyDumpResult(ok, text);
                       });
  }
  for (auto& observer : observers_) observer.OnDumpCreating();
}

void ToolsController::NotifyDumpResult(bool ok, const std::string& text) {
  if (UiServices* services = GetUiServices()) services->ReportCreateDumpEnd(dump_start_tick_, Now() - dump_start_tick_);
  tk::CollectDumpResult result;
  if (!tk::ParseCollectDumpResult(text, &result)) {
    LOG(WARNING) << "dump reply is not a dump result";
    // Observers are still told after a bad reply, with an empty result, so a dialog waiting for
    // the end of the dump isn't left waiting.
    result = tk::CollectDumpResult();
  }
  for (auto& observer : observers_) observer.OnDumpSelectProcess(ok, result);
}

void ToolsController::RegisterBrandInfoEvent() {
  std::shared_ptr<zel::Engine> engine = Engine();
  if (!engine) return;
  base::WeakPtr<ToolsController> weak = AsWeakPtr();
  engine->GetGlobalObject("global.proc_detector", [weak](std::shared_ptr<zel::Object> object) {
    if (!weak || !object) return;
    weak->proc_detector_ = object;
    object->RegisterEventCallback(
        "event_info_data_brand",
        [weak](std::string payload) {
          if (weak) weak->OnBrandProcessList(payload);
        },
        &weak->brand_event_id_);
  });
}

void ToolsController::UnregisterBrandInfoEvent() {
  if (!proc_detector_) return;
  proc_detector_->UnregisterEventCallback("event_info_data_brand", brand_event_id_);
  // Dropping the reference makes a second call return at the null test above, so the same id isn't
  // unregistered twice.
  proc_detector_.reset();
}

void ToolsController::OnBrandProcessList(const std::string& payload) {
  // After the first delivery, further events are ignored until a refresh is requested, so the rows
  // on screen are not replaced with each new payload.
  if (list_delivered_ && !refresh_requested_) return;
  nlohmann::json json = base::ParseJsonText(payload);
  if (!json.is_array()) {
    LOG(WARNING) << "brand process list dropped: not an array";
    return;
  }
  std::vector<zel::sysinfo::ProcUsageInfo> records;
  for (const nlohmann::json& item : json) {
    // Entries that aren't objects are skipped, so an array made up only of such entries is treated
    // as an empty list.
    if (item.is_object()) records.push_back(zel::sysinfo::ProcUsageInfoFromJson(item));
  }
  // No product process, at first or after a refresh: the dialogs say so, and
  // the next list that has processes is delivered.
  if (records.empty()) {
    for (auto& observer : observers_) observer.OnProcessListEmpty();
    return;
  }
  process_list_.clear();
  for (const auto& record : OrderBrandProcesses(records)) process_list_.push_back(ToDumpProcessInfo(record));
  list_delivered_ = true;
  bool refreshed = refresh_requested_;
  // A copy, so the list handed to the observers stays the same through the loop even if one of
  // them calls back into the controller.
  std::vector<DumpProcessInfo> list = process_list_;
  for (auto& observer : observers_) observer.OnProcessListEnum(list, refreshed);
  refresh_requested_ = false;
}

bool ToolsController::StartProcessMonitor(const std::string& exe_name) {
  if (!monitor_process_) return true;
  // The double braces make an object with one key, not an array of two strings.
  nlohmann::json payload = {{"exe_file_name", exe_name}};
  base::WeakPtr<ToolsController> weak = AsWeakPtr();
  monitor_process_->Invoke("action.monitor.process.start", base::WriteJsonText(payload),
                           [weak](bool, std::string text) {
                             if (weak) weak->OnStartProcessMonitor(text);
                           });
  return true;
}

void ToolsController::OnStartProcessMonitor(const std::string& text) {
  if (!delegate_) return;
  // Only the code decides; text that is not a result counts as a start.
  mp::MonitorProcessResult result = mp::ParseMonitorProcessResult(text).value_or(mp::MonitorProcessResult());
  // Code 0 is a start and 5 is the Windows access-denied error, which offers a restart as
  // administrator. Another code, say 87, is shown as a number in an error toast.
  if (result.error_code == 0) {
    delegate_->SetProcessMonitorRunning(true);
  } else if (result.error_code == 5) {
    ShowAccessDeniedRestartToast();
  } else {
    UINotify::GetInstance()->ShowToast(FormatLanguageText("STRING_ERROE_CODE", {std::to_string(result.error_code)}),
                                       kToastError, nullptr, 2000);
  }
}

bool ToolsController::StopProcessMonitor() {
  if (!monitor_process_) return true;
  base::WeakPtr<ToolsController> weak = AsWeakPtr();
  monitor_process_->Invoke("action.monitor.process.stop", "", [weak](bool, std::string) {
    // The delegate is tested when the reply arrives, not when the request is sent, because it can
    // be detached in between. The reply's status and text are not looked at.
    if (weak && weak->delegate_) weak->delegate_->SetProcessMonitorRunning(false);
  });
  return true;
}

void ToolsController::OnMonitorProcessEvent(const std::string& payload) {
  // Logged before parsing, so a payload that is then dropped as unreadable still leaves a trace in
  // the log.
  LOG(INFO) << "process exit: " << payload;
  std::optional<mp::ProcessExitInfo> info = mp::ParseProcessExitInfo(payload);
  if (!info) return;
  if (delegate_) delegate_->OnProcessExit(*info);
}

bool ToolsController::OpenInExplorer(const std::string& path) {
  ShowInFolder(task_proxy_, path);
  return true;
}

}  // namespace curavel
