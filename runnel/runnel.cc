/*
 * Turns one command text into one method call and one answer on standard output. Run splits the
 * text into key=value items, finds the method in kMethods and hands it the whole map; methods read
 * it with operator[], so a missing key counts as empty text. StartProcess launches and returns at
 * once, while CleanupRunningResource blocks until the watched process ends, holding a named mutex
 * meanwhile. InstallProcessHandlers belongs before Run, so that faults, closed pipes and log lines
 * are already dealt with.
 */
#include "runnel/runnel.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>

#include "base/logging.h"
#include "plugins/task_server/public/runnel_command.h"
#include "plugins/tools_kit/xperf/xperf.h"
#include "win/command_line.h"
#include "win/named_mutex.h"
#include "win/process.h"
#include "win/utf.h"

namespace runnel {

namespace {

using zel::plugin::task_proxy::kCleanupMethod;
using zel::plugin::task_proxy::kStartProcessMethod;

struct Method {
  std::u16string_view name;
  std::string (*run)(ArgumentMap& args);
};

const Method kMethods[] = {
    {kStartProcessMethod, &StartProcess},
    {kCleanupMethod, &CleanupRunningResource},
};

std::string Utf8(std::u16string_view text) { return win::Utf16ToUtf8(text); }

// Held until the process ends, so one watchdog per id at a time.
win::NamedMutex& WatchdogMutex() {
  static win::NamedMutex mutex;
  return mutex;
}

bool AcquirePidMutex(uint32_t pid) {
  win::DWORD error = 0;
  win::NamedMutex mutex = win::CreateNamedMutex(WatchdogMutexName(pid), &error);
  // Creating a mutex that exists still gives a valid handle and tells of it only through the
  // error, so both are checked. The second watchdog's handle ends with this function.
  if (!mutex.IsValid() || error == win::ERROR_ALREADY_EXISTS) return false;
  WatchdogMutex() = std::move(mutex);
  return true;
}

// True once the process has ended; false when it cannot be watched.
bool WaitForExit(uint32_t pid) {
  // pid_t is signed; a larger value would turn negative.
  if (pid > static_cast<uint32_t>(INT_MAX)) return false;
  // A pidfd stays bound to this one process even if its id is reused later, and it works for
  // processes that aren't children, which waitpid can't watch.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, -1);
  } while (r < 0 && errno == EINTR);
  close(fd);
  // Readable means ended; an error event alone doesn't count, so traces aren't stopped on a mere
  // failure to watch.
  return r == 1 && (p.revents & POLLIN);
}

bool DiscardLogLine(int, const char*, int, size_t, const std::string&) { return true; }

// _exit may be called in a signal handler; it runs no exit handlers and flushes no buffers.
// SIGSEGV (11) gives 139.
void QuietFault(int signal) { _exit(128 + signal); }

}  // namespace

bool SplitKeyValue(std::u16string_view item, std::u16string* key, std::u16string* value) {
  size_t eq = item.find(u'=');
  if (eq == std::u16string_view::npos) return false;
  *key = item.substr(0, eq);
  *value = item.substr(eq + 1);
  return true;
}

ArgumentMap ParseCommandLine(const std::vector<std::u16string>& items) {
  ArgumentMap map;
  for (const std::u16string& item : items) {
    std::u16string key, value;
    if (SplitKeyValue(item, &key, &value)) map.emplace(std::move(key), std::move(value));
  }
  return map;
}

int ReadDecimal(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long n = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    n = n * 10 + (text[i] - u'0');
    // Checked after each digit, so n can't overflow. "-2147483648" also passes here and still
    // gives the right value, INT_MIN.
    if (n > INT_MAX) return negative ? INT_MIN : INT_MAX;
  }
  return static_cast<int>(negative ? -n : n);
}

std::string StartProcess(ArgumentMap& args) {
  if (ReadDecimal(args[u"shell"]) != 0) {
    const std::string file = "\"" + Utf8(args[u"file"]) + "\"";
    const int show = ReadDecimal(args[u"show"]) != 0 ? win::SW_SHOW : win::SW_HIDE;
    // By the ShellExecute convention a result above 32 means started, and smaller ones are error
    // codes, which go into the answer.
    const intptr_t r =
        win::ShellExecute(Utf8(args[u"operation"]), file, Utf8(args[u"args"]), Utf8(args[u"work_dir"]), show);
    // The caller shows the failure: it cannot see what this user could not open.
    return zel::plugin::task_proxy::BuildStartResult(r > 32 ? 0 : static_cast<uint32_t>(r));
  }
  win::LaunchOptions options;
  options.argv = {Utf8(args[u"file"])};
  // The argument text stays one argument; an empty one gives none.
  if (std::string one = Utf8(args[u"args"]); !one.empty()) options.argv.push_back(std::move(one));
  options.working_directory = Utf8(args[u"work_dir"]);
  win::DWORD error = 0;
  win::Process process = win::LaunchProcess(options, &error);
  // A failed launch without an error code still answers a nonzero one, since 0 means started.
  return zel::plugin::task_proxy::BuildStartResult(process.IsValid() ? 0 : (error ? error : win::ERROR_FILE_NOT_FOUND));
}

std::string CleanupRunningResource(ArgumentMap& args) {
  // A negative number becomes a huge unsigned one, which WaitForExit turns down.
  const uint32_t pid = static_cast<uint32_t>(ReadDecimal(args[u"pid"]));
  if (pid == 0) return {};
  if (!AcquirePidMutex(pid)) return {};
  // The mutex is taken before the wait, so a second watchdog leaves at once. A process that can't
  // be watched leaves the traces alone.
  if (WaitForExit(pid)) CancelXperfTraces(args[u"trace_dir"]);
  // The watchdog for this id is over; its lock file goes with it.
  WatchdogMutex().CloseAndRemove();
  return {};
}

std::string WatchdogMutexName(uint32_t pid) {
  char name[260] = {};
  std::snprintf(name, sizeof(name), "ZelCuravelRunnel8DC05A500F9B_%lu", static_cast<unsigned long>(pid));
  return name;
}

void CancelXperfTraces(std::u16string_view trace_dir) {
  zel::plugin::tools_kit::Xperf xperf;
  xperf.CancelXperf(Utf8(trace_dir));
}

uint32_t WriteResultToStdout(const std::string& result, int fd) {
  // The NUL is counted, so even an empty answer writes one byte and a closed output is noticed.
  const size_t size = result.size() + 1;
  ssize_t written = write(fd, result.c_str(), size);
  return written == static_cast<ssize_t>(size) ? 0 : kExitWriteFailed;
}

uint32_t Run(std::u16string_view command_text) {
  ArgumentMap args = ParseCommandLine(win::SplitCommandLine(command_text));
  if (args.empty()) return kExitInvalidArg;
  std::string result;
  const std::u16string method = args[u"method"];
  // An unknown method matches nothing: the answer stays empty and the exit code is 0.
  for (const Method& m : kMethods) {
    if (m.name == method) {
      result = m.run(args);
      break;
    }
  }
  return WriteResultToStdout(result);
}

void InstallProcessHandlers() {
  struct sigaction action {};
  action.sa_handler = &QuietFault;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP})
    sigaction(signal, &action, nullptr);
  // With SIGPIPE ignored, writing to a closed pipe returns an error and Run can answer
  // kExitWriteFailed.
  std::signal(SIGPIPE, SIG_IGN);
  logging::SetLogMessageHandler(&DiscardLogLine);
}

}  // namespace runnel
