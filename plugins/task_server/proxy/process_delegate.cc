#include "plugins/task_server/proxy/process_delegate.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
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

// runnel's answer to a start comes once the opener has given its verdict
// (within seconds); one that takes longer is taken as started.
constexpr int64_t kStartResultWaitMs = 10000;

// The text runnel writes before its NUL; empty when it writes nothing in time.
std::string ReadResultText(const win::Process& process, int64_t wait_ms) {
  std::string text;
  const int64_t end = NowMs() + wait_ms;
  for (;;) {
    const int64_t left = end - NowMs();
    if (left <= 0) return {};
    pollfd p{process.StdoutFd(), POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    char buf[256];
    const ssize_t n = read(process.StdoutFd(), buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\0') return text;
      if (text.size() < 1024) text.push_back(buf[i]);
    }
  }
}

}  // namespace

ProcessDelegate::ProcessDelegate(std::string runnel_dir)
    : runnel_dir_(runnel_dir.empty() ? win::ProgramDirectory().string() : std::move(runnel_dir)) {}

ProcessDelegate::~ProcessDelegate() = default;

bool CreateProcessWithExplorerToken(const win::LaunchOptions& options, win::DWORD* error, win::Process* started) {
  *error = 0;
  if (options.argv.empty() || options.argv[0].empty()) return false;
  // The Process reaps runnel in the background once it goes.
  win::Process process = win::LaunchDeElevated(options, error);
  if (process.IsValid()) {
    if (started) *started = std::move(process);
    return true;
  }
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
    win::Process process;
    if (limited) {
      ok = CreateProcessWithExplorerToken(options, &error, &process);
      if (!ok) LOG(ERROR) << "CreateProcessWithExplorerToken :" << error;
    } else {
      process = win::LaunchProcess(options, &error);
      ok = process.IsValid();
      if (!ok) LOG(ERROR) << "CreateProcess :" << error;
    }
    last_error_ = error;
    if (ok) {
      creation = NowMs();
      *created = true;
      // A start's answer says whether the program or the opener could do it;
      // the watchdog answers only when the tool has gone, so nothing waits
      // for that.
      if (method == win::Utf16ToUtf8(kStartProcessMethod)) {
        result = ReadResultText(process, kStartResultWaitMs);
      } else {
        LOG(ERROR) << "WaitDataReady timeout:" << 0;
      }
    }
  }
  LOG(INFO) << "CreateProcessServerProcess :" << method << ", cost:" << (NowMs() - start)
            << " create:" << (creation ? creation - start : -start) << " limited:" << (limited ? 1 : 0);
  return result;
}

}  // namespace zel::plugin::task_proxy
