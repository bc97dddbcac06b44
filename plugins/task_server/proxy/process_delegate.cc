#include "plugins/task_server/proxy/process_delegate.h"

#include <chrono>

#include "base/logging.h"
#include "plugins/task_server/public/runnel_command.h"
#include "win/known_folders.h"
#include "win/utf.h"

namespace zel::plugin::task_proxy {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ProcessDelegate::ProcessDelegate(std::string runnel_dir)
    : runnel_dir_(runnel_dir.empty() ? win::ProgramDirectory().string() : std::move(runnel_dir)) {}

ProcessDelegate::~ProcessDelegate() = default;

bool CreateProcessWithExplorerToken(const win::LaunchOptions& options, win::DWORD* error) {
  *error = 0;
  if (options.argv.empty() || options.argv[0].empty()) return false;
  // The Process reaps runnel in the background once it goes.
  win::Process process = win::LaunchDeElevated(options, error);
  if (process.IsValid()) return true;
  if (*error == win::ERROR_INVALID_WINDOW_HANDLE) LOG(ERROR) << "Get Explorer PID Error:" << *error;
  else LOG(ERROR) << "CreateProcessWithTokenW Error:" << *error << ",pid:0";
  return false;
}

std::string ProcessDelegate::CreateProcessServerProcess(const std::string& runnel_path,
                                                        const std::string& current_dir,
                                                        const std::u16string& text, const std::string& method,
                                                        bool* created, bool limited) {
  const int64_t start = NowMs();
  int64_t creation = 0;
  *created = false;
  std::string result;
  const std::u16string line = BuildRunnelCommandLine(win::Utf8ToUtf16(runnel_path), text);
  if (runnel_path.empty()) {
    LOG(ERROR) << "runnel.exe Not Exists.";
  } else if (line.size() > kMaxRunnelCommandLine) {
    // Cut, it would start runnel with a value that is not the caller's.
    LOG(ERROR) << "runnel command line too long:" << line.size();
    last_error_ = win::ERROR_INVALID_PARAMETER;
  } else {
    win::LaunchOptions options;
    options.argv = {runnel_path, win::Utf16ToUtf8(text)};
    options.working_directory = current_dir;
    options.capture_stdout = true;
    win::DWORD error = 0;
    bool ok = false;
    if (limited) {
      ok = CreateProcessWithExplorerToken(options, &error);
      if (!ok) LOG(ERROR) << "CreateProcessWithExplorerToken :" << error;
    } else {
      win::Process process = win::LaunchProcess(options, &error);
      ok = process.IsValid();
      if (!ok) LOG(ERROR) << "CreateProcess :" << error;
    }
    last_error_ = error;
    if (ok) {
      creation = NowMs();
      *created = true;
      // runnel's answer is never used; nothing waits for it.
      LOG(ERROR) << "WaitDataReady timeout:" << 0;
    }
  }
  LOG(INFO) << "CreateProcessServerProcess :" << method << ", cost:" << (NowMs() - start)
            << " create:" << (creation ? creation - start : -start) << " limited:" << (limited ? 1 : 0);
  return result;
}

}  // namespace zel::plugin::task_proxy
