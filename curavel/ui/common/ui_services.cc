/*
 * Keeps the process-wide pointer to the application shell's services and supplies a do-nothing
 * fallback while that pointer is null. Callers fetch the object through GetUiServices at the point
 * of use, so they can call it without a null test both before a shell is installed and after it is
 * taken away. The fallback gives fixed or empty answers, drops reports and observers, and
 * remembers nothing but the recover flag. The pointer is neither owned nor locked: whoever
 * installs an object must keep it alive until it is replaced.
 */
#include "curavel/ui/common/ui_services.h"

namespace curavel {

namespace {

// Answers as a shell with no engine, no brand and no folders would.
class NullUiServices : public UiServices {
 public:
  // Callers must expect null here; MainController::Init, for one, tests for it and then requests
  // no objects.
  std::shared_ptr<zel::Engine> GetEngine() override { return nullptr; }
  bool IsRecoverMode() override { return recover_; }
  // The one setter with an effect: a later IsRecoverMode gives the value back. The fallback object
  // lives as long as the process, so the flag also outlasts the installing and removing of another
  // object.
  void SetRecoverMode(bool recover) override { recover_ = recover; }
  std::string GetLanguage() override { return "en_US"; }
  void SetLanguage(const std::string&) override {}
  std::vector<UiLanguage> GetSupportedLanguages() override { return {}; }
  // The pointer is not kept, so an observer added while no shell is installed hears nothing and is
  // not handed over to a shell installed later.
  void AddObserver(UiLanguageObserver*) override {}
  void RemoveObserver(UiLanguageObserver*) override {}
  std::string GetWindowClassName() override { return "ZelCuravelMainWindow"; }
  void SetRestartCommandLine(const base::CommandLine&, bool) override {}
  void StartRestart(std::function<void(win::DWORD)>) override {}
  void QuitWhenIdle() override {}
  zel::plugin::brand_info::BasicBrandInfo GetCurrentBrandInfo() override { return {}; }
  std::vector<zel::plugin::brand_info::BasicBrandInfo> GetBrandList() override { return {}; }
  void SetCurrentBrandInfo(const std::string&) override {}
  void NotifyCurrentBrand(const zel::plugin::brand_info::BasicBrandInfo&, bool) override {}
  std::string GetCurrentGeo() override { return {}; }
  void SetCurrentGeo(const std::string&) override {}
  void AddCurrentBrandObserver(void*, CurrentBrandCallback) override {}
  void AddBrandListObserver(void*, BrandListCallback) override {}
  void AddTargetProcessObserver(void*, TargetProcessCallback) override {}
  void RemoveCurrentBrandObserver(void*) override {}
  void RemoveBrandListObserver(void*) override {}
  void RemoveTargetProcessObserver(void*) override {}
  void SetTargetProcessInfo(uint64_t) override {}
  void ReportNavigateClick(const std::string&, const std::string&) override {}
  void ReportPageView(const std::string&) override {}
  void ReportSwitchBrandClick(const std::string&) override {}
  void ReportPopupView(const std::string&) override {}
  void ReportPopupDestroy(const std::string&) override {}
  void ReportStartPackageClick(uint64_t, const std::string&) override {}
  void ReportLogsPackageEnd(uint64_t, uint64_t) override {}
  void ReportEndTraceClick(uint64_t, uint64_t) override {}
  void ReportStartDumpClick(uint64_t, const std::string&, uint64_t, bool) override {}
  void ReportCreateDumpEnd(uint64_t, uint64_t) override {}
  std::string GetLogFilePath() override { return {}; }
  std::string GetBrandDataDir() override { return {}; }
  std::string GetLogDir() override { return {}; }
  std::string GetTraceDir() override { return {}; }
  std::string GetRecoverDir() override { return {}; }
  std::string GetDumpDir() override { return {}; }
  std::string GetDiagnosisFilePath() override { return {}; }
  std::string GetDownloadsPackagePath(const std::string&) override { return {}; }
  std::string GetDownloadsDir() override { return {}; }
  // Leaves the output command line untouched; the false result tells the caller not to read it.
  bool ParseActivateMessage(const win::CopyDataMessage&, base::CommandLine*) override { return false; }
  // The clock stands still, so a duration taken as the difference of two readings is 0.
  uint64_t TickCountMs() override { return 0; }
  zel::plugin::brand_info::GeoConfig GetCurrentGeoConfig() override { return {}; }
  void ReportClick(const std::string&, uint64_t) override {}
  void ReportClickWithDuration(const std::string&, uint64_t, uint64_t) override {}
  void ReportClickWithRestart(const std::string&, uint64_t, bool) override {}
  void ReportExceptionDiagnosisEnd(const ExceptionDiagnosisSummary&, uint64_t, uint64_t) override {}
  void ReportBlockModuleClick(uint64_t, bool) override {}
  void ReportBlockModuleFlushEnd(uint64_t, int32_t, uint64_t) override {}
  zel::plugin::system_info::DiskInfo FindDisk(const std::string&) override { return {}; }
  // The callback is dropped, so no button answer follows.
  uint64_t ShowToast(const std::string&, int, std::function<void(int)>, int) override { return 0; }
  void CollectPagesUserData() override {}
  // No window: the sender's "no window handle".
  void SendCopyDataMessage(const std::string&, win::HWND, uint64_t, std::function<void(int)> done) override {
    // Runs before SendCopyDataMessage returns, so the caller must be ready for its callback at
    // once. The test is needed because calling an empty std::function throws.
    if (done) done(3);
  }
  std::string GetDataPackagePath(const std::string&) override { return {}; }
  void ReportStartDetectClick(uint64_t, const std::string&, const std::string&, const std::string&, uint32_t,
                              uint32_t) override {}
  void ReportNetworkDiagnosisConnectivityEnd(uint64_t, uint64_t) override {}
  void ReportStartCustomDomainDetectClick(uint64_t, const std::string&) override {}
  void ReportNetworkDiagnosisCustomDomainEnd(uint64_t, uint64_t) override {}
  void ReportNetworkDiagnosisBasicEnd(uint64_t, uint64_t) override {}
  std::string GetFeatureNames(const std::set<std::string>&) override { return {}; }

 private:
  bool recover_ = false;
};

// Not owned. Null selects the fallback in GetUiServices.
UiServices* g_services = nullptr;

}  // namespace

UiServices* GetUiServices() {
  // Built at the first call, so code that runs during static initialisation can already use it.
  static NullUiServices null_services;
  return g_services ? g_services : &null_services;
}

// Null brings the fallback back. A pointer fetched earlier still leads to the former object, and
// observers registered there are not moved.
void SetUiServices(UiServices* services) { g_services = services; }

}  // namespace curavel
