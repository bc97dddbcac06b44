// Knows where runnel lies and starts it with a command text.
#ifndef PLUGINS_TASK_SERVER_PROXY_PROCESS_DELEGATE_H_
#define PLUGINS_TASK_SERVER_PROXY_PROCESS_DELEGATE_H_

#include <string>

#include "win/process.h"

namespace zel::plugin::task_proxy {

class ProcessDelegate {
 public:
  // An empty folder is replaced by the running program's.
  explicit ProcessDelegate(std::string runnel_dir);
  virtual ~ProcessDelegate();

  virtual std::string GetRunnelPath() const = 0;

  const std::string& runnel_dir() const { return runnel_dir_; }

  // Starts runnel with argv {path, text} (its standard output a pipe);
  // *created tells whether it runs. limited: as the desktop user. A command
  // line over kMaxRunnelCommandLine UTF-16 units is refused. For the method
  // "StartProcess" the answer is runnel's result text (read up to its NUL,
  // at most 10 s; empty when none came); the watchdog is not waited for and
  // answers empty.
  std::string CreateProcessServerProcess(const std::string& runnel_path, const std::string& current_dir,
                                         const std::u16string& text, const std::string& method, bool* created,
                                         bool limited);

  // The Win32 code of the last start (0 after a success).
  win::DWORD last_error() const { return last_error_; }

 protected:
  win::DWORD last_error_ = 0;

 private:
  std::string runnel_dir_;
};

// Starts the command as the desktop user, never elevated: false, logged,
// without one ("Get Explorer PID Error:1400"). The started runnel goes to
// *started when given.
bool CreateProcessWithExplorerToken(const win::LaunchOptions& options, win::DWORD* error,
                                    win::Process* started = nullptr);

}  // namespace zel::plugin::task_proxy

#endif  // PLUGINS_TASK_SERVER_PROXY_PROCESS_DELEGATE_H_
