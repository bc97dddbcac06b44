/*
 * Starts programs and opens files, folders and web addresses on Linux behind the Windows calls'
 * result codes. LaunchProcess is the common start; ShellExecute picks between running a program
 * and handing the target to the desktop opener, and LaunchElevated puts the elevation program in
 * front of the command. LaunchDeElevated forks by itself, because the child must change its user
 * before the exec. The settings at the top are shared by all threads under one mutex, which is
 * held only to read or set them, not while a process starts.
 */
#include "win/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/file_path.h"
#include "base/file_util.h"
#include "base/logging.h"
#include "win/command_line.h"
#include "win/messages.h"
#include "win/path_resolver.h"
#include "win/utf.h"

extern char** environ;

namespace win {

namespace {

// Guards the four settings below.
std::mutex g_mutex;
std::optional<bool> g_elevated_override;
std::string g_opener = "xdg-open";
std::optional<uid_t> g_desktop_user_setting;
std::string g_elevator = "pkexec";

// The result points into the strings of argv, so argv must outlive it and stay unchanged. The
// closing null is what the exec calls need to find the end.
std::vector<char*> CArgv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool IsProcessElevated() {
  {
    std::lock_guard lock(g_mutex);
    // An override wins over the real user id, in both directions.
    if (g_elevated_override) return *g_elevated_override;
  }
  return geteuid() == 0;
}

void SetElevatedForTesting(std::optional<bool> elevated) {
  std::lock_guard lock(g_mutex);
  g_elevated_override = elevated;
}

std::string Process::ReadOutput() {
  std::string out;
  // After a failed read the part already received is dropped, so a caller does not take it for the
  // whole output.
  if (!process_.ReadStdoutToEnd(&out)) out.clear();
  return out;
}

int Process::Wait() {
  int code = -1;
  return process_.WaitForExit(&code) ? code : -1;
}

// Nullopt means that the wait did not see the process end in time; an invalid process gives -1 at
// once, so a caller's polling loop ends.
std::optional<int> Process::WaitFor(int timeout_ms) {
  if (!IsValid()) return -1;
  int code = -1;
  if (!process_.WaitForExitWithTimeout(std::chrono::milliseconds(timeout_ms), &code)) return std::nullopt;
  return code;
}

bool Process::Terminate() { return process_.Terminate(false); }

Process LaunchProcess(const LaunchOptions& options, DWORD* error) {
  if (error) *error = ERROR_SUCCESS;
  if (options.argv.empty() || options.argv[0].empty()) {
    if (error) *error = ERROR_FILE_NOT_FOUND;
    return {};
  }
  base::LaunchOptions launch;
  launch.current_directory = base::FilePath(options.working_directory);
  launch.capture_stdout = options.capture_stdout;
  base::Process process = base::LaunchProcess(options.argv, launch);
  // Taken right after the start, before another call can change errno.
  const int start_errno = errno;
  if (!process.IsValid()) {
    if (error) *error = Win32FromErrno(start_errno);
    return {};
  }
  return Process(std::move(process));
}

void SetDesktopOpener(std::string opener) {
  std::lock_guard lock(g_mutex);
  g_opener = std::move(opener);
}

std::string DesktopOpener() {
  std::lock_guard lock(g_mutex);
  return g_opener;
}

namespace {

std::string Trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Blanks are trimmed outside the quotes and again inside them. A lone quote gives an empty text,
// and a quote without its partner stays as it is.
std::string Unquote(std::string_view text) {
  std::string s = Trimmed(text);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return Trimmed(s.substr(1, s.size() - 2));
  if (s == "\"") return {};
  return s;
}

// The prefix must be in lower case, since only the letters of s are folded.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c += 32;
    if (c != prefix[i]) return false;
  }
  return true;
}

// Only web addresses go to the opener as addresses; other schemes do not.
bool IsWebAddress(std::string_view s) {
  // A blank or line break inside rules an address out, and the text is then treated as a path.
  return (StartsWithNoCase(s, "http://") || StartsWithNoCase(s, "https://")) &&
         s.find_first_of(" \t\r\n") == std::string_view::npos;
}

std::string BaseNameLower(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c += 32;
  return name;
}

// ShellExecute reports success as a value above 32, hence 42; the others are its classic error
// codes, with 31 for whatever has no match.
intptr_t ShellResult(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return 42;
    case ERROR_FILE_NOT_FOUND: return 2;
    case ERROR_PATH_NOT_FOUND: return 3;
    case ERROR_ACCESS_DENIED: return 5;
    case ERROR_NOT_ENOUGH_MEMORY: return 8;
    default: return 31;
  }
}

// The opener ends at once when it cannot open (xdg-open: 1 bad call, 2 no
// such file, 3 no tool, 4 failed); one that is still busy after this long
// has handed the target to a program.
constexpr int kOpenerVerdictMs = 3000;

intptr_t Open(const std::string& target, const std::string& directory) {
  LaunchOptions o;
  o.argv = {DesktopOpener(), target};
  o.working_directory = directory;
  DWORD error = 0;
  Process p = LaunchProcess(o, &error);
  if (!p.IsValid()) {
    LOG(WARNING) << "desktop opener " << o.argv[0] << " not started: " << error;
    // Here it is the opener that is missing, not the target, so the caller must not be told that
    // its file was not found.
    return error == ERROR_FILE_NOT_FOUND ? 31 : ShellResult(error);
  }
  // This can hold the caller for the full three seconds. No verdict by then counts as success.
  std::optional<int> code = p.WaitFor(kOpenerVerdictMs);
  if (!code || *code == 0) return 42;
  LOG(WARNING) << "desktop opener " << o.argv[0] << " ended with " << *code;
  return *code == 2 ? 2 : 31;
}

// The opener runs as this user: a file it may not read, or a folder it may
// not list, would open as nothing at all.
bool Readable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Listing a folder needs the read right, and reaching what is in it needs the search right too.
  return access(path.c_str(), S_ISDIR(st.st_mode) ? (R_OK | X_OK) : R_OK) == 0;
}

std::optional<std::string> LocalPath(std::string_view path) {
  std::optional<std::filesystem::path> file = ResolveWindowsPath(path);
  if (!file) return std::nullopt;
  return file->string();
}

// What explorer's parameters name: "/select,<path>" (blanks and quotes around
// the path allowed) selects the path in its folder; "/e," and "/n," only
// choose the window; anything else is the folder or address to show.
struct ExplorerTarget {
  bool select = false;
  std::string path;
};

ExplorerTarget ParseExplorerParameters(std::string_view parameters) {
  ExplorerTarget t;
  std::string rest = Trimmed(parameters);
  // Options may come in a row, and each one taken shortens rest, so the loop ends. For /e,/select,
  // "C:\a b" the first pass drops /e, and the second sets select, which leaves C:\a b once
  // unquoted.
  for (;;) {
    if (StartsWithNoCase(rest, "/select")) {
      // The comma may follow after blanks. Without one, "/select" is no option and stays part of
      // the path.
      std::string after = Trimmed(std::string_view(rest).substr(7));
      if (!after.empty() && after.front() == ',') {
        t.select = true;
        rest = Trimmed(std::string_view(after).substr(1));
        continue;
      }
    }
    if (StartsWithNoCase(rest, "/e,") || StartsWithNoCase(rest, "/n,")) {
      rest = Trimmed(std::string_view(rest).substr(3));
      continue;
    }
    // A window option with nothing behind it names no target, and the caller turns the empty path
    // into result 2.
    if (rest == "/e" || rest == "/n" || rest == "/E" || rest == "/N") rest.clear();
    break;
  }
  t.path = Unquote(rest);
  return t;
}

intptr_t OpenWithExplorer(const std::string& parameters, const std::string& dir) {
  ExplorerTarget t = ParseExplorerParameters(parameters);
  if (t.path.empty()) return 2;
  // With /select the text is taken as a path even when it looks like an address.
  if (!t.select && IsWebAddress(t.path)) return Open(t.path, dir);
  std::optional<std::string> path = LocalPath(t.path);
  if (!path) return 2;
  struct stat st {};
  if (t.select) {
    // The folder holding the path; the path itself must be there.
    if (::stat(path->c_str(), &st) != 0) return 2;
    std::string folder = std::filesystem::path(*path).lexically_normal().parent_path().string();
    // A bare file name has no parent part, so its folder is the current one.
    if (folder.empty()) folder = ".";
    if (!Readable(folder)) return 5;
    return Open(folder, dir);
  }
  if (::stat(path->c_str(), &st) != 0) return 2;
  if (!Readable(*path)) return 5;
  return Open(*path, dir);
}

}  // namespace

// The checks run in a fixed order: verb, target, directory, web address, explorer, then the file
// itself. An executable regular file is started directly, and anything else goes to the opener.
// The last argument, the show mode, has no effect.
intptr_t ShellExecute(const std::string& operation, const std::string& file,
                      const std::string& parameters, const std::string& directory, int) {
  std::string verb = operation;
  for (char& c : verb)
    if (c >= 'A' && c <= 'Z') c += 32;
  if (!verb.empty() && verb != "open" && verb != "explore") return 31;
  std::string target = Unquote(file);
  if (target.empty()) return 2;
  std::string dir;
  if (!Trimmed(directory).empty()) {
    std::optional<std::string> local = LocalPath(Unquote(directory));
    // A directory that does not resolve is an error of its own, path not found, whatever the
    // target is.
    if (!local) return 3;
    dir = *local;
  }
  // This must come before the path lookup, which would treat the address as a file name.
  if (IsWebAddress(target)) return Open(target, dir);
  std::string name = BaseNameLower(target);
  if (name == "explorer.exe" || name == "explorer") return OpenWithExplorer(parameters, dir);
  std::optional<std::string> path = LocalPath(target);
  if (!path) return 2;
  struct stat st {};
  // A folder on the way that may not be entered is reported as access denied, not as a missing
  // file.
  if (::stat(path->c_str(), &st) != 0) return errno == EACCES ? 5 : 2;
  if (S_ISREG(st.st_mode) && access(path->c_str(), X_OK) == 0) {
    LaunchOptions o;
    o.argv = {*path};
    if (!parameters.empty()) {
      // The parameters are arguments only; a program name goes in front.
      auto args = SplitCommandLine("x " + parameters);
      o.argv.insert(o.argv.end(), args.begin() + 1, args.end());
    }
    o.working_directory = dir;
    DWORD error = 0;
    Process p = LaunchProcess(o, &error);
    // The program is not waited for: a successful start is the whole result.
    return p.IsValid() ? 42 : ShellResult(error);
  }
  if (!Readable(*path)) return 5;
  return Open(*path, dir);
}

void SetDesktopUserSetting(std::optional<uid_t> uid) {
  std::lock_guard lock(g_mutex);
  g_desktop_user_setting = uid;
}

// pkexec names the user it was asked by; only a user of the password
// database counts.
std::optional<uid_t> PkexecUser() {
  const char* text = getenv("PKEXEC_UID");
  // Ten digits are enough for any 32-bit id and keep the sum below from overflowing.
  if (!text || !*text || strlen(text) > 10) return std::nullopt;
  uint64_t n = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(*c - '0');
  }
  // Root is not a desktop user to go back to, and 4294967295 is (uid_t)-1, which stands for no
  // user.
  if (n == 0 || n >= 4294967295ULL) return std::nullopt;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(static_cast<uid_t>(n), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return static_cast<uid_t>(n);
}

// The sources are asked in order of trust in who started this process: the user pkexec names, then
// the login id of the session, then the setting. Root is refused from each.
std::optional<uid_t> DesktopUser() {
  if (std::optional<uid_t> asked_by = PkexecUser()) return asked_by;
  std::ifstream in("/proc/self/loginuid");
  long long login = -1;
  // The kernel shows 4294967295 when no login id was set, as for a service started at boot.
  if (in >> login && login >= 0 && login != 4294967295LL && login != 0)
    return static_cast<uid_t>(login);
  std::lock_guard lock(g_mutex);
  if (g_desktop_user_setting && *g_desktop_user_setting != 0) return g_desktop_user_setting;
  return std::nullopt;
}

void SetElevatorProgram(std::string program) {
  std::lock_guard lock(g_mutex);
  g_elevator = std::move(program);
}

std::string ElevatorProgram() {
  std::lock_guard lock(g_mutex);
  return g_elevator;
}

namespace {

// The command name of a running process (/proc/<pid>/stat), empty when gone.
std::string CommandNameOf(pid_t pid) {
  // Read without streams: a process that ends meanwhile fails the read
  // (ESRCH), which a stream buffer would throw.
  std::string stat;
  if (!base::ReadFileToString(base::FilePath("/proc/" + std::to_string(pid) + "/stat"), &stat)) stat.clear();
  // The name is in parentheses and may hold some itself, so the last closing one ends it: "12 (a)
  // b) S" gives "a) b".
  size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return stat.substr(open + 1, close - open - 1);
}

}  // namespace

// Returns only when the outcome of the elevation is known, so it can block for as long as the user
// leaves the password dialog open.
Process LaunchElevated(const LaunchOptions& options, DWORD* error) {
  auto fail = [&](DWORD code) {
    if (error) *error = code;
    return Process();
  };
  if (error) *error = ERROR_SUCCESS;
  if (options.argv.empty() || options.argv[0].empty()) return fail(ERROR_FILE_NOT_FOUND);
  const std::string elevator = ElevatorProgram();
  LaunchOptions through = options;
  // The program and its arguments become the elevator's arguments; the directory and the capture
  // setting stay those of the caller.
  through.argv.insert(through.argv.begin(), elevator);
  DWORD start_error = ERROR_SUCCESS;
  Process p = LaunchProcess(through, &start_error);
  if (!p.IsValid()) {
    LOG(WARNING) << "elevated start failed: " << elevator << " could not be started (error "
                 << start_error << ")";
    return fail(start_error);
  }
  // The elevator execs the program once the rights are granted, so the
  // process's command name changes; until then it may still give up.
  std::string name = std::filesystem::path(elevator).filename().string().substr(0, 15);
  // The kernel keeps 15 characters of a command name, so the elevator's name was cut to that
  // length to compare equal.
  while (true) {
    if (std::optional<int> code = p.WaitFor(50)) {
      if (*code == 126) {
        LOG(WARNING) << "elevated start refused or dismissed (" << elevator << " exit 126)";
        return fail(ERROR_CANCELLED);
      }
      if (*code == 127) {
        LOG(WARNING) << "elevated start not possible: not authorized or no authentication agent ("
                     << elevator << " exit 127)";
        return fail(ERROR_ACCESS_DENIED);
      }
      return p;  // the program ran and has already ended
    }
    // A changed name means that the exec has happened. A process that has just gone gives an empty
    // name and is returned as well, for the caller to wait on.
    if (CommandNameOf(p.Pid()) != name) return p;
  }
}

// Runs a program as the desktop user from a process with root rights. Everything that allocates or
// looks something up is done before the fork; the child then only makes system calls and reports a
// failure through a pipe.
Process LaunchDeElevated(const LaunchOptions& options, DWORD* error) {
  auto fail = [&](DWORD code) {
    if (error) *error = code;
    return Process();
  };
  if (error) *error = ERROR_SUCCESS;
  std::optional<uid_t> uid = DesktopUser();
  if (!uid) return fail(ERROR_INVALID_WINDOW_HANDLE);
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(*uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
    return fail(ERROR_INVALID_WINDOW_HANDLE);
  if (options.argv.empty() || options.argv[0].empty()) return fail(ERROR_FILE_NOT_FOUND);
  const gid_t gid = pw.pw_gid;
  const std::string user = pw.pw_name ? pw.pw_name : "";
  const std::string home = pw.pw_dir ? pw.pw_dir : "/";
  // The group list is made here: the child may only make async-signal-safe calls.
  int ngroups = 64;
  std::vector<gid_t> groups(static_cast<size_t>(ngroups));
  // When the list is too small the call fails but stores the needed count, so one retry with that
  // size is enough. If that fails too, the child gets no supplementary groups.
  if (getgrouplist(user.c_str(), gid, groups.data(), &ngroups) < 0) {
    groups.resize(static_cast<size_t>(ngroups));
    if (getgrouplist(user.c_str(), gid, groups.data(), &ngroups) < 0) ngroups = 0;
  }
  groups.resize(static_cast<size_t>(std::max(ngroups, 0)));
  // Environment of the user.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    // These three still name the elevated user and are replaced below; the rest of the environment
    // is passed on.
    if (v.starts_with("HOME=") || v.starts_with("USER=") || v.starts_with("LOGNAME=")) continue;
    env.emplace_back(v);
  }
  env.push_back("HOME=" + home);
  env.push_back("USER=" + user);
  env.push_back("LOGNAME=" + user);
  // Both arrays point into their string lists, which must not change from here to the exec.
  auto envp = CArgv(env);
  auto argv = CArgv(options.argv);
  // Resolve the program before fork.
  std::string program = options.argv[0];
  // execve does not search PATH, so a name without a slash is looked up here.
  if (program.find('/') == std::string::npos) {
    std::string path = "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";
    if (const char* p = getenv("PATH")) path = p;
    size_t i = 0;
    while (i <= path.size()) {
      size_t j = path.find(':', i);
      if (j == std::string::npos) j = path.size();
      std::string candidate = path.substr(i, j - i) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
      i = j + 1;
    }
  }
  int pipe_fds[2] = {-1, -1};
  if (options.capture_stdout && pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(Win32FromErrno(errno));
  int status_pipe[2];
  // Carries the child's error number. Being close-on-exec, it closes by itself when the exec
  // succeeds, and the parent then reads an end of file.
  if (pipe2(status_pipe, O_CLOEXEC) != 0) return fail(Win32FromErrno(errno));
  const char* cwd = options.working_directory.empty() ? nullptr : options.working_directory.c_str();
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(status_pipe[0]);
    close(status_pipe[1]);
    if (null_fd >= 0) close(null_fd);
    return fail(Win32FromErrno(e));
  }
  if (pid == 0) {
    int err = null_fd < 0 ? EBADF : 0;
    // The copy made by dup2 is not close-on-exec, so the program keeps this output although the
    // pipe's own descriptors close.
    if (!err && dup2(options.capture_stdout ? pipe_fds[1] : null_fd, 1) < 0) err = errno;
    if (!err && dup2(null_fd, 2) < 0) err = errno;
    // The order matters: groups first, then the group id, then the user id, because after setuid
    // the process may no longer change its groups.
    if (!err && setgroups(groups.size(), groups.data()) != 0) err = errno;
    if (!err && setgid(gid) != 0) err = errno;
    if (!err && setuid(*uid) != 0) err = errno;
    // Refuse to go on with any privilege left.
    if (!err && (geteuid() == 0 || getuid() == 0)) err = EPERM;
    // The folder is entered as the target user, so one that this user may not enter fails the
    // start.
    if (!err && cwd && chdir(cwd) != 0) err = errno;
    // The child starts as base::LaunchProcess starts one: input from
    // /dev/null, nothing blocked, every signal at its default.
    if (!err) {
      const int input = open("/dev/null", O_RDONLY);
      if (input < 0 || dup2(input, 0) < 0) err = errno;
      if (input > 0) close(input);
    }
    if (!err) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int signo = 1; signo < NSIG; ++signo) sigaction(signo, &dfl, nullptr);
      int keep = status_pipe[1];
      // Closes inherited descriptors on both sides of the status pipe, which must stay open to
      // report a failed exec.
      for (int fd = 3; fd < keep; ++fd) close(fd);
      syscall(SYS_close_range, keep + 1, ~0U, 0);
      execve(program.c_str(), argv.data(), envp.data());
      err = errno;
    }
    ssize_t w = write(status_pipe[1], &err, sizeof(err));
    (void)w;
    // _exit skips the exit handlers and the stream buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
  }
  // The parent's copy of the write end must go first, or the read below would never see the end of
  // file.
  close(status_pipe[1]);
  close(null_fd);
  if (options.capture_stdout) close(pipe_fds[1]);
  int child_err = 0;
  ssize_t n;
  // Blocks until the child has either started the program or failed; a signal only restarts the
  // read.
  while ((n = read(status_pipe[0], &child_err, sizeof(child_err))) < 0 && errno == EINTR) {
  }
  close(status_pipe[0]);
  if (n == sizeof(child_err)) {
    int status;
    // The failed child is collected here, since no Process is returned that could do it.
    waitpid(pid, &status, 0);
    if (options.capture_stdout) close(pipe_fds[0]);
    return fail(Win32FromErrno(child_err));
  }
  // The returned process takes over the pid and the read end of the output pipe, or -1 when
  // nothing is captured.
  return Process(base::Process(pid, options.capture_stdout ? pipe_fds[0] : -1));
}

}  // namespace win
