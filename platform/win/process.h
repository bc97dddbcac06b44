// Elevation, process start, the shell-open stand-in and de-elevated starts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"
#include "win/error_codes.h"

namespace win {

// Elevated = effective uid 0, unless a test has set the answer.
bool IsProcessElevated();
// nullopt returns to the real answer.
void SetElevatedForTesting(std::optional<bool> elevated);

struct LaunchOptions {
  std::vector<std::string> argv;  // argv[0] is the program (searched in PATH without "/")
  std::string working_directory;  // empty: the caller's
  bool capture_stdout = false;    // standard output to a pipe, read with Process::ReadOutput
};

// A started child, a base::Process with this layer's calls. A child that
// nobody waits for is reaped in the background once the Process is
// destroyed, so no zombie stays.
class Process {
 public:
  Process() = default;
  explicit Process(base::Process process) : process_(std::move(process)) {}

  bool IsValid() const { return process_.IsValid(); }
  pid_t Pid() const { return process_.Pid(); }
  // Reads the captured standard output to its end.
  std::string ReadOutput();
  int StdoutFd() const { return process_.stdout_fd(); }
  // Waits for the end; the exit code, or 128 + signal number.
  int Wait();
  // Waits at most timeout_ms; nullopt when it still runs.
  std::optional<int> WaitFor(int timeout_ms);
  bool Terminate();

 private:
  base::Process process_;
};

// base::LaunchProcess, with its defaults for the child: standard input from
// /dev/null, standard output (unless captured) and error to /dev/null, so
// nothing it says reaches our terminal, every signal at its default, no
// other descriptor of the parent. On failure an invalid Process and the Win32 code in *error.
Process LaunchProcess(const LaunchOptions& options, DWORD* error = nullptr);

// The program that opens documents and folders (a setting; default xdg-open).
void SetDesktopOpener(std::string opener);
std::string DesktopOpener();

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;

// ShellExecuteW: the file may be in double quotes; paths go through
// ResolveWindowsPath (drive paths under the machine root). An executable file
// runs with the parameters split by the Windows rules; other files, folders
// and web addresses (http, https) open with the desktop opener. "explorer.exe"
// takes explorer's parameters: "/select,<path>" (blanks and quotes around the
// path allowed) opens the folder that holds the path, a folder opens that
// folder, a web address opens in the browser. Verbs: empty, "open",
// "explore". Answers a value above 32 on success, else 2 (file not found, or
// the opener found nothing), 3 (no such working folder), 5 (access denied,
// also a target or folder this user may not read), 8 (out of memory) or 31
// (no association: no opener, or it could not open; an opener that ends at
// once with a failure counts).
intptr_t ShellExecute(const std::string& operation, const std::string& file,
                      const std::string& parameters, const std::string& directory,
                      int show_command);

// The program that asks for administrator rights and then runs the command as
// root (a setting; default "pkexec", searched in PATH).
void SetElevatorProgram(std::string program);
std::string ElevatorProgram();

// ShellExecuteEx with "runas": the elevator runs argv (an argument vector,
// never shell text) after asking for the rights. Returns once the elevator has
// handed over to the program (a valid Process) or given up, with the reason
// logged and *error set: the elevator missing or not startable (its start
// code, e.g. ERROR_FILE_NOT_FOUND), the request refused or dismissed (exit 126:
// ERROR_CANCELLED), or no way to ask, such as no authentication agent or no
// display (exit 127: ERROR_ACCESS_DENIED).
Process LaunchElevated(const LaunchOptions& options, DWORD* error = nullptr);

// The desktop user the de-elevated start drops to: the user pkexec was asked
// by (PKEXEC_UID, a user of the password database), else the login uid of
// the session (/proc/self/loginuid), else the setting. Never uid 0.
void SetDesktopUserSetting(std::optional<uid_t> uid);
std::optional<uid_t> DesktopUser();

// Starts the program as the desktop user: supplementary groups, gid and uid of
// that user are set before exec (HOME, USER and LOGNAME follow the user). With
// no desktop user the start fails with ERROR_INVALID_WINDOW_HANDLE, as asking
// the shell window for its process fails; it never starts elevated instead.
Process LaunchDeElevated(const LaunchOptions& options, DWORD* error = nullptr);

}  // namespace win
