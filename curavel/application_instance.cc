/*
 * Runs the life of the process from start to restart: it admits one instance per brand, brings up
 * threads, engine, crash handler and settings, and can start a successor at the end. Work on the
 * disk and crash reports is mostly posted to the IO thread, and where that thread does not exist
 * the work is dropped. Crash reporting waits until the event reporter has learned a device id. A
 * restart is first stored as a command line and launched later by RestartIfNeeded. The elevated
 * way has two ends that talk over a pipe: StartElevatedInstance reads the new process's stdout
 * until the line that AnnounceRestartStarted writes there has come.
 */
#include "curavel/application_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <asio/signal_set.hpp>

#include "base/base_paths.h"
#include "base/bind.h"
#include "base/file_util.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/thread.h"
#include "base/thread_pool.h"
#include "crash/exception_handler.h"
#include "curavel/app_constants.h"
#include "curavel/crash_reporting.h"
#include "curavel/data_cache_cleanup.h"
#include "curavel/event_reporter_wrapper.h"
#include "curavel/data_helper.h"
#include "curavel/io_thread.h"
#include "curavel/language.h"
#include "curavel/object_factory.h"
#include "curavel/ui_thread.h"
#include "src/engine/thread_task_runner.h"
#include "tiny_tormel/tormel_settings.h"
#include "tiny_tormel/usage_report.h"
#include "win/ini.h"
#include "win/process.h"
#include "win/runtime_dir.h"
#include "win/window_message.h"
#include "curavel/ipc/window_message.h"

namespace curavel {

namespace {

constexpr char kLogPrefix[] = "[ApplicationInstance] ";
constexpr char kSettingsSection[] = "zel_curavel";
constexpr char kSettingsKey[] = "lang";
// Long enough for the last log lines and a settings write, short enough
// that a wedged disk cannot hold the exit.
constexpr base::TimeDelta kShutdownDrainTimeout = base::Seconds(3);

// Gives pool workers an alternate signal stack for the crash handler.
class CrashReadyWorkers : public base::WorkerThreadObserver {
 public:
  // An alternate signal stack belongs to one thread, so this has to run on the worker itself and
  // not on the thread that starts the pool.
  void OnWorkerThreadMainEntry() override { crash::PrepareCurrentThread(); }
  void OnWorkerThreadMainExit() override {}
};

// Where the reporter posts its next pass: the IO thread.
class IOThreadTormelRunner : public tormel::TormelTaskRunner {
 public:
  // The std::function moves into the posted callback, which then owns it until it runs. Without an
  // IO thread the pass is dropped and nothing posts it again from here.
  void PostDelayedTask(const char*, std::function<void()> task,
                       std::chrono::milliseconds delay) override {
    if (scoped_refptr<base::SingleThreadTaskRunner> io = GetIOTaskRunner())
      io->PostDelayedTask(FROM_HERE, base::BindOnce([](std::function<void()> t) { t(); },
                                                    std::move(task)),
                          base::Milliseconds(delay.count()));
  }
};

// Where the handler lives once the application object is gone.
crash::ExceptionHandler* g_kept_crash_handler = nullptr;

// The runner is allocated once and never deleted, so a pass still queued while statics are being
// destroyed does not meet a dead object.
IOThreadTormelRunner& TormelRunner() {
  static IOThreadTormelRunner* runner = new IOThreadTormelRunner();
  return *runner;
}

}  // namespace

// The object is built on the first call and destroyed with the other statics at exit, which is why
// the destructor has to hand the crash handler on.
ApplicationInstance* ApplicationInstance::GetInstance() {
  static ApplicationInstance instance;
  return &instance;
}

ApplicationInstance::ApplicationInstance() = default;

ApplicationInstance::~ApplicationInstance() {
  // The handler stays installed until the process has ended.
  g_kept_crash_handler = crash_handler_.release();
}

// The order matters: the IO thread comes first because later steps post to it, and the path
// provider comes before the settings and the cache cleanup, which look up the program's own paths.
// The result is true in every case.
bool ApplicationInstance::Init() {
  LOG(INFO) << kLogPrefix << "Initialize thread";
  StartIOThread();
  // A pool that exists already is kept, and then its workers do not get the observer from here.
  if (!base::ThreadPoolInstance::Get()) {
    base::ThreadPoolInstance::Create("ZelCuravel");
    static CrashReadyWorkers* workers = new CrashReadyWorkers();
    base::ThreadPoolInstance::Get()->Start(
        base::ThreadPoolInstance::InitParams(base::ThreadPoolInstance::DefaultMaxThreads()),
        workers);
  }
  RegisterPathProvider();

  LOG(INFO) << kLogPrefix << "Create engine";
  // Every base thread (engine, IO, request layer, ...) gets its alternate
  // signal stack before its first task.
  base::Thread::SetProcessStartHook(&crash::PrepareCurrentThread);
  SetEngine(zel::CreateEngine(std::make_shared<UITaskRunner>()));

  LOG(INFO) << kLogPrefix << "Load plugin module";
  base::FilePath exe_dir;
  base::PathService::Get(base::DIR_EXE, &exe_dir);
  engine_->LoadPluginModuleFromPath(exe_dir.Append("plugin").value(), {});
  engine_->LoadPluginFromFunction(RegisterPluginObjectClasses, {});

  LOG(INFO) << kLogPrefix << "Initialize exception handler";
  crash_handler_ = CreateCrashHandler();

  LOG(INFO) << kLogPrefix << "Load settings";
  LoadSettings();
  // LoadSettings may leave the code empty, as on a first start. Only the resolved code is kept in
  // memory, and nothing is written back until SetLanguage changes it.
  language_ = ResolveUiLanguage(language_);

  LocalCacheDataCleanup();
  return true;
}

// Going through SetEngine also takes the bare engine pointer away from the reporter, which
// resetting engine_ alone would leave behind.
void ApplicationInstance::ReleaseEngine() { SetEngine(nullptr); }

void ApplicationInstance::SetEngine(std::shared_ptr<zel::Engine> engine) {
  engine_ = std::move(engine);
  // The reporter asks for its object on first use, so it follows the engine;
  // the device id it learns names this machine to the crash service.
  EventReporterWrapper* reporter = EventReporterWrapper::GetInstance();
  // The reporter gets a bare pointer, while shared ownership stays with engine_.
  reporter->SetEngine(engine_.get());
  // The callback ignores the id it is given, because InitTormel reads it back from
  // EventReporterDeviceId. InitTormel goes first so that the settings are in place and the launch
  // report is queued before the dump upload on the same IO thread.
  reporter->SetDeviceIdCallback([this](uint64_t) {
    InitTormel();
    base::FilePath dump_dir;
    if (base::PathService::Get(DIR_APP_DUMP, &dump_dir)) UploadPendingCrashDumpsAndDeleteDump(dump_dir);
  });
}

void ApplicationInstance::AddObserver(ApplicationObserver* observer) {
  observers_.AddObserver(observer);
}

void ApplicationInstance::RemoveObserver(ApplicationObserver* observer) {
  observers_.RemoveObserver(observer);
}

void ApplicationInstance::NotifyLanguageChanged(const std::string& old_language,
                                                const std::string& new_language) {
  for (ApplicationObserver& observer : observers_)
    observer.OnLanguageChanged(old_language, new_language);
}

// The member changes before the observers are told, so one that asks for the language sees the new
// code. The old code is copied first because they get both. Setting the current code again neither
// notifies nor writes.
void ApplicationInstance::SetLanguage(const std::string& code) {
  if (code == language_) return;
  std::string old = language_;
  language_ = code;
  NotifyLanguageChanged(old, language_);
  SaveSettings();
}

// Reads on the calling thread, unlike the writes. Without a settings path language_ keeps its
// value; a missing key makes it empty.
void ApplicationInstance::LoadSettings() {
  base::FilePath file;
  if (!base::PathService::Get(FILE_APP_SETTINGS, &file)) return;
  language_ = win::GetPrivateProfileString(kSettingsSection, kSettingsKey, "", 128,
                                           std::filesystem::path(file.value()));
}

namespace {
void WriteSettingsOnIOThread(const std::string& language) {
  base::FilePath file;
  if (!base::PathService::Get(FILE_APP_SETTINGS, &file)) return;
  // On a first start the folder may not exist yet, and writing the file does not create it.
  base::CreateDirectory(file.DirName());
  win::WritePrivateProfileString(kSettingsSection, std::string_view(kSettingsKey),
                                 std::string_view(language), std::filesystem::path(file.value()));
}
}  // namespace

// The task carries a copy of language_, so it never touches this object from the IO thread. Two
// quick changes are written in the order they were made, and the last one stays in the file.
void ApplicationInstance::SaveSettings() {
  scoped_refptr<base::SingleThreadTaskRunner> io = GetIOTaskRunner();
  if (io && io->BelongsToCurrentThread()) {
    WriteSettingsOnIOThread(language_);
    return;
  }
  if (!io) return;
  io->PostTask(FROM_HERE, base::BindOnce(&WriteSettingsOnIOThread, language_));
}

// The static fixes the name at the first call, so the brand has to be known by then. For brand "a"
// the name begins with "zel_curavel_a_", which lets windows of different brands exist side by
// side.
std::string ApplicationInstance::GetWindowClassName() {
  static const std::string name =
      "zel_curavel_" + GetInstanceBrand() + "_{60118910-523D-11F0-B558-0800200C9A66}";
  return name;
}

std::string ApplicationInstance::GetMutexName() {
  return "Local\\ZelCuravelSingleton_" + GetInstanceBrand() +
         "_{D273A73D-6A7E-441C-8618-DA2478B75218}";
}

// True means that this process holds the mutex and may go on; false means that it should end. The
// window is searched before and after the mutex is taken, since either sign of another instance
// can be there without the other.
bool ApplicationInstance::CheckSingleInstance() {
  // Without a private runtime folder neither the running instance can be
  // found nor the mutex held; a folder someone else made is not taken over.
  win::DWORD dir_error = 0;
  if (!win::RuntimeDirectory(&dir_error)) {
    LOG(ERROR) << kLogPrefix << "cannot start: the runtime folder " << win::RuntimeDirectoryPath().string()
               << " must be a folder of this user that no one else may open (error " << dir_error << ")";
    return false;
  }
  const std::string class_name = GetWindowClassName();
  if (win::HWND window = win::FindWindow(class_name)) {
    ActivateRunningInstance(window);
    return false;
  }
  win::DWORD error = 0;
  instance_mutex_ = win::CreateNamedMutex(GetMutexName(), &error);
  // Creating a named mutex that exists still yields a valid handle, so the error has to be checked
  // as well. The other instance may have no window yet, so nothing is activated here.
  if (!instance_mutex_.IsValid() || error == win::ERROR_ALREADY_EXISTS) return false;
  // A window may have appeared since the first search. This start then hands over to it and gives
  // the mutex back at once, so that it does not block later starts.
  if (win::HWND window = win::FindWindow(class_name)) {
    ActivateRunningInstance(window);
    instance_mutex_.Close();
    return false;
  }
  return true;
}

// True only if a mutex was held, so a second call logs and returns false.
bool ApplicationInstance::ReleaseInstanceMutex() {
  if (instance_mutex_.IsValid()) {
    instance_mutex_.Close();
    return true;
  }
  LOG(INFO) << kLogPrefix << "lock mutex is nullptr";
  return false;
}

void ApplicationInstance::SetRestartCommandLine(base::CommandLine command_line,
                                                RestartLaunchOptions options) {
  base::FilePath current = base::CommandLine::InitializedForCurrentProcess()
                               ? base::CommandLine::ForCurrentProcess()->GetProgram()
                               : base::FilePath();
  // A restart may only start this same program. The paths are compared as plain text, and a
  // refused command line leaves an earlier stored one in place.
  if (command_line.GetProgram().value() != current.value()) {
    LOG(ERROR) << "You should make your first item the same at the command line!";
    return;
  }
  LOG(INFO) << "Post restart, required admin: " << (options.elevated ? 1 : 0);
  restart_command_line_ = std::make_unique<base::CommandLine>(command_line);
  // Process 4120 adds --previous-pid=4120, and this switch is what makes the new process announce
  // itself in AnnounceRestartStarted. A pid set by the caller is kept.
  if (!restart_command_line_->HasSwitch(curavel::kSwitchPreviousPid))
    restart_command_line_->AppendSwitchASCII(curavel::kSwitchPreviousPid,
                                             std::to_string(getpid()));
  // The request belongs to one start; left in, it would make the new process diagnose again.
  if (restart_command_line_->HasSwitch(curavel::kSwitchDiagnoseOnStart))
    restart_command_line_->RemoveSwitch(curavel::kSwitchDiagnoseOnStart);
  restart_launch_options_ = options;
  // A child of an elevated process inherits its rights, so the plain launch is enough and no
  // prompt is needed.
  if (restart_launch_options_.elevated && IsProcessElevated())
    restart_launch_options_.elevated = false;
}

// True only if a new process was started. The wait for the IO thread comes before the check for a
// stored command line, so a plain exit gets its last writes out too.
bool ApplicationInstance::RestartIfNeeded() {
  // The end line and a pending settings write go to disk before anything
  // else starts; the new process then reads the new language.
  WaitForIOThreadIdle(kShutdownDrainTimeout);
  if (!restart_command_line_) return false;
  if (restart_launch_options_.elevated) {
    // Through the elevation prompt; a refusal or a missing prompt is logged
    // by the layer and this process ends normally.
    const base::LaunchOptions& stored = restart_launch_options_.options;
    // This way takes over only the arguments, the working directory and the wait flag from the
    // stored options; the plain launch below passes them whole.
    win::LaunchOptions options;
    options.argv = restart_command_line_->argv();
    options.working_directory = stored.current_directory.value();
    win::DWORD error = 0;
    win::Process process = win::LaunchElevated(options, &error);
    if (!process.IsValid()) {
      LOG(ERROR) << kLogPrefix << "elevated restart not started, error " << error;
      return false;
    }
    // Windows lets a process take the foreground only with permission from one that may set it, so
    // it is given while this process still runs.
    win::AllowSetForegroundWindow(static_cast<win::DWORD>(process.Pid()));
    if (stored.wait) process.Wait();
    return true;
  }
  base::Process process = base::LaunchProcess(*restart_command_line_,
                                              restart_launch_options_.options);
  if (!process.IsValid()) return false;
  win::AllowSetForegroundWindow(static_cast<win::DWORD>(process.Pid()));
  return true;
}

// The settings hold char pointers into the local strings, so these have to live until
// SetTormelSettings has been called. The channel is null without the brand switch, but an empty
// string if the switch has no value.
void ApplicationInstance::InitTormel() {
  std::string endpoint = GetCrashReportEndpoint();
  std::string device_id = std::to_string(EventReporterDeviceId());
  std::string process_type = GetExecutableName();
  std::optional<std::string> channel;
  if (base::CommandLine::InitializedForCurrentProcess() &&
      base::CommandLine::ForCurrentProcess()->HasSwitch(curavel::kSwitchBrand))
    channel = base::CommandLine::ForCurrentProcess()->GetSwitchValueASCII(curavel::kSwitchBrand);
  tormel::TormelSettings settings;
  settings.endpoint = endpoint.c_str();
  settings.aid = kTormelAid;
  settings.device_id = device_id.c_str();
  settings.app_version = curavel::kVersion;
  settings.process_type = process_type.c_str();
  settings.channel = channel ? channel->c_str() : nullptr;
  tormel::SetTormelSettings(settings);
  if (scoped_refptr<base::SingleThreadTaskRunner> io = GetIOTaskRunner())
    io->PostTask(FROM_HERE, base::BindOnce([] { tormel::LaunchReport(TormelRunner()); }));
}

void ApplicationInstance::UploadPendingCrashDumpsAndDeleteDump(const base::FilePath& dump_dir) {
  if (scoped_refptr<base::SingleThreadTaskRunner> io = GetIOTaskRunner())
    io->PostTask(FROM_HERE, base::BindOnce(&UploadDumpsInFolder, dump_dir));
}

// Held by shared_ptr because a handler can still be queued in the loop when the owner goes away.
struct ScopedCloseOnTerminationSignals::State : std::enable_shared_from_this<State> {
  explicit State(asio::io_context& loop) : signals(loop, SIGTERM, SIGINT) {}
  void Wait() {
    // A wait serves one signal only. The weak pointer keeps a pending wait from holding the state
    // alive, and cancellation arrives as an error, which ends the chain.
    signals.async_wait([weak = weak_from_this()](const asio::error_code& ec, int signal) {
      auto self = weak.lock();
      if (ec || !self) return;
      LOG(INFO) << kLogPrefix << "signal " << signal << ", closing";
      // Here self holds the state, so close may destroy the owning object without pulling the
      // function away while it runs.
      self->close();
      self->Wait();
    });
  }
  asio::signal_set signals;
  std::function<void()> close;
};

ScopedCloseOnTerminationSignals::ScopedCloseOnTerminationSignals(asio::io_context& loop,
                                                                 std::function<void()> close)
    : state_(std::make_shared<State>(loop)) {
  // The function is set before the first wait so that a signal cannot meet an empty one. Wait
  // cannot move into the State constructor, as weak_from_this is still empty there.
  state_->close = std::move(close);
  state_->Wait();
}

ScopedCloseOnTerminationSignals::~ScopedCloseOnTerminationSignals() {
  asio::error_code ec;
  // The overloads with an error code are used because an exception must not leave a destructor.
  // Clearing the set also ends its hold on both signals.
  state_->signals.cancel(ec);
  state_->signals.clear(ec);
}

bool IsProcessElevated() { return win::IsProcessElevated(); }

void AnnounceRestartStarted() {
  if (!base::CommandLine::InitializedForCurrentProcess() ||
      !base::CommandLine::ForCurrentProcess()->HasSwitch(curavel::kSwitchPreviousPid))
    return;
  struct stat st {};
  // Only a pipe can have a waiting instance at its other end; a terminal or a file gets no line.
  if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const std::string_view line = kRestartStartedLine;
  // The instance that waits may be gone already: a closed pipe must not end
  // this one.
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // Writing to a closed pipe raises SIGPIPE in the writing thread, which by default ends the
  // process. While blocked it stays pending instead, and write returns EPIPE.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  bool written = write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (!written && errno == EPIPE) {
    timespec now{};
    // Takes the pending signal away without waiting, as the timeout is zero. Otherwise it would
    // strike as soon as the old mask is restored.
    sigtimedwait(&pipe_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  LOG(INFO) << kLogPrefix << "restart announced: " << (written ? 1 : 0);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  // Replacing stdout lets go of the pipe, so later output can neither fill it nor fail on it. The
  // copy made by dup2 is without the close-on-exec flag, so child processes still get a usable
  // stdout.
  dup2(null, STDOUT_FILENO);
  close(null);
}

// Blocks the caller for up to timeout_ms once the process is launched. ERROR_SUCCESS means that
// the start line was read, not merely that the launch worked.
win::DWORD StartElevatedInstance(std::vector<std::string> argv, std::string working_directory, int timeout_ms) {
  win::LaunchOptions options;
  options.argv = std::move(argv);
  options.working_directory = std::move(working_directory);
  options.capture_stdout = true;
  win::DWORD error = win::ERROR_SUCCESS;
  win::Process process = win::LaunchElevated(options, &error);
  if (!process.IsValid()) {
    LOG(ERROR) << kLogPrefix << "elevated restart not started, error " << error;
    // A failed launch that left no error code must not return zero, which callers would take for
    // success.
    return error != win::ERROR_SUCCESS ? error : win::ERROR_GEN_FAILURE;
  }
  win::AllowSetForegroundWindow(static_cast<win::DWORD>(process.Pid()));
  // The rights are granted; the new instance still has to come up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const std::string_view line = kRestartStartedLine;
  // The line comes first or after a few words of the elevator's; an instance
  // that writes more than this is not coming up, and reading its flood for
  // the whole wait would only keep a core busy.
  char seen[kRestartOutputCap];
  size_t got = 0;
  for (;;) {
    // The time left is worked out anew each round, so interruptions do not lengthen the wait. It
    // is cut to whole milliseconds: 0.4 ms left counts as 0 and ends in the timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      LOG(ERROR) << kLogPrefix << "elevated instance " << process.Pid() << " did not come up in time";
      return win::ERROR_TIMEOUT;
    }
    pollfd p{process.StdoutFd(), POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    // There is always room to read into, because a full buffer leaves the loop below. A read of
    // length zero would return 0 and look like the end of the pipe.
    ssize_t n = read(process.StdoutFd(), seen + got, sizeof seen - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      LOG(ERROR) << kLogPrefix << "elevated instance " << process.Pid() << " ended without coming up";
      return win::ERROR_BROKEN_PIPE;
    }
    got += static_cast<size_t>(n);
    // The whole buffer is searched each time, since the line may arrive in pieces. This comes
    // before the check for a full buffer, so a line that ends on the last byte still counts.
    if (std::string_view(seen, got).find(line) != std::string_view::npos) {
      LOG(INFO) << kLogPrefix << "elevated instance " << process.Pid() << " is up";
      return win::ERROR_SUCCESS;
    }
    if (got == sizeof seen) {
      LOG(ERROR) << kLogPrefix << "elevated instance " << process.Pid() << " wrote " << got
                 << " bytes without its start line";
      return win::ERROR_INVALID_DATA;
    }
  }
}

// Only queues the work, so Init does not wait for the disk. The folder is looked up on the IO
// thread, and without one nothing is cleaned.
void LocalCacheDataCleanup() {
  scoped_refptr<base::SingleThreadTaskRunner> io = GetIOTaskRunner();
  if (!io) return;
  io->PostTask(FROM_HERE, base::BindOnce([] {
                 base::FilePath root;
                 if (base::PathService::Get(DIR_APP_DATA_ROOT, &root)) CacheCleanup(root);
               }));
}

}  // namespace curavel
