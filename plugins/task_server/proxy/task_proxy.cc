/*
 * Answers two plugin actions, one that starts a program or document and one that starts runnel's
 * watchdog. Init notes the elevation, and each start request then takes one of two ways: through
 * runnel as the desktop user when elevated, or directly from this process when not. Both ways
 * leave their Win32 code in last_error_. The watchdog is started from a detached thread with a
 * proxy of its own, so it shares no state with the object that took the request.
 */
#include "plugins/task_server/proxy/task_proxy.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "base/logging.h"
#include "plugins/task_server/public/runnel_command.h"
#include "win/utf.h"

namespace zel::plugin::task_proxy {

TaskProxy::TaskProxy() : TaskProxy(std::string()) {}

TaskProxy::TaskProxy(std::string runnel_dir) : ProcessDelegate(std::move(runnel_dir)) {}

TaskProxy::~TaskProxy() = default;

// Has to run before StartProcess: until then elevated_ is false and a start would go the direct
// way.
bool TaskProxy::Init() {
  elevated_ = win::IsProcessElevated();
  RegisterAction("action.start_process", &TaskProxy::OnStartProcess);
  RegisterAction("action.run_daemon", &TaskProxy::OnRunDaemon);
  return true;
}

void TaskProxy::Uninit() {}

// The empty path is what CreateProcessServerProcess checks for; it then logs and starts nothing.
std::string TaskProxy::GetRunnelPath() const {
  if (runnel_dir().empty()) return {};
  return (std::filesystem::path(runnel_dir()) / kRunnelProgramName).string();
}

void TaskProxy::OnStartProcess(std::string payload, ActionReplyCallback reply) {
  StartProcessParam param;
  if (!ParseStartProcessParam(payload, &param)) {
    LOG(ERROR) << "parse start process failed";
    if (reply) reply(false, "");
    return;
  }
  bool ok = StartProcess(param);
  if (reply) reply(ok, "");
}

// The payload is the trace folder itself, not JSON. The answer is true however the start goes; its
// outcome is seen only in the log.
void TaskProxy::OnRunDaemon(std::string payload, ActionReplyCallback reply) {
  try {
    // The thread gets copies of both strings and no pointer to this object, so the proxy may be
    // destroyed while it runs.
    std::thread(&TaskProxy::RunDaemon, runnel_dir(), std::move(payload)).detach();
  } catch (const std::system_error& e) {
    LOG(ERROR) << "RunDaemon thread not started:" << e.code().value();
  }
  if (reply) reply(true, "");
}

bool TaskProxy::StartProcess(const StartProcessParam& param) {
  bool ok = false;
  if (elevated_) {
    const std::u16string text =
        BuildStartProcessArgs(param.is_shell, param.is_show, win::Utf8ToUtf16(param.operation),
                              win::Utf8ToUtf16(param.args), win::Utf8ToUtf16(param.file_path),
                              win::Utf8ToUtf16(param.work_path));
    const std::string result = CreateProcessServerProcess(GetRunnelPath(), runnel_dir(), text, "StartProcess", &ok, true);
    // runnel runs as the desktop user: what that user cannot open fails there.
    if (const uint32_t code = ParseStartResult(result); ok && code != 0) {
      // At this point ok only said that runnel was started. A code such as 5 in its answer turns
      // that into a failure and replaces the 0 left by the launch.
      ok = false;
      last_error_ = code;
    }
  } else {
    ok = StartProcessInProcess(param);
  }
  LOG(INFO) << "StratProcess:" << last_error_ << ", elevated:" << elevated_;
  return ok;
}

bool TaskProxy::StartProcessInProcess(const StartProcessParam& param) {
  if (param.is_shell) {
    const intptr_t r = win::ShellExecute(param.operation, "\"" + param.file_path + "\"", param.args,
                                         param.work_path, param.is_show ? win::SW_SHOW : win::SW_HIDE);
    // ShellExecute reports success as a value above 32 and an error code otherwise: 42 gives 0 and
    // true, 2 gives 2 and false.
    last_error_ = r > 32 ? 0 : static_cast<win::DWORD>(r);
    return r > 32;
  }
  win::LaunchOptions options;
  options.argv = {param.file_path};
  // The argument text stays one argument; an empty one gives none.
  if (!param.args.empty()) options.argv.push_back(param.args);
  options.working_directory = param.work_path;
  win::DWORD error = 0;
  // The Process reaps the child in the background once it goes.
  win::Process process = win::LaunchProcess(options, &error);
  last_error_ = error;
  return process.IsValid();
}

void TaskProxy::RunDaemon(std::string runnel_dir, std::string trace_dir) {
  // Init is not called on this proxy; only its folder and runnel path are used, and elevated_
  // plays no part.
  TaskProxy delegate(std::move(runnel_dir));
  const std::u16string text = BuildCleanupArgs(static_cast<uint32_t>(getpid()), win::Utf8ToUtf16(trace_dir));
  bool created = false;
  delegate.CreateProcessServerProcess(delegate.GetRunnelPath(), delegate.runnel_dir(), text,
                                      "CleanupRunningResource", &created, false);
  LOG(INFO) << "RunDaemon:" << created;
}

}  // namespace zel::plugin::task_proxy
