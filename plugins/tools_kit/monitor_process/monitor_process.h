// The "monitor_process" plug-in: watches one program's exits and fires each
// as "event.monitor.process".
#ifndef PLUGINS_TOOLS_KIT_MONITOR_PROCESS_MONITOR_PROCESS_H_
#define PLUGINS_TOOLS_KIT_MONITOR_PROCESS_MONITOR_PROCESS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/thread.h"
#include "plugins/tools_kit/monitor_process/monitor_process_imp.h"
#include "plugins/tools_kit/public/process_exit_info.h"
#include "src/engine/plugin_object.h"

namespace zel::plugin::monitor_process {

inline constexpr char kActionStart[] = "action.monitor.process.start";
inline constexpr char kActionStop[] = "action.monitor.process.stop";
inline constexpr char kEventMonitorProcess[] = "event.monitor.process";

// Must be held by a std::shared_ptr, as the history task reaches it through weak_from_this.
// Notifications come from the monitor's consumer thread, while log lookups run on history_thread_.
class MonitorProcess : public zel::PluginObject,
                       public MonitorProcessImp::MonitorProcessNotify,
                       public std::enable_shared_from_this<MonitorProcess> {
 public:
  // Without a factory: the kernel's process events.
  explicit MonitorProcess(MonitorProcessImp::SourceFactory factory = nullptr);
  ~MonitorProcess() override;

  bool Init() override;
  void Uninit() override;

  void OnSelfExit(const SelfExitEvent& event) override;
  void OnCrossExit(const CrossExitEvent& event) override;
  // Starts are ignored; just exits become events.
  void OnProcessStart(const ProcessStartEvent&) override {}
  void OnProcessStop(const ProcessStopEvent& event) override;

  // True when the history thread has taken over the stop and the caller must not fire it.
  bool NeedEvtInfo(const ProcessExitInfo& stop);

 private:
  void OnStart(std::string payload, zel::ActionReplyCallback reply);
  void OnStop(std::string payload, zel::ActionReplyCallback reply);
  void Fire(const ProcessExitInfo& info);
  void RunHistoryTask(const ProcessExitInfo& stop);

  bool elevated_;
  // Declared before history_thread_ and so destroyed after it, which is why the destructor stops
  // the monitor explicitly first.
  MonitorProcessImp imp_;
  base::Thread history_thread_{"monitor process evt"};
  // The highest log record id accepted so far; 0 lets the first lookup read from the start of the
  // log. Used just on the history thread, so it needs no lock.
  uint64_t last_record_id_ = 0;
};

}  // namespace zel::plugin::monitor_process

#endif  // PLUGINS_TOOLS_KIT_MONITOR_PROCESS_MONITOR_PROCESS_H_
