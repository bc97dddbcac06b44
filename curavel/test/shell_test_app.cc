// Plays the program's start for tests with real processes: the
// single-instance check and hand-off, the log's begin and end lines, a
// restart, and a crash with its upload. Test-only switches (all "test-"):
// runtime-dir, home (local app data and program folder below it), out,
// mode (instance | init | crash), endpoint, restart, linger-ms.
#include <unistd.h>

#include <fstream>

#include "base/base_paths.h"
#include "base/file_util.h"
#include "base/command_line.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/run_loop.h"
#include "base/single_thread_task_executor.h"
#include "curavel/app_constants.h"
#include "curavel/application_instance.h"
#include "curavel/crash_reporting.h"
#include "curavel/data_helper.h"
#include "curavel/io_thread.h"
#include "curavel/ipc/window_message.h"
#include "curavel/log_helper.h"
#include "zel_ui/core/application/application.h"
#include "win/runtime_dir.h"
#include "win/window_message.h"

namespace curavel {

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path + ".part", std::ios::binary);
  out << text;
  out.close();
  rename((path + ".part").c_str(), path.c_str());
}

// An unmapped address that is not null, so no checker steps in first.
volatile uintptr_t g_bad_address = 16;

}  // namespace

int RunTestApp(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& cl = *base::CommandLine::ForCurrentProcess();
  // Without the switch the real runtime folder rules apply.
  if (cl.HasSwitch("test-runtime-dir"))
    win::SetRuntimeDirectoryForTesting(std::filesystem::path(cl.GetSwitchValueNative("test-runtime-dir")));
  std::string home = cl.GetSwitchValueNative("test-home");
  base::PathService::Override(base::DIR_LOCAL_APP_DATA, base::FilePath(home + "/local"));
  base::PathService::Override(base::DIR_EXE, base::FilePath(home + "/exe"));
  std::string out = cl.GetSwitchValueNative("test-out");
  std::string mode = cl.GetSwitchValueNative("test-mode");

  if (cl.HasSwitch(curavel::kSwitchPreviousPid)) {
    // The restarted process: note how it was started.
    WriteFile(out + "/restarted.txt", cl.GetCommandLineString());
    return 0;
  }

  ApplicationInstance* app = ApplicationInstance::GetInstance();
  if (mode == "crash") {
    // As an elevated run in the profile of that user, whose home is the test's.
    if (cl.HasSwitch("test-profile-uid")) {
      const uid_t uid = static_cast<uid_t>(std::stoul(cl.GetSwitchValueASCII("test-profile-uid")));
      base::SetProfileOwner(base::FilePath(home), uid, uid);
    }
    RegisterPathProvider();
    LogHelper::Start(GetLogDir());
    SetCrashReportEndpointForTesting(cl.GetSwitchValueNative("test-endpoint"));
    auto handler = CreateCrashHandler();
    if (!handler) return 3;
    *reinterpret_cast<volatile int*>(g_bad_address) = 1;
    return 0;
  }

  if (mode == "init") {
    RegisterPathProvider();
    LogHelper::Start(GetLogDir());
    base::SingleThreadTaskExecutor executor;
    zel_ui::SetUITaskRunner(executor.task_runner());
    app->Init();
    WaitForIOThreadIdle(base::Seconds(10));
    WriteFile(out + "/lang.txt", app->GetLanguage());
    app->ReleaseEngine();
    zel_ui::SetUITaskRunner(nullptr);
    return 0;
  }

  if (!app->CheckSingleInstance()) return 1;
  RegisterPathProvider();
  LogHelper::Start(GetLogDir());
  LOG(INFO) << "====== begin [" << curavel::kVersion << "] ======";

  base::SingleThreadTaskExecutor executor;
  zel_ui::SetUITaskRunner(executor.task_runner());
  base::RunLoop loop;
  auto window = win::MessageWindow::Create(
      executor.io_context(), ApplicationInstance::GetWindowClassName(),
      [&](const win::CopyDataMessage& message) -> intptr_t {
        base::CommandLine received(base::CommandLine::NO_PROGRAM);
        base::FilePath dir;
        if (!ParseActivateMessage(message, &received, &dir)) return 0;
        WriteFile(out + "/handoff-" + std::to_string(getpid()) + ".txt",
                  dir.value() + "\n" + received.GetCommandLineString());
        loop.QuitWhenIdle();
        return 1;
      });
  if (!window) return 4;
  ScopedCloseOnTerminationSignals signals(executor.io_context(), [&] { loop.QuitWhenIdle(); });
  WriteFile(out + "/ready-" + std::to_string(getpid()), "");
  int linger_ms = std::atoi(cl.GetSwitchValueNative("test-linger-ms").c_str());
  executor.task_runner()->PostDelayedTask(FROM_HERE, base::BindOnce([quit = loop.QuitClosure()] { quit.Run(); }),
                                          base::Milliseconds(linger_ms > 0 ? linger_ms : 10000));
  loop.Run();
  window.reset();

  if (cl.HasSwitch("test-restart"))
    app->SetRestartCommandLine(base::CommandLine(cl), RestartLaunchOptions());
  LOG(INFO) << "====== end ======";
  app->ReleaseInstanceMutex();
  app->RestartIfNeeded();
  zel_ui::SetUITaskRunner(nullptr);
  return 0;
}

}  // namespace curavel

int main(int argc, char** argv) { return curavel::RunTestApp(argc, argv); }
