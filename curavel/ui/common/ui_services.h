// What the main window, its bottom bar and its dialogs need from the
// application shell: the engine, recover mode, the language, restart, the
// brand wrapper's view, usage reports and the program's folders. The program
// installs the shell's implementation at start; tests install a fake.
#ifndef CURAVEL_UI_COMMON_UI_SERVICES_H_
#define CURAVEL_UI_COMMON_UI_SERVICES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "plugins/brand_info/public/brand_records.h"
#include "plugins/system_info/public/system_basic_info.h"
#include "src/engine/engine.h"
#include "win/window_message.h"

namespace curavel {

struct ExceptionDiagnosisSummary;  // curavel/event_reporter_wrapper.h

// Told when the UI language changed.
class UiLanguageObserver {
 public:
  virtual ~UiLanguageObserver() = default;
  virtual void OnLanguageChanged(const std::string& old_language, const std::string& new_language) = 0;
};

struct UiLanguage {
  std::string code;
  std::string display_name;
};

class UiServices {
 public:
  virtual ~UiServices() = default;

  // Application object.
  virtual std::shared_ptr<zel::Engine> GetEngine() = 0;
  virtual bool IsRecoverMode() = 0;
  virtual void SetRecoverMode(bool recover) = 0;
  virtual std::string GetLanguage() = 0;
  virtual void SetLanguage(const std::string& code) = 0;
  virtual std::vector<UiLanguage> GetSupportedLanguages() = 0;
  virtual void AddObserver(UiLanguageObserver* observer) = 0;
  virtual void RemoveObserver(UiLanguageObserver* observer) = 0;
  virtual std::string GetWindowClassName() = 0;
  // Launched at exit; `elevated` asks for administrator rights.
  virtual void SetRestartCommandLine(const base::CommandLine& command_line, bool elevated) = 0;
  // Starts the stored restart now when it needs the elevation prompt, and
  // tells `done` on the UI thread: 0 when the new instance is up (or the
  // restart happens at exit), else the reason (see StartElevatedInstance).
  virtual void StartRestart(std::function<void(win::DWORD error)> done) = 0;
  virtual void QuitWhenIdle() = 0;

  // Brand wrapper.
  using CurrentBrandCallback = std::function<void(const zel::plugin::brand_info::BasicBrandInfo& brand, bool restored)>;
  using BrandListCallback = std::function<void(const std::vector<zel::plugin::brand_info::BasicBrandInfo>& list)>;
  using TargetProcessCallback = std::function<void(const zel::plugin::brand_info::TargetProcessInfo& info)>;
  virtual zel::plugin::brand_info::BasicBrandInfo GetCurrentBrandInfo() = 0;
  virtual std::vector<zel::plugin::brand_info::BasicBrandInfo> GetBrandList() = 0;
  virtual void SetCurrentBrandInfo(const std::string& name) = 0;
  virtual void NotifyCurrentBrand(const zel::plugin::brand_info::BasicBrandInfo& brand, bool restored) = 0;
  virtual std::string GetCurrentGeo() = 0;
  virtual void SetCurrentGeo(const std::string& geo) = 0;
  virtual void AddCurrentBrandObserver(void* owner, CurrentBrandCallback callback) = 0;
  virtual void AddBrandListObserver(void* owner, BrandListCallback callback) = 0;
  virtual void AddTargetProcessObserver(void* owner, TargetProcessCallback callback) = 0;
  virtual void RemoveCurrentBrandObserver(void* owner) = 0;
  virtual void RemoveBrandListObserver(void* owner) = 0;
  virtual void RemoveTargetProcessObserver(void* owner) = 0;
  // The running time of the selected product's process, in milliseconds.
  virtual void SetTargetProcessInfo(uint64_t running_time_ms) = 0;

  // Usage reports.
  virtual void ReportNavigateClick(const std::string& click, const std::string& target) = 0;
  virtual void ReportPageView(const std::string& page) = 0;
  virtual void ReportSwitchBrandClick(const std::string& brand) = 0;
  virtual void ReportPopupView(const std::string& popup) = 0;
  virtual void ReportPopupDestroy(const std::string& popup) = 0;
  virtual void ReportStartPackageClick(uint64_t action_id, const std::string& brand) = 0;
  virtual void ReportLogsPackageEnd(uint64_t action_id, uint64_t time_ms) = 0;
  // Tools page.
  virtual void ReportEndTraceClick(uint64_t action_id, uint64_t time_ms) = 0;
  virtual void ReportStartDumpClick(uint64_t action_id, const std::string& brand, uint64_t dump_count, bool mini) = 0;
  virtual void ReportCreateDumpEnd(uint64_t action_id, uint64_t time_ms) = 0;

  // Folders and files (native paths).
  virtual std::string GetLogFilePath() = 0;
  virtual std::string GetBrandDataDir() = 0;
  virtual std::string GetLogDir() = 0;
  virtual std::string GetTraceDir() = 0;
  virtual std::string GetRecoverDir() = 0;
  virtual std::string GetDumpDir() = 0;
  virtual std::string GetDiagnosisFilePath() = 0;
  virtual std::string GetDownloadsPackagePath(const std::string& brand) = 0;
  // The user's Downloads folder; empty when it is unknown.
  virtual std::string GetDownloadsDir() = 0;

  // The command line of a second instance's hand-off; false when the record
  // is not one.
  virtual bool ParseActivateMessage(const win::CopyDataMessage& message, base::CommandLine* command_line) = 0;

  // Milliseconds of the system tick count.
  virtual uint64_t TickCountMs() = 0;

  // What the exception diagnosis uses: the current geo config, its reports,
  // a disk of the machine facts by device id, toasts and the pages' user
  // data, status messages to a product's window (the result code reaches
  // `done` on the UI thread) and the data package path (empty when the
  // prefix cannot name a file).
  virtual zel::plugin::brand_info::GeoConfig GetCurrentGeoConfig() = 0;
  virtual void ReportClick(const std::string& click, uint64_t action_id) = 0;
  virtual void ReportClickWithDuration(const std::string& click, uint64_t action_id, uint64_t time_ms) = 0;
  virtual void ReportClickWithRestart(const std::string& click, uint64_t action_id, bool restart) = 0;
  virtual void ReportExceptionDiagnosisEnd(const ExceptionDiagnosisSummary& summary, uint64_t action_id,
                                           uint64_t time_ms) = 0;
  virtual void ReportBlockModuleClick(uint64_t module_count, bool block_all) = 0;
  virtual void ReportBlockModuleFlushEnd(uint64_t action_id, int32_t module_count, uint64_t time_ms) = 0;
  virtual zel::plugin::system_info::DiskInfo FindDisk(const std::string& device_id) = 0;
  // `callback` (may be empty) gets the button type; -1 keeps the toast.
  virtual uint64_t ShowToast(const std::string& text, int type, std::function<void(int)> callback,
                             int time_ms) = 0;
  virtual void CollectPagesUserData() = 0;
  virtual void SendCopyDataMessage(const std::string& text, win::HWND window, uint64_t message_id,
                                   std::function<void(int)> done) = 0;
  virtual std::string GetDataPackagePath(const std::string& prefix) = 0;

  // What the network diagnosis page reports.
  virtual void ReportStartDetectClick(uint64_t action_id, const std::string& type, const std::string& protocol,
                                      const std::string& ip_domain, uint32_t port, uint32_t ttl) = 0;
  virtual void ReportNetworkDiagnosisConnectivityEnd(uint64_t action_id, uint64_t time_ms) = 0;
  virtual void ReportStartCustomDomainDetectClick(uint64_t action_id, const std::string& custom_domain) = 0;
  virtual void ReportNetworkDiagnosisCustomDomainEnd(uint64_t action_id, uint64_t time_ms) = 0;
  virtual void ReportNetworkDiagnosisBasicEnd(uint64_t action_id, uint64_t time_ms) = 0;

  // The names of the known feature keys in the UI language, in key order,
  // without separator; unknown keys are skipped.
  virtual std::string GetFeatureNames(const std::set<std::string>& keys) = 0;
};

// The installed services; null before the program installs them.
UiServices* GetUiServices();
void SetUiServices(UiServices* services);

}  // namespace curavel

#endif  // CURAVEL_UI_COMMON_UI_SERVICES_H_
