// The tools tab's non-visual half: the tool cards, the plug-in objects of the
// tools kit, the task proxy and the exit monitor, and the requests the tab and
// its dialogs make of them. UI thread only; every callback it gives away is
// bound to its weak pointer.
#ifndef CURAVEL_UI_PAGE_TAB_TOOLS_TOOLS_CONTROLLER_H_
#define CURAVEL_UI_PAGE_TAB_TOOLS_TOOLS_CONTROLLER_H_

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/observer_list.h"
#include "base/time.h"
#include "base/weak_ptr.h"
#include "plugins/system_info/public/records.h"
#include "plugins/tools_kit/public/process_exit_info.h"
#include "plugins/tools_kit/public/tools_kit_records.h"
#include "src/engine/engine.h"

namespace curavel {

class TabToolsUI;

enum ToolItemType { kToolCertificateFix = 0, kToolRecordTrace = 1, kToolCreateDump = 2, kToolProcessMonitor = 3 };

struct ToolItemInfo {
  int type = kToolCertificateFix;
  int id = 0;
  std::string title;
  std::string content;  // empty: the card has no description line
  std::string action;
  std::string report_name;
};

// Card ids come from one counter that starts at 12.
int NextToolItemId();
void ResetToolItemIdsForTesting();

inline constexpr const char* kCertificatesFixAction = "action.certificates.fix";

// One row of the dump dialog.
struct DumpProcessInfo {
  std::string name;
  uint32_t pid = 0;
  std::string process_type;  // the part of the process name in parentheses
  std::string cmd_line;
  bool operator==(const DumpProcessInfo&) const = default;
};

// The main process first (the first record whose parent is 0 or not in the
// list; the first record when every parent is), then the others in order.
std::vector<zel::sysinfo::ProcUsageInfo> OrderBrandProcesses(const std::vector<zel::sysinfo::ProcUsageInfo>& list);
DumpProcessInfo ToDumpProcessInfo(const zel::sysinfo::ProcUsageInfo& record);

// The annotation a dump file is named after, reduced to one file-name
// component: the last component, without control characters, never "." or
// "..", at most 64 bytes. The process type comes from another process's
// command line, so it must not steer where the dump lands.
std::string SafeDumpAnnotation(const std::string& process_type);

// The toast that offers a restart with administrator rights.
void ShowAccessDeniedRestartToast();

// "trace_YYYY-MM-DDTHH-MM-SS" of a local time.
std::string TraceFileStamp(const base::Time::Exploded& local);

class BrandDumpEventObserver {
 public:
  virtual ~BrandDumpEventObserver() = default;
  virtual void OnProcessListEnum(const std::vector<DumpProcessInfo>& list, bool refreshed) = 0;
  virtual void OnDumpSelectProcess(bool ok, const zel::plugin::tools_kit::CollectDumpResult& result) = 0;
  virtual void OnDumpCreating() = 0;
  virtual void OnProcessListEmpty() = 0;
};

class ToolsController : public base::SupportsWeakPtr<ToolsController> {
 public:
  explicit ToolsController(TabToolsUI* delegate) : delegate_(delegate) {}
  ~ToolsController();

  bool Init();
  const std::vector<ToolItemInfo>& GetDiagnosisItems();
  const std::vector<ToolItemInfo>& GetCertificateItems();
  const std::vector<ToolItemInfo>& GetSystemMonitorItems();
  ToolItemInfo OnToolItemClicked(int id);

  bool StartTrace(bool start);
  bool SaveTrace();

  void DumpSelectedProcesses(const std::unordered_map<uint32_t, std::string>& pid_map_annotation,
                             zel::plugin::tools_kit::DumpType type);
  void RegisterBrandInfoEvent();
  void UnregisterBrandInfoEvent();
  void AddObserver(BrandDumpEventObserver* observer) { observers_.AddObserver(observer); }
  void RemoveObserver(BrandDumpEventObserver* observer) { observers_.RemoveObserver(observer); }
  void ResetProcessListDelivered() { list_delivered_ = false; }
  void RequestProcessListRefresh() { refresh_requested_ = true; }

  bool StartProcessMonitor(const std::string& exe_name);
  bool StopProcessMonitor();
  bool OpenInExplorer(const std::string& path);

 private:
  void RunToolItemAction(const ToolItemInfo& item);
  void OnTraceReply(void (TabToolsUI::*handler)(bool, const zel::plugin::tools_kit::RunXperfResult&), bool ok,
                    const std::string& text);
  void OnBrandProcessList(const std::string& payload);
  void NotifyDumpResult(bool ok, const std::string& text);
  void OnStartProcessMonitor(const std::string& text);
  void OnMonitorProcessEvent(const std::string& payload);
  uint64_t Now() const;

  TabToolsUI* delegate_;
  std::string trace_dir_;
  std::vector<ToolItemInfo> diagnosis_items_;
  std::vector<ToolItemInfo> certificate_items_;
  std::vector<ToolItemInfo> system_monitor_items_;
  std::shared_ptr<zel::Object> tools_kit_;
  std::shared_ptr<zel::Object> task_proxy_;
  std::shared_ptr<zel::Object> monitor_process_;
  uint64_t trace_start_tick_ = 0;
  uint64_t dump_start_tick_ = 0;
  std::shared_ptr<zel::Object> proc_detector_;
  std::vector<DumpProcessInfo> process_list_;
  bool list_delivered_ = false;
  bool refresh_requested_ = false;
  uint64_t brand_event_id_ = 0;
  base::ObserverList<BrandDumpEventObserver> observers_;
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_TAB_TOOLS_TOOLS_CONTROLLER_H_
