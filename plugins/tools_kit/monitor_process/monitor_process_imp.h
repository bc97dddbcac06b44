// The monitor's tracing session: kernel process starts and stops (and the
// silent-exit events where the system has them), read on a consumer thread
// and handed to a sink. While it watches, the watched program's silent-exit
// bit is set in its image-execution options.
#ifndef PLUGINS_TOOLS_KIT_MONITOR_PROCESS_MONITOR_PROCESS_IMP_H_
#define PLUGINS_TOOLS_KIT_MONITOR_PROCESS_MONITOR_PROCESS_IMP_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "win/process_events.h"

namespace zel::plugin::monitor_process {

inline constexpr char kSessionName[] = "ZelCuravelProcessExitMonitor";
inline constexpr uint32_t kMonitorSilentProcessExit = 0x200;

struct SelfExitEvent {
  std::u16string image, exit_code, exiting_process_id, create_time;
};
struct CrossExitEvent {
  std::u16string image, terminator_image, exit_code, exiting_process_id, create_time, initiating_process_id;
};
struct ProcessStartEvent {
  uint32_t process_id = 0;
  uint64_t create_time = 0;
  uint32_t parent_process_id = 0;
  std::u16string image_name;
};
struct ProcessStopEvent {
  uint32_t process_id = 0;
  uint64_t create_time = 0;
  uint64_t exit_time = 0;
  uint32_t exit_code = 0;
  uint32_t exit_signal = 0;  // the signal that ended it; 0 for an exit
  bool exit_status_known = false;  // the source told exit from signal
  std::u16string image_name;
};

class MonitorProcessImp {
 public:
  class MonitorProcessNotify {
   public:
    virtual ~MonitorProcessNotify() = default;
    virtual void OnSelfExit(const SelfExitEvent& event) = 0;
    virtual void OnCrossExit(const CrossExitEvent& event) = 0;
    virtual void OnProcessStart(const ProcessStartEvent& event) = 0;
    virtual void OnProcessStop(const ProcessStopEvent& event) = 0;
  };
  using SourceFactory = std::function<std::unique_ptr<win::ProcessEventSource>()>;

  // Without a factory: the kernel's source.
  explicit MonitorProcessImp(MonitorProcessNotify* notify, SourceFactory factory = nullptr);
  virtual ~MonitorProcessImp();

  // 0, or the code of the step that failed (the session is then stopped).
  uint32_t StartMonitor(const std::u16string& exe_name);
  void StopMonitor();
  static uint32_t SetSilentProcessExitFlag(const std::u16string& name, bool enable);

  bool silent_exit_supported() const { return silent_exit_supported_; }
  // One event record, as the consumer thread hands it on.
  void Dispatch(const win::TraceEventRecord& record);
  // Names the watched program's processes that already run (from /proc),
  // so that their stops are reported too.
  void RememberRunningProcesses();

 private:
  void ConsumerLoop();
  bool StopSignalled(int timeout_ms) const;

  bool silent_exit_supported_ = false;
  bool session_ = false;
  std::u16string exe_name_;
  std::thread consumer_thread_;
  int stop_event_ = -1;
  MonitorProcessNotify* notify_;
  SourceFactory factory_;
  std::unique_ptr<win::ProcessEventSource> source_;
  std::mutex lock_;
  std::map<uint32_t, std::u16string> process_names_;
  // Start times of the processes found running, which the source never saw
  // start.
  std::map<uint32_t, uint64_t> running_create_times_;
  std::u16string monitored_name_;
};

// The system's version test for real-time silent-exit events.
bool SystemHasRealTimeSilentExit();

}  // namespace zel::plugin::monitor_process

#endif  // PLUGINS_TOOLS_KIT_MONITOR_PROCESS_MONITOR_PROCESS_IMP_H_
