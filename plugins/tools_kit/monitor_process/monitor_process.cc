/*
 * Starts and stops the watch on request and turns each exit notification into a ProcessExitInfo,
 * fired as a JSON event. Self and cross exits are fired directly from their text fields. A kernel
 * stop may take a detour: without silent-exit support it is posted to the history thread, which
 * searches the event log and fires the entries it finds, the stop itself, or both. The history
 * thread must be running before stops arrive for that detour to be taken.
 */
#include "plugins/tools_kit/monitor_process/monitor_process.h"

#include <string.h>

#include <utility>

#include "base/json_text.h"
#include "base/location.h"
#include "base/logging.h"
#include "plugins/tools_kit/monitor_process/exit_info_util.h"
#include "plugins/tools_kit/monitor_process/monitor_process_evt_imp.h"
#include "win/process.h"
#include "win/utf.h"

namespace zel::plugin::monitor_process {

namespace {

std::string ReplyText(uint32_t code, std::string text) {
  return base::WriteJsonText(nlohmann::json(MonitorProcessResult{static_cast<int32_t>(code), std::move(text)}));
}

}  // namespace

MonitorProcess::MonitorProcess(MonitorProcessImp::SourceFactory factory)
    : elevated_(win::IsProcessElevated()), imp_(this, std::move(factory)) {}

MonitorProcess::~MonitorProcess() {
  // The consumer thread calls back into this object: end it before the
  // members it reaches go.
  imp_.StopMonitor();
  // Stopped after the monitor, so that no late stop notification posts to a thread that is ending.
  // Uninit may already have stopped it.
  history_thread_.Stop();
}

bool MonitorProcess::Init() {
  // Started before the actions are registered, so a watch begun by the first start action already
  // has a thread for its log lookups.
  history_thread_.Start();
  RegisterAction(kActionStart, &MonitorProcess::OnStart);
  RegisterAction(kActionStop, &MonitorProcess::OnStop);
  return true;
}

void MonitorProcess::Uninit() { history_thread_.Stop(); }

void MonitorProcess::OnStart(std::string payload, zel::ActionReplyCallback reply) {
  uint32_t error_code = win::ERROR_INVALID_PARAMETER;
  std::string text;
  // The check uses the state read at construction; without elevation the payload is not even
  // parsed.
  if (!elevated_) {
    error_code = win::ERROR_ACCESS_DENIED;
  } else {
    nlohmann::json json = base::ParseJsonText(payload);
    // A payload that does not parse is logged but not refused here: the name read from it still
    // goes to StartMonitor, whose code decides the reply.
    if (json.is_discarded()) LOG(ERROR) << "monitor process start: payload is not JSON";
    std::string name = base::JsonString(json, "exe_file_name");
    error_code = imp_.StartMonitor(win::Utf8ToUtf16(name));
  }
  if (error_code != 0) text = FormatNtMessageUtf8(error_code);
  // Success shows twice in the reply: as the flag and as code 0 with an empty text in the JSON.
  if (reply) reply(error_code == 0, ReplyText(error_code, std::move(text)));
}

void MonitorProcess::OnStop(std::string, zel::ActionReplyCallback reply) {
  imp_.StopMonitor();
  if (reply) reply(true, ReplyText(0, ""));
}

void MonitorProcess::Fire(const ProcessExitInfo& info) {
  // Without a context the event is dropped.
  if (GetContext()) GetContext()->FireEvent(kEventMonitorProcess, base::WriteJsonText(nlohmann::json(info)));
}

// The terminating process's id and name keep their defaults, as the process ended itself. Number
// fields without leading digits read as 0.
void MonitorProcess::OnSelfExit(const SelfExitEvent& event) {
  ProcessExitInfo info;
  info.exit_type = 1;
  info.exit_code = LeadingDecimal(event.exit_code);
  info.exit_process_id = LeadingDecimal(event.exiting_process_id);
  ExitTimes times = ExitTimesFromText(event.create_time);
  info.exit_time_s = times.exit_time_s;
  info.running_time_ms = times.running_time_ms;
  info.process_name = win::Utf16ToUtf8(event.image);
  info.exit_code_text = FormatNtMessageUtf8(info.exit_code);
  Fire(info);
}

void MonitorProcess::OnCrossExit(const CrossExitEvent& event) {
  ProcessExitInfo info;
  info.exit_type = 2;
  info.exit_code = LeadingDecimal(event.exit_code);
  info.exit_process_id = LeadingDecimal(event.exiting_process_id);
  info.terminate_process_id = LeadingDecimal(event.initiating_process_id);
  // The event's text carries just the creation time, so the exit time is the moment this
  // notification is handled.
  ExitTimes times = ExitTimesFromText(event.create_time);
  info.exit_time_s = times.exit_time_s;
  info.running_time_ms = times.running_time_ms;
  info.process_name = win::Utf16ToUtf8(event.image);
  info.terminate_process_name = win::Utf16ToUtf8(event.terminator_image);
  info.exit_code_text = FormatNtMessageUtf8(info.exit_code);
  Fire(info);
}

void MonitorProcess::OnProcessStop(const ProcessStopEvent& event) {
  ProcessExitInfo info;
  // The kernel's stop has no silent-exit event here; its exit status tells
  // what ended the process, where the source gives it.
  info.exit_type = ExitTypeOfStop(event.exit_status_known, event.exit_signal);
  info.exit_code = event.exit_code;
  info.exit_process_id = event.process_id;
  ExitTimes times = ExitTimesFromFileTimes(event.create_time, event.exit_time);
  info.exit_time_s = times.exit_time_s;
  info.running_time_ms = times.running_time_ms;
  info.process_name = win::Utf16ToUtf8(event.image_name);
  // A death by signal reads as the signal's name, not as a system code.
  if (event.exit_signal != 0) {
    // sigdescr_np gives a description such as "Killed" for SIGKILL and null for a number it does
    // not know; a null must not be assigned to a std::string.
    const char* name = sigdescr_np(static_cast<int>(event.exit_signal));
    info.exit_code_text = name ? name : "";
  } else {
    info.exit_code_text = FormatNtMessageUtf8(info.exit_code);
  }
  // Once the history task is posted, it alone decides what to fire; firing here too would report
  // the stop twice.
  if (!NeedEvtInfo(info)) Fire(info);
}

// False tells the caller to fire the stop itself: silent exits are supported, there is no task
// runner, or the post failed.
bool MonitorProcess::NeedEvtInfo(const ProcessExitInfo& stop) {
  if (imp_.silent_exit_supported()) return false;
  scoped_refptr<base::SingleThreadTaskRunner> runner = history_thread_.task_runner();
  if (!runner) return false;
  // A weak pointer keeps a waiting task from prolonging this object's life. The object must be
  // owned by a shared_ptr: otherwise the pointer is empty and the posted stop is never fired. The
  // stop is captured by value because the caller's record is a local.
  std::weak_ptr<MonitorProcess> weak = weak_from_this();
  return runner->PostTask(base::Location("NeedEvtInfo"), base::OnceClosure([weak, stop] {
                            if (std::shared_ptr<MonitorProcess> self = weak.lock()) self->RunHistoryTask(stop);
                          }));
}

void MonitorProcess::RunHistoryTask(const ProcessExitInfo& stop) {
  std::vector<ProcessExitInfo> list = QueryProcessExitEvents(last_record_id_, stop);
  // Counts the reasons to fire the plain stop as well. No entry gives 1 and fires just the stop;
  // one entry with process id 100 gives 0 and fires just that entry.
  int count = list.empty() ? 1 : 0;
  for (ProcessExitInfo& entry : list) {
    if (entry.exit_type == 0) {
      ++count;
      continue;
    }
    entry.exit_code_text = FormatNtMessageUtf8(entry.exit_code);
    Fire(entry);
    // An entry without a process id cannot say which process ended, so the stop, which carries its
    // own id, follows it.
    if (entry.exit_process_id == 0) ++count;
  }
  if (count != 0) Fire(stop);
}

}  // namespace zel::plugin::monitor_process
