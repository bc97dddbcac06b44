/*
 * Carries the UI pages' requests to the process-wide objects behind them, such as the application
 * instance, the brand wrapper and the event reporter. Many methods hand their arguments straight
 * on. Language observers go through bridges held in bridges_, and an elevated restart runs on a
 * detached thread and answers on the UI thread. Elsewhere paths, enums and callbacks are turned
 * into plain types for the pages. main installs the object before it creates the window and takes
 * it out after the loop, before the engine is released.
 */
#include "curavel/app/shell_ui_services.h"

#include <thread>

#include "base/location.h"
#include "base/time.h"
#include "curavel/application_instance.h"
#include "curavel/brand_info_wrapper.h"
#include "curavel/data_helper.h"
#include "curavel/event_reporter_wrapper.h"
#include "curavel/feature_language.h"
#include "curavel/hardware_index_converter.h"
#include "curavel/ipc/window_message.h"
#include "curavel/language.h"
#include "curavel/log_helper.h"
#include "curavel/ui/common/ui_notify.h"
#include "zel_ui/core/application/application.h"

namespace curavel {

namespace {

// Looked up at each use, so code that runs later, such as the restart's reply, needs no pointer to
// the services object.
ApplicationInstance* App() { return ApplicationInstance::GetInstance(); }
BrandInfoWrapper* Brands() { return BrandInfoWrapper::GetInstance(); }
EventReporterWrapper* Reporter() { return EventReporterWrapper::GetInstance(); }

}  // namespace

// Translates between two observer interfaces: the application calls ApplicationObserver, while the
// pages implement UiLanguageObserver. The page's pointer is borrowed, so a page must call
// RemoveObserver before it is destroyed, or a language change would reach a dead object.
class ShellUiServices::LanguageBridge : public ApplicationInstance::ApplicationObserver {
 public:
  explicit LanguageBridge(UiLanguageObserver* observer) : observer_(observer) {}
  void OnLanguageChanged(const std::string& old_language, const std::string& new_language) override {
    observer_->OnLanguageChanged(old_language, new_language);
  }

 private:
  UiLanguageObserver* observer_;
};

ShellUiServices::ShellUiServices() = default;

ShellUiServices::~ShellUiServices() {
  // The application was given raw pointers to the bridges, so they are withdrawn before bridges_
  // frees them.
  for (auto& [observer, bridge] : bridges_) App()->RemoveObserver(bridge.get());
}

std::shared_ptr<zel::Engine> ShellUiServices::GetEngine() { return App()->GetEngineShared(); }
bool ShellUiServices::IsRecoverMode() { return App()->IsRecoverMode(); }
void ShellUiServices::SetRecoverMode(bool recover) { App()->SetRecoverMode(recover); }
std::string ShellUiServices::GetLanguage() { return App()->GetLanguage(); }
void ShellUiServices::SetLanguage(const std::string& code) { App()->SetLanguage(code); }

std::vector<UiLanguage> ShellUiServices::GetSupportedLanguages() {
  std::vector<UiLanguage> out;
  for (const SupportedLanguage& language : curavel::GetSupportedLanguages()) {
    out.push_back({language.code, language.display_name});
  }
  return out;
}

void ShellUiServices::AddObserver(UiLanguageObserver* observer) {
  // A second add of the same observer does nothing. Without this check the new bridge would
  // replace the old one in the map and free it while it was still registered.
  if (bridges_.contains(observer)) return;
  auto bridge = std::make_unique<LanguageBridge>(observer);
  App()->AddObserver(bridge.get());
  // Moving the unique_ptr does not move the bridge, so the address registered above stays valid.
  bridges_[observer] = std::move(bridge);
}

void ShellUiServices::RemoveObserver(UiLanguageObserver* observer) {
  auto it = bridges_.find(observer);
  if (it == bridges_.end()) return;
  // Unregistered first, since erase destroys the bridge.
  App()->RemoveObserver(it->second.get());
  bridges_.erase(it);
}

std::string ShellUiServices::GetWindowClassName() { return ApplicationInstance::GetWindowClassName(); }

void ShellUiServices::SetRestartCommandLine(const base::CommandLine& command_line, bool elevated) {
  RestartLaunchOptions options;
  options.elevated = elevated;
  App()->SetRestartCommandLine(command_line, options);
}

// Starts an elevated instance now, while a plain restart is left to RestartIfNeeded at the end of
// main. `done` may be empty; it is called before this returns on the plain path, and later on the
// UI thread on the elevated one, so a caller must be ready for both.
void ShellUiServices::StartRestart(std::function<void(win::DWORD error)> done) {
  ApplicationInstance* app = App();
  const base::CommandLine* command_line = app->restart_command_line();
  if (!command_line || !app->restart_launch_options().elevated) {
    // A plain restart (or none) happens when the program ends.
    if (done) done(win::ERROR_SUCCESS);
    return;
  }
  // Copies, because the stored command line belongs to the application and may change or be
  // cleared while the thread runs.
  std::vector<std::string> argv = command_line->argv();
  std::string directory = app->restart_launch_options().options.current_directory.value();
  // Taken on the calling thread; the reference keeps the runner alive even after main has reset
  // the global one.
  scoped_refptr<base::SingleThreadTaskRunner> ui = zel_ui::GetUITaskRunner();
  // The prompt may wait long for the user: the window keeps working meanwhile.
  std::thread([argv = std::move(argv), directory = std::move(directory), ui, done = std::move(done)]() mutable {
    win::DWORD error = StartElevatedInstance(std::move(argv), std::move(directory));
    if (!ui) return;
    // The result crosses to the UI thread, where ClearRestart runs before `done`, so a callback
    // that quits the program finds no restart still pending.
    ui->PostTask(base::Location("StartRestart"), base::OnceClosure([error, done = std::move(done)] {
                   // Done or failed: nothing is left to start at exit.
                   App()->ClearRestart();
                   if (done) done(error);
                 }));
  }).detach();
}

void ShellUiServices::QuitWhenIdle() { zel_ui::Application::QuitWhenIdle(); }

zel::plugin::brand_info::BasicBrandInfo ShellUiServices::GetCurrentBrandInfo() { return Brands()->GetCurrentBrandInfo(); }

std::vector<zel::plugin::brand_info::BasicBrandInfo> ShellUiServices::GetBrandList() {
  return Brands()->GetBrandList();
}

void ShellUiServices::SetCurrentBrandInfo(const std::string& name) { Brands()->SetCurrentBrandInfo(name); }

// If the page passes the current brand's name with `restored` false, the wrapper's own record is
// sent and not the page's copy. With `restored` true, or for another name, the page's object goes
// out as given.
void ShellUiServices::NotifyCurrentBrand(const zel::plugin::brand_info::BasicBrandInfo& brand, bool restored) {
  // The live brand is announced as the wrapper holds it, with its whole
  // network configuration; the window's copy carries only what it shows.
  if (!restored && brand.name == Brands()->GetCurrentBrandInfo().name) {
    Brands()->NotifyCurrentBrand(Brands()->GetCurrentBrandInfo(), false);
    return;
  }
  Brands()->NotifyCurrentBrand(brand, restored);
}

std::string ShellUiServices::GetCurrentGeo() { return Brands()->GetCurrentGeo(); }
void ShellUiServices::SetCurrentGeo(const std::string& geo) { Brands()->SetCurrentGeo(geo); }

// `owner` is the key for removal: the same pointer must go to the matching Remove method, before
// anything the callback uses is destroyed. The two registrations below work the same way.
void ShellUiServices::AddCurrentBrandObserver(void* owner, CurrentBrandCallback callback) {
  Brands()->AddCurrentBrandObserver(owner, std::move(callback));
}

void ShellUiServices::AddBrandListObserver(void* owner, BrandListCallback callback) {
  Brands()->AddBrandListObserver(owner, std::move(callback));
}

void ShellUiServices::AddTargetProcessObserver(void* owner, TargetProcessCallback callback) {
  Brands()->AddTargetProcessObserver(owner, std::move(callback));
}

void ShellUiServices::RemoveCurrentBrandObserver(void* owner) { Brands()->RemoveCurrentBrandObserver(owner); }
void ShellUiServices::RemoveBrandListObserver(void* owner) { Brands()->RemoveBrandListObserver(owner); }
void ShellUiServices::RemoveTargetProcessObserver(void* owner) { Brands()->RemoveTargetProcessObserver(owner); }
void ShellUiServices::SetTargetProcessInfo(uint64_t running_time_ms) {
  Brands()->SetTargetProcessInfo(running_time_ms);
}

void ShellUiServices::ReportNavigateClick(const std::string& click, const std::string& target) {
  Reporter()->ReportNavigateClick(click, target);
}
void ShellUiServices::ReportPageView(const std::string& page) { Reporter()->ReportPageView(page); }
void ShellUiServices::ReportSwitchBrandClick(const std::string& brand) { Reporter()->ReportSwitchBrandClick(brand); }
void ShellUiServices::ReportPopupView(const std::string& popup) { Reporter()->ReportPopupView(popup); }
void ShellUiServices::ReportPopupDestroy(const std::string& popup) { Reporter()->ReportPopupDestroy(popup); }
void ShellUiServices::ReportStartPackageClick(uint64_t action_id, const std::string& brand) {
  Reporter()->ReportStartPackageClick(action_id, brand);
}
void ShellUiServices::ReportLogsPackageEnd(uint64_t action_id, uint64_t time_ms) {
  Reporter()->ReportLogsPackageEnd(action_id, time_ms);
}
void ShellUiServices::ReportEndTraceClick(uint64_t action_id, uint64_t time_ms) {
  Reporter()->ReportEndTraceClick(action_id, time_ms);
}
void ShellUiServices::ReportStartDumpClick(uint64_t action_id, const std::string& brand, uint64_t dump_count,
                                           bool mini) {
  Reporter()->ReportStartDumpClick(action_id, brand, dump_count, mini);
}
void ShellUiServices::ReportCreateDumpEnd(uint64_t action_id, uint64_t time_ms) {
  Reporter()->ReportCreateDumpEnd(action_id, time_ms);
}

// Callers get an empty string when there is no log helper, and must not take it for a path.
std::string ShellUiServices::GetLogFilePath() {
  LogHelper* log = LogHelper::GetInstance();
  return log ? log->log_file_path().value() : std::string();
}
// These getters flatten a FilePath to a string. The qualifier is needed because lookup of the bare
// name would stop at the member of that name.
std::string ShellUiServices::GetBrandDataDir() { return curavel::GetBrandDataDir().value(); }
std::string ShellUiServices::GetLogDir() { return curavel::GetLogDir().value(); }
std::string ShellUiServices::GetTraceDir() { return curavel::GetTraceDir().value(); }
std::string ShellUiServices::GetRecoverDir() { return curavel::GetRecoverDir().value(); }
std::string ShellUiServices::GetDumpDir() { return curavel::GetDumpDir().value(); }
std::string ShellUiServices::GetDiagnosisFilePath() { return curavel::GetDiagnosisFilePath().value(); }
std::string ShellUiServices::GetDownloadsPackagePath(const std::string& brand) {
  return curavel::GetDownloadsPackagePath(brand).value();
}
std::string ShellUiServices::GetDownloadsDir() { return curavel::GetDownloadsDir().value(); }

bool ShellUiServices::ParseActivateMessage(const win::CopyDataMessage& message, base::CommandLine* command_line) {
  // The parser also hands back a directory, which this interface does not offer, so it is dropped.
  base::FilePath directory;
  return curavel::ParseActivateMessage(message, command_line, &directory);
}

uint64_t ShellUiServices::TickCountMs() {
  // Counted from the zero point of TimeTicks, not from a date, so only differences mean something:
  // 5000 before and 7250 after give 2250 ms elapsed.
  return static_cast<uint64_t>((base::TimeTicks::Now() - base::TimeTicks()).InMilliseconds());
}

zel::plugin::brand_info::GeoConfig ShellUiServices::GetCurrentGeoConfig() { return Brands()->GetCurrentGeoConfig(); }
void ShellUiServices::ReportClick(const std::string& click, uint64_t action_id) {
  Reporter()->ReportClick(click, action_id);
}
void ShellUiServices::ReportClickWithDuration(const std::string& click, uint64_t action_id, uint64_t time_ms) {
  Reporter()->ReportClickWithDuration(click, action_id, time_ms);
}
void ShellUiServices::ReportClickWithRestart(const std::string& click, uint64_t action_id, bool restart) {
  Reporter()->ReportClickWithRestart(click, action_id, restart);
}
void ShellUiServices::ReportExceptionDiagnosisEnd(const ExceptionDiagnosisSummary& summary, uint64_t action_id,
                                                  uint64_t time_ms) {
  Reporter()->ReportExceptionDiagnosisEnd(summary, action_id, time_ms);
}
void ShellUiServices::ReportBlockModuleClick(uint64_t module_count, bool block_all) {
  Reporter()->ReportBlockModuleClick(module_count, block_all);
}
void ShellUiServices::ReportBlockModuleFlushEnd(uint64_t action_id, int32_t module_count, uint64_t time_ms) {
  Reporter()->ReportBlockModuleFlushEnd(action_id, module_count, time_ms);
}
zel::plugin::system_info::DiskInfo ShellUiServices::FindDisk(const std::string& device_id) {
  return HardwareIndexConverter::GetInstance()->FindDisk(device_id);
}
uint64_t ShellUiServices::ShowToast(const std::string& text, int type, std::function<void(int)> callback,
                                    int time_ms) {
  // Stays empty when the caller gives no callback. Wrapping an empty function would give a filled
  // ToastCallback that throws as soon as it is run.
  ToastCallback on_button;
  if (callback) on_button = [callback = std::move(callback)](BtnType button) { callback(static_cast<int>(button)); };
  return UINotify::GetInstance()->ShowToast(text, type, std::move(on_button), time_ms);
}
void ShellUiServices::CollectPagesUserData() { UINotify::GetInstance()->CollectPagesUserData(); }
void ShellUiServices::SendCopyDataMessage(const std::string& text, win::HWND window, uint64_t message_id,
                                          std::function<void(int)> done) {
  // `done` is bound as the first argument, and `code` is supplied as the second when the callback
  // is run.
  curavel::SendCopyDataMessage(text, window, message_id,
                               base::BindOnce([](std::function<void(int)> done, int code) {
                                 // An empty `done` means the caller does not want the result;
                                 // calling it would throw.
                                 if (done) done(code);
                               }, std::move(done)));
}
std::string ShellUiServices::GetDataPackagePath(const std::string& prefix) {
  return curavel::GetDataPackagePath(prefix).value();
}

void ShellUiServices::ReportStartDetectClick(uint64_t action_id, const std::string& type, const std::string& protocol,
                                             const std::string& ip_domain, uint32_t port, uint32_t ttl) {
  Reporter()->ReportStartDetectClick(action_id, type, protocol, ip_domain, port, ttl);
}

// An end report carries the id and the time alone. What was tested goes only into the start
// report, so the two can be joined only if the caller passes the same id to both.
void ShellUiServices::ReportNetworkDiagnosisConnectivityEnd(uint64_t action_id, uint64_t time_ms) {
  Reporter()->ReportNetworkDiagnosisConnectivityEnd(action_id, time_ms);
}

void ShellUiServices::ReportStartCustomDomainDetectClick(uint64_t action_id, const std::string& custom_domain) {
  Reporter()->ReportStartCustomDomainDetectClick(action_id, custom_domain);
}

void ShellUiServices::ReportNetworkDiagnosisCustomDomainEnd(uint64_t action_id, uint64_t time_ms) {
  Reporter()->ReportNetworkDiagnosisCustomDomainEnd(action_id, time_ms);
}

void ShellUiServices::ReportNetworkDiagnosisBasicEnd(uint64_t action_id, uint64_t time_ms) {
  Reporter()->ReportNetworkDiagnosisBasicEnd(action_id, time_ms);
}

// The set has already dropped duplicate keys and sorted the rest. main initialises FeatureLanguage
// before the window exists and shuts it down after the loop, so calls belong in between.
std::string ShellUiServices::GetFeatureNames(const std::set<std::string>& keys) {
  return FeatureLanguage::GetInstance()->GetFeatureNames(keys);
}

}  // namespace curavel
