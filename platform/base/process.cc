/*
 * Starts child processes with posix_spawn, reads their output and collects their exit status.
 * LaunchProcess returns a Process that owns the pid and, when capturing, the read end of a pipe.
 * Waiting and terminating go through Reap, which stores the exit code because the system hands out
 * a child's status only once. GetAppOutputWithExitCode reads to the end before it waits, so the
 * child cannot stall on a full pipe.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/command_line.h"

extern char** environ;

namespace base {

namespace {

// A normal exit gives its own code and a signal gives 128 plus its number, as shells do: SIGKILL
// (9) becomes 137. Any other status gives -1.
int ExitCodeFromStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Returns -1 where the call is not available, which sends WaitForExitWithTimeout to its polling
// loop.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Collects a child nobody waits for, in the background.
void ReapLater(pid_t pid) {
  // Detached so that Close never blocks on a running child. Without the waitpid the child would
  // stay a zombie after it ends.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

ProcessId GetCurrentProcId() { return getpid(); }

Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      exited_(other.exited_),
      exit_code_(other.exit_code_),
      stdout_fd_(other.stdout_fd_) {
  // Without its pid and descriptor, the source's destructor has nothing left to reap or close.
  other.pid_ = kNullProcessId;
  other.stdout_fd_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // Lets go of the child and pipe held so far before their fields are overwritten.
    Close();
    pid_ = other.pid_;
    exited_ = other.exited_;
    exit_code_ = other.exit_code_;
    stdout_fd_ = other.stdout_fd_;
    other.pid_ = kNullProcessId;
    other.stdout_fd_ = -1;
  }
  return *this;
}

Process::~Process() { Close(); }

// True once the child's end is known, with its code in `*exit_code` if that is not null. With
// `block` false a running child gives false at once. After the first success the stored code
// answers, without another system call.
bool Process::Reap(bool block, int* exit_code) {
  if (!exited_) {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;  // still running
    // waitpid failed, for instance because something else already collected the child;
    // `*exit_code` is left alone.
    if (r < 0) return false;
    exited_ = true;
    exit_code_ = ExitCodeFromStatus(status);
  }
  if (exit_code) *exit_code = exit_code_;
  return true;
}

bool Process::WaitForExit(int* exit_code) {
  if (!IsValid()) return false;
  return Reap(true, exit_code);
}

bool Process::WaitForExitWithTimeout(std::chrono::milliseconds timeout,
                                     int* exit_code) {
  if (!IsValid()) return false;
  // When either test passes, exited_ is set, so the second Reap only copies the stored code.
  if (exited_ || Reap(false, exit_code)) return Reap(false, exit_code);
  if (timeout.count() <= 0) return false;
  // The steady clock keeps the deadline right when the wall clock is changed.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int pidfd = PidfdOpen(pid_);
  // A pidfd becomes readable when the process ends, so poll can wait for the exit and the timeout
  // together.
  if (pidfd >= 0) {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) break;
      struct pollfd pfd = {pidfd, POLLIN, 0};
      // The remaining time was cut to whole milliseconds, so one is added: 9.6 ms left counts as 9
      // and waits 10, which avoids waking before the deadline.
      const int r = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(
                                      left.count() + 1, INT32_MAX)));
      // Only an interrupted poll goes round again with the time left. Exit and timeout both leave
      // the loop, and the Reap below tells them apart.
      if (r < 0 && errno == EINTR) continue;
      break;
    }
    close(pidfd);
    return Reap(false, exit_code);
  }
  // No pidfd: poll the status with growing pauses.
  auto pause = std::chrono::milliseconds(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Reap(false, exit_code)) return true;
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  // One last look, as the child may have ended during the final pause.
  return Reap(false, exit_code);
}

bool Process::Terminate(bool wait) {
  if (!IsValid()) return false;
  if (exited_) return true;
  if (kill(pid_, SIGKILL) != 0 && errno != ESRCH) return false;
  // Without `wait`, true means only that the signal was accepted; the child still has to be reaped
  // later, by a wait or by Close.
  return !wait || Reap(true, nullptr);
}

void Process::CloseStdout() {
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
  }
}

// Does not kill the child: one still running goes on and is reaped in the background. Clearing
// pid_ makes a second Close harmless.
void Process::Close() {
  CloseStdout();
  if (IsValid() && !exited_ && !Reap(false, nullptr)) ReapLater(pid_);
  pid_ = kNullProcessId;
  exited_ = false;
}

// The caller now owns the descriptor and has to close it; ReadStdoutToEnd returns false from here
// on.
int Process::TakeStdoutFd() {
  const int fd = stdout_fd_;
  stdout_fd_ = -1;
  return fd;
}

// Appends to `output`. The end comes only when every copy of the write end is closed, including
// copies held by the child's own children. After a read error the bytes so far stay in `output`.
bool Process::ReadStdoutToEnd(std::string* output) {
  if (stdout_fd_ < 0) return false;
  char buf[4096];
  while (true) {
    const ssize_t n = read(stdout_fd_, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    output->append(buf, static_cast<size_t>(n));
  }
  CloseStdout();
  return true;
}

Process LaunchProcess(const std::vector<std::string>& argv,
                      const LaunchOptions& options) {
  if (argv.empty() || argv[0].empty()) {
    errno = EINVAL;
    return Process();
  }
  std::vector<char*> args;
  // The pointers refer to argv's own strings, which have to outlive the spawn call; the list ends
  // with a null pointer, as exec requires.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec on both ends: the child keeps only its copy on stdout, and a program started by
  // another thread meanwhile cannot hold the write end open.
  if (options.capture_stdout && pipe2(pipe_fds, O_CLOEXEC) != 0)
    return Process();

  posix_spawn_file_actions_t actions;
  // The child carries these actions out in the order they are added, so a remap onto 0, 1 or 2
  // replaces what was set up for it here.
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  // A child's words are not ours: they never reach the terminal the user
  // started us from.
  if (options.capture_stdout)
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  int highest_target = STDERR_FILENO;
  for (const auto& [from, to] : options.fds_to_remap) {
    posix_spawn_file_actions_adddup2(&actions, from, to);
    highest_target = std::max(highest_target, to);
  }
  if (!options.current_directory.empty()) {
    // Runs before the exec, so a relative program path containing a slash is resolved from the new
    // folder.
    posix_spawn_file_actions_addchdir_np(&actions,
                                         options.current_directory.value().c_str());
  }
  // Has to follow the remaps, which still need their source descriptors. Remapping 10 to 3 makes
  // highest_target 3, so 4 and up are closed, 10 included.
  posix_spawn_file_actions_addclosefrom_np(&actions, highest_target + 1);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise pass to the child, which could then miss a SIGTERM
  // or SIGPIPE.
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  // A name without a slash is looked up in PATH; any other is used as a path.
  const bool search = argv[0].find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid, args[0], &actions, &attr,
                                       args.data(), environ)
                        : posix_spawn(&pid, args[0], &actions, &attr,
                                      args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While this process held its own write end, reading the pipe would never reach the end.
  if (options.capture_stdout) close(pipe_fds[1]);
  if (rc != 0) {
    if (options.capture_stdout) close(pipe_fds[0]);
    // posix_spawn returns its error instead of setting errno. It is stored after the close calls,
    // which could overwrite it.
    errno = rc;
    return Process();
  }
  Process process(pid);
  if (options.capture_stdout) process.stdout_fd_ = pipe_fds[0];
  if (options.wait) process.WaitForExit(nullptr);
  return process;
}

Process LaunchProcess(const CommandLine& command_line,
                      const LaunchOptions& options) {
  return LaunchProcess(command_line.argv(), options);
}

bool GetAppOutputWithExitCode(const std::vector<std::string>& argv,
                              std::string* output, int* exit_code) {
  output->clear();
  LaunchOptions options;
  options.capture_stdout = true;
  Process process = LaunchProcess(argv, options);
  if (!process.IsValid()) return false;
  const bool read_ok = process.ReadStdoutToEnd(output);
  // Stays -1 for the caller if the wait fails.
  int code = -1;
  const bool waited = process.WaitForExit(&code);
  if (exit_code) *exit_code = code;
  return read_ok && waited;
}

bool GetAppOutput(const std::vector<std::string>& argv, std::string* output) {
  int code = -1;
  // A non-zero exit gives false, but what the child printed is still in `output`.
  return GetAppOutputWithExitCode(argv, output, &code) && code == 0;
}

}  // namespace base
