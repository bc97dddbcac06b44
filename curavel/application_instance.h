// The process-wide application object: engine, UI language, crash handler,
// single-instance mutex, restart request and language observers.
#ifndef CURAVEL_APPLICATION_INSTANCE_H_
#define CURAVEL_APPLICATION_INSTANCE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/file_path.h"
#include "base/observer_list.h"
#include "base/process.h"
#include "src/engine/engine.h"
#include "win/error_codes.h"
#include "win/named_mutex.h"

namespace asio {
class io_context;
}

namespace crash {
class ExceptionHandler;
}

namespace curavel {

// How the restart is started: base's options plus the elevation request.
struct RestartLaunchOptions {
  base::LaunchOptions options;
  bool elevated = false;
};

class ApplicationInstance {
 public:
  class ApplicationObserver : public base::CheckedObserver {
   public:
    ~ApplicationObserver() override = default;
    virtual void OnLanguageChanged(const std::string& old_language,
                                   const std::string& new_language) = 0;
  };

  static ApplicationInstance* GetInstance();

  bool Init();
  zel::Engine* GetEngine() const { return engine_.get(); }
  std::shared_ptr<zel::Engine> GetEngineShared() const { return engine_; }
  void ReleaseEngine();
  // Tests and tools that bring their own engine.
  void SetEngineForTesting(std::shared_ptr<zel::Engine> engine) { SetEngine(std::move(engine)); }

  void SetRecoverMode(bool recover) { recover_mode_ = recover; }
  bool IsRecoverMode() const { return recover_mode_; }

  void AddObserver(ApplicationObserver* observer);
  void RemoveObserver(ApplicationObserver* observer);

  // Language and settings.
  std::string GetLanguage() const { return language_; }
  void SetLanguage(const std::string& code);
  // Sets the code without notifying or saving.
  void SetLanguageForTesting(const std::string& code) { language_ = code; }
  void LoadSettings();
  void SaveSettings();

  // Single instance and restart.
  bool CheckSingleInstance();
  static std::string GetWindowClassName();
  static std::string GetMutexName();
  bool ReleaseInstanceMutex();
  void SetRestartCommandLine(base::CommandLine command_line, RestartLaunchOptions options);
  bool RestartIfNeeded();
  const base::CommandLine* restart_command_line() const { return restart_command_line_.get(); }
  const RestartLaunchOptions& restart_launch_options() const { return restart_launch_options_; }
  // Forgets the stored restart: it has been started already, or it failed.
  void ClearRestart() {
    restart_command_line_.reset();
    restart_launch_options_ = {};
  }

  // Crash and usage reporting.
  void InitTormel();
  void UploadPendingCrashDumpsAndDeleteDump(const base::FilePath& dump_dir);

 private:
  void SetEngine(std::shared_ptr<zel::Engine> engine);
  ApplicationInstance();
  ~ApplicationInstance();
  void NotifyLanguageChanged(const std::string& old_language, const std::string& new_language);

  std::shared_ptr<zel::Engine> engine_;
  bool recover_mode_ = false;
  std::string language_;
  std::unique_ptr<crash::ExceptionHandler> crash_handler_;
  win::NamedMutex instance_mutex_;
  std::unique_ptr<base::CommandLine> restart_command_line_;
  RestartLaunchOptions restart_launch_options_;
  base::ObserverList<ApplicationObserver> observers_;
};

// While it lives, SIGTERM (a logout) and SIGINT do not end the process on
// the spot: close runs on loop, so the run ends as when the window is closed.
class ScopedCloseOnTerminationSignals {
 public:
  ScopedCloseOnTerminationSignals(asio::io_context& loop, std::function<void()> close);
  ~ScopedCloseOnTerminationSignals();
  ScopedCloseOnTerminationSignals(const ScopedCloseOnTerminationSignals&) = delete;
  ScopedCloseOnTerminationSignals& operator=(const ScopedCloseOnTerminationSignals&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

bool IsProcessElevated();

// An instance started as a restart (it has the "previous-pid" switch) whose
// standard output is a pipe writes this line there once its window is up;
// the instance that started it through the elevation prompt ends only then.
inline constexpr char kRestartStartedLine[] = "zel_curavel started\n";
// What the waiting instance reads of the new one's output at most.
inline constexpr size_t kRestartOutputCap = 4096;
// Writes the line when this process is such a restart, then points the
// output at /dev/null, so that the reader going away harms nothing later.
void AnnounceRestartStarted();

// Starts argv through the elevation prompt and waits (blocking: not on the
// UI thread) until the new instance has announced itself. 0 then; else the
// reason: ERROR_CANCELLED (refused or dismissed), ERROR_ACCESS_DENIED (no way
// to ask, such as no authentication agent), the elevator's own start error,
// ERROR_BROKEN_PIPE (the new instance ended without coming up),
// ERROR_INVALID_DATA (its first kRestartOutputCap bytes of output hold no
// start line) or ERROR_TIMEOUT (it did not come up within `timeout_ms`).
win::DWORD StartElevatedInstance(std::vector<std::string> argv, std::string working_directory,
                                 int timeout_ms = 60000);

// Posts the cache cleanup of the data root to the IO thread.
void LocalCacheDataCleanup();

}  // namespace curavel

#endif  // CURAVEL_APPLICATION_INSTANCE_H_
