// Starting other programs (posix_spawn, argument vectors only, never shell
// text) and waiting for them.
#ifndef BASE_PROCESS_H_
#define BASE_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/file_path.h"

namespace base {

class CommandLine;

using ProcessId = pid_t;
inline constexpr ProcessId kNullProcessId = 0;

ProcessId GetCurrentProcId();

struct LaunchOptions {
  // The child's current folder; empty keeps the parent's.
  FilePath current_directory;
  // Wait for the child to end before LaunchProcess returns. With
  // capture_stdout the output must then fit in the pipe's buffer.
  bool wait = false;
  // Connect the child's standard output to a pipe that the returned
  // Process hands out (TakeStdoutFd / ReadStdoutToEnd).
  bool capture_stdout = false;
  // Further descriptors passed on as (parent fd, child fd). Standard input,
  // output (unless captured) and error are /dev/null unless remapped here:
  // a child neither writes to our terminal nor holds our output open; every
  // other descriptor is closed in the child.
  std::vector<std::pair<int, int>> fds_to_remap;
  // Window show state of other systems; no effect here.
  bool start_hidden = false;
};

class Process {
 public:
  Process() = default;
  explicit Process(ProcessId pid) : pid_(pid) {}
  // Adopts a child the caller forked itself, with the read end of its
  // output pipe (-1 for none).
  Process(ProcessId pid, int stdout_fd) : pid_(pid), stdout_fd_(stdout_fd) {}
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A child that was neither waited for nor closed is closed.
  ~Process();

  bool IsValid() const { return pid_ != kNullProcessId; }
  ProcessId Pid() const { return pid_; }

  // Exit code: the child's exit status, or 128 + the signal number when a
  // signal ended it. Waiting again after the end answers the same code.
  bool WaitForExit(int* exit_code);
  // False when the child is still running after `timeout`.
  bool WaitForExitWithTimeout(std::chrono::milliseconds timeout,
                              int* exit_code);
  // Kills the child (SIGKILL); with `wait` reaps it too.
  bool Terminate(bool wait);
  // Gives the child up without waiting; it is reaped in the background
  // when it ends, so no zombie is left.
  void Close();

  // The read end of the captured standard output (-1 when none); the
  // caller owns a taken descriptor, the Process keeps a looked-at one.
  int TakeStdoutFd();
  int stdout_fd() const { return stdout_fd_; }
  // Reads the captured output until the child closes it.
  bool ReadStdoutToEnd(std::string* output);

 private:
  friend Process LaunchProcess(const std::vector<std::string>&,
                               const LaunchOptions&);
  bool Reap(bool block, int* exit_code);
  void CloseStdout();

  ProcessId pid_ = kNullProcessId;
  bool exited_ = false;
  int exit_code_ = 0;
  int stdout_fd_ = -1;
};

// Starts argv[0] (searched in PATH when it holds no '/') with `argv`.
// Answers an invalid Process when the start fails; errno then holds the
// cause (for example ENOENT for a missing program).
Process LaunchProcess(const std::vector<std::string>& argv,
                      const LaunchOptions& options);
Process LaunchProcess(const CommandLine& command_line,
                      const LaunchOptions& options);

// Runs the program to its end, collecting its standard output.
bool GetAppOutputWithExitCode(const std::vector<std::string>& argv,
                              std::string* output, int* exit_code);
// Same, true only when the program ran and exited with 0.
bool GetAppOutput(const std::vector<std::string>& argv, std::string* output);

}  // namespace base

#endif  // BASE_PROCESS_H_
