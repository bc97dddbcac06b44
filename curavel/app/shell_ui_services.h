// The window side's services answered by the application shell's objects.
#ifndef CURAVEL_APP_SHELL_UI_SERVICES_H_
#define CURAVEL_APP_SHELL_UI_SERVICES_H_

#include <map>
#include <memory>

#include "plugins/brand_info/public/brand_records.h"
#include "curavel/ui/common/ui_services.h"

namespace curavel {

// Both conversions take and return the same struct type, so the compiler cannot catch a call in
// the wrong direction. Only the name tells which side a record comes from.
zel::plugin::brand_info::BasicBrandInfo ToUiBrand(const zel::plugin::brand_info::BasicBrandInfo& brand);
zel::plugin::brand_info::BasicBrandInfo FromUiBrand(const zel::plugin::brand_info::BasicBrandInfo& brand);

// Every service below is marked override, so a signature changed in UiServices breaks the build
// here instead of leaving a second, uncalled overload behind.
class ShellUiServices : public UiServices {
 public:
  ShellUiServices();
  // The body has to stand where LanguageBridge is a complete type: destroying bridges_ deletes the
  // bridges, and here the class is only declared.
  ~ShellUiServices() override;

  std::shared_ptr<zel::Engine> GetEngine() override;
  bool IsRecoverMode() override;
  void SetRecoverMode(bool recover) override;
  std::string GetLanguage() override;
  void SetLanguage(const std::string& code) override;
  std::vector<UiLanguage> GetSupportedLanguages() override;
  // The observer pointer is also the key of bridges_, so the same pointer has to be given to
  // RemoveObserver.
  void AddObserver(UiLanguageObserver* observer) override;
  void RemoveObserver(UiLanguageObserver* observer) override;
  std::string GetWindowClassName() override;
  // StartRestart takes no command line of its own, so what is to be started, and whether with
  // raised rights, has to be set here first.
  void SetRestartCommandLine(const base::CommandLine& command_line, bool elevated) override;
  // The outcome comes through done as an error code, not as a return value, so whatever done
  // captures must still be alive when it is called.
  void StartRestart(std::function<void(win::DWORD error)> done) override;
  void QuitWhenIdle() override;

  zel::plugin::brand_info::BasicBrandInfo GetCurrentBrandInfo() override;
  std::vector<zel::plugin::brand_info::BasicBrandInfo> GetBrandList() override;
  void SetCurrentBrandInfo(const std::string& name) override;
  void NotifyCurrentBrand(const zel::plugin::brand_info::BasicBrandInfo& brand, bool restored) override;
  std::string GetCurrentGeo() override;
  void SetCurrentGeo(const std::string& geo) override;
  // The owner pointer stands for the registration: removal gets no callback, only this pointer. An
  // owner that goes away should remove itself first, or its callback could reach a dead object.
  void AddCurrentBrandObserver(void* owner, CurrentBrandCallback callback) override;
  void AddBrandListObserver(void* owner, BrandListCallback callback) override;
  void AddTargetProcessObserver(void* owner, TargetProcessCallback callback) override;
  void RemoveCurrentBrandObserver(void* owner) override;
  void RemoveBrandListObserver(void* owner) override;
  void RemoveTargetProcessObserver(void* owner) override;
  void SetTargetProcessInfo(uint64_t running_time_ms) override;

  void ReportNavigateClick(const std::string& click, const std::string& target) override;
  void ReportPageView(const std::string& page) override;
  void ReportSwitchBrandClick(const std::string& brand) override;
  void ReportPopupView(const std::string& popup) override;
  void ReportPopupDestroy(const std::string& popup) override;
  // The action_id ties a click to its later end report. A package started with id 7 has to be
  // reported as ended with id 7 too, or the duration cannot be matched to the click.
  void ReportStartPackageClick(uint64_t action_id, const std::string& brand) override;
  void ReportLogsPackageEnd(uint64_t action_id, uint64_t time_ms) override;
  void ReportEndTraceClick(uint64_t action_id, uint64_t time_ms) override;
  void ReportStartDumpClick(uint64_t action_id, const std::string& brand, uint64_t dump_count, bool mini) override;
  void ReportCreateDumpEnd(uint64_t action_id, uint64_t time_ms) override;

  std::string GetLogFilePath() override;
  std::string GetBrandDataDir() override;
  std::string GetLogDir() override;
  std::string GetTraceDir() override;
  std::string GetRecoverDir() override;
  std::string GetDumpDir() override;
  std::string GetDiagnosisFilePath() override;
  std::string GetDownloadsPackagePath(const std::string& brand) override;
  std::string GetDownloadsDir() override;
  // The bool tells whether the message could be used, and the parsed switches go to command_line,
  // so check the result before reading them.
  bool ParseActivateMessage(const win::CopyDataMessage& message, base::CommandLine* command_line) override;
  uint64_t TickCountMs() override;

  zel::plugin::brand_info::GeoConfig GetCurrentGeoConfig() override;
  void ReportClick(const std::string& click, uint64_t action_id) override;
  void ReportClickWithDuration(const std::string& click, uint64_t action_id, uint64_t time_ms) override;
  void ReportClickWithRestart(const std::string& click, uint64_t action_id, bool restart) override;
  void ReportExceptionDiagnosisEnd(const ExceptionDiagnosisSummary& summary, uint64_t action_id,
                                   uint64_t time_ms) override;
  void ReportBlockModuleClick(uint64_t module_count, bool block_all) override;
  // The count is signed and 32 bits wide here but unsigned and 64 bits wide in
  // ReportBlockModuleClick, so passing one on to the other converts it.
  void ReportBlockModuleFlushEnd(uint64_t action_id, int32_t module_count, uint64_t time_ms) override;
  zel::plugin::system_info::DiskInfo FindDisk(const std::string& device_id) override;
  uint64_t ShowToast(const std::string& text, int type, std::function<void(int)> callback, int time_ms) override;
  void CollectPagesUserData() override;
  void SendCopyDataMessage(const std::string& text, win::HWND window, uint64_t message_id,
                           std::function<void(int)> done) override;
  std::string GetDataPackagePath(const std::string& prefix) override;
  void ReportStartDetectClick(uint64_t action_id, const std::string& type, const std::string& protocol,
                              const std::string& ip_domain, uint32_t port, uint32_t ttl) override;
  void ReportNetworkDiagnosisConnectivityEnd(uint64_t action_id, uint64_t time_ms) override;
  void ReportStartCustomDomainDetectClick(uint64_t action_id, const std::string& custom_domain) override;
  void ReportNetworkDiagnosisCustomDomainEnd(uint64_t action_id, uint64_t time_ms) override;
  void ReportNetworkDiagnosisBasicEnd(uint64_t action_id, uint64_t time_ms) override;
  std::string GetFeatureNames(const std::set<std::string>& keys) override;

 private:
  class LanguageBridge;
  // Owns one bridge per observer, as map keys are unique. The observers themselves are bare
  // pointers and stay owned by whoever registered them.
  std::map<UiLanguageObserver*, std::unique_ptr<LanguageBridge>> bridges_;
};

}  // namespace curavel

#endif  // CURAVEL_APP_SHELL_UI_SERVICES_H_
