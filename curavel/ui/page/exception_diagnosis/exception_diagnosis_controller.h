// The one-click diagnosis of the first tab: starts the six parts, collects
// their findings into one result, counts warnings, keeps the result as user
// data, restores a saved one, packs it on request and tells a launching
// product how it goes. UI thread only.
#ifndef CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_EXCEPTION_DIAGNOSIS_CONTROLLER_H_
#define CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_EXCEPTION_DIAGNOSIS_CONTROLLER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "curavel/ui/page/block_module/block_module_controller_base.h"
#include "curavel/ui/page/exception_diagnosis/biz_status_message.h"
#include "curavel/ui/page/exception_diagnosis/diagnosis_records.h"
#include "curavel/ui/page/exception_diagnosis/diagnosis_steps.h"

namespace curavel {

enum AnalyzeStatus : int32_t { kAnalyzeIdle = 0, kAnalyzeRunning = 1, kAnalyzeGood = 2, kAnalyzeWarnings = 3 };

// The page's side, as the controller calls it.
class ExceptionDiagnosisView {
 public:
  virtual ~ExceptionDiagnosisView() = default;
  virtual void SetDiagnosisStatus(int32_t status) = 0;
  // The page's status is not 0.
  virtual bool IsDiagnosisActive() = 0;
  virtual void OnBrandChanged(const zel::plugin::brand_info::BasicBrandInfo& brand) = 0;
  virtual void ShowSecuritySoftwareResult(const zel::sysinfo::ThirdSoftwareInfo& info, bool has_firewall) = 0;
  virtual void ShowBlockModulesResult(const zel::plugin::module_block::BlockModuleLists& lists) = 0;
  virtual void ShowVdiResult(const zel::sysinfo::VdiManufacturer& bios, bool is_vm) = 0;
  virtual void ShowHardwareResult(const zel::sysinfo::SystemUsage& average, const HardwareThreshold& threshold,
                                  const HardwareWarningFlags& flags) = 0;
  virtual void ShowNetworkResult(const NetDiagnosisCardData& data) = 0;
  virtual void ShowSystemEnvironmentResult(const std::vector<SysEnvItemInfo>& rows) = 0;
};

class ExceptionDiagnosisController : public BlockModuleControllerBase {
 public:
  // `page` may be null; it owns the controller.
  explicit ExceptionDiagnosisController(ExceptionDiagnosisView* page);
  ~ExceptionDiagnosisController() override;

  bool Init() override;
  void Uninit() override;

  void StartDiagnosis(bool restart);
  void CancelDiagnosis(bool report);
  int32_t GetAnalyzeStatus() const { return status_; }
  void SetAutoDiagnoseSource() { finish_source_ = kAutoDiagnose; }
  int32_t GetTotalWarnings() const;
  // The security part's counts, for its card.
  int32_t GetSecureSoftwareWarnings() const { return secure_software_warnings_; }
  int32_t GetFirewallWarnings() const { return firewall_warnings_; }
  void SaveDiagnosisUserData();
  void OnResultGreat();
  void OnResultLousy();

  // The launching product's window.
  bool CanSendMsgToBiz() const;
  void OnCancelDiagnoseButtonClick();
  // `done` gets the sender's result code (6 when nothing was sent).
  void OnSendMsgToBizButtonClick(std::function<void(int)> done);

  // Saves the user data as a report file and packs it with the log; `done`
  // gets (true, package file name) or (false, "").
  void SaveLatestDiagnosisResult(std::function<void(bool ok, std::string package_file)> done);

  const DiagnosisResult& result() const { return result_; }
  FinishSource finish_source() const { return finish_source_; }

  // "/" here; tests name others ("C:\").
  static void SetSystemRootForTesting(const std::string& root);
  // The next brand notification counts as the process's first.
  static void ResetFirstBrandNotificationForTesting();

 protected:
  void OnBlockModulesResult(const zel::plugin::module_block::BlockModuleLists& lists) override;
  void OnBrandInfoChanged(const zel::plugin::brand_info::BasicBrandInfo& brand, bool restored) override;
  void OnDbAppsKnown() override;

 private:
  enum class Arrival { kPending, kPresent, kAbsent };
  using Continuation = std::function<void(bool ok, std::string text)>;

  base::WeakPtr<ExceptionDiagnosisController> Weak();
  // Runs `task` now when the object's answer is known, else when it arrives;
  // either way only while `run` is still the current run.
  void WhenKnown(Arrival arrival, std::vector<std::function<void()>>* waiting, uint64_t run,
                 std::function<void()> task);
  void WhenDbKnown(uint64_t run, std::function<void()> task);
  static void RunWaiting(std::vector<std::function<void()>>* waiting);

  void PluginDllSystemInitDone();
  void PluginDllToolsKitInitDone();
  void OnUsageSample(const std::string& payload);
  void OnParsedUserData(const std::string& payload);
  void Restore(DiagnosisResult restored);

  // A new run of the six parts, with the start tick and click already taken.
  void RunDiagnosis();
  void ResetDiagnosisResult();
  void UpdateAnalyzeStatus();
  void OnAnalyzeStatusChanged(int32_t status);

  // Local parts.
  void RunThirdAnalyze();
  void RunAnalyzeSecureSoftware();
  void RunVDIAnalyze();
  void RunSystemEnvironmentAnalyze();
  void RunHardwareAnalyze(std::optional<uint64_t> run);
  void FinishSecureSoftware(zel::sysinfo::ThirdSoftwareInfo info);
  void JudgeSecureSoftware(zel::sysinfo::ThirdSoftwareInfo* info);
  void ShowBlockModules(const zel::plugin::module_block::BlockModuleLists& lists);
  bool JudgeVdi(const zel::sysinfo::VdiManufacturer& bios, const std::vector<std::string>& makers,
                const std::vector<std::string>& products);
  void FinishVdi(const zel::sysinfo::VdiManufacturer& bios);
  void JudgeSystemEnvironment(const std::string& exe_name, std::vector<zel::sysinfo::SysEnvConfig>* configs);
  void FinishSystemEnvironment(const std::string& exe_path, std::vector<zel::sysinfo::SysEnvConfig> configs);
  void JudgeHardware(const zel::sysinfo::SystemUsage& average, const HardwareThreshold& threshold);

  // Network part.
  void InitVespinProxy();
  void RunNetworkHardware(uint64_t run);
  void RunEnvDetect(uint64_t run, const zel::plugin::network_hardware::NetworkHardwareStatus& status);
  void RunDomainDetect(uint64_t run, const zel::plugin::network_hardware::NetworkHardwareStatus& status,
                       const zel::plugin::vespin_detector::NetworkEnvResult& env);
  void FinishNetworkDiagnosis(const zel::plugin::network_hardware::NetworkHardwareStatus& status,
                              const zel::plugin::vespin_detector::NetworkEnvResult& env,
                              const std::vector<zel::plugin::vespin_detector::DomainDetectInfo>& domains);
  std::vector<zel::plugin::vespin_detector::HttpDetectInfo> AnalyzeDomainResults(
      const zel::plugin::network_hardware::NetworkHardwareStatus& status,
      const zel::plugin::vespin_detector::NetworkEnvResult& env,
      const std::vector<zel::plugin::vespin_detector::HttpDetectInfo>& checks);
  void CancelNetworkHardware();
  void CancelVespinNetwork();

  // Product messages.
  bool ReadMsgSwitches(uint64_t* window, uint64_t* id) const;
  void ConstructMsgContent(MsgType type, Continuation next);
  void ConstructSimpleMsgContent(const char* builder, MsgType type, nlohmann::json content, Continuation next);
  void ConstructFinishMsgContent(FinishSource source, Continuation next);
  Continuation SendStep(std::function<void(int)> page_done);
  void SendRestartMsgToBizIfNeed();

  std::shared_ptr<zel::Object> system_info_;
  std::shared_ptr<zel::Object> vespin_;
  std::shared_ptr<zel::Object> tools_;
  std::shared_ptr<zel::Object> network_hardware_;
  Arrival system_info_arrival_ = Arrival::kPending;
  Arrival vespin_arrival_ = Arrival::kPending;
  Arrival network_hardware_arrival_ = Arrival::kPending;
  std::vector<std::function<void()>> waiting_system_info_;
  std::vector<std::function<void()>> waiting_vespin_;
  std::vector<std::function<void()>> waiting_network_hardware_;
  std::vector<std::function<void()>> waiting_db_;

  int32_t third_module_warnings_ = 0;
  int32_t secure_software_warnings_ = 0;
  int32_t firewall_warnings_ = 0;
  int32_t vdi_warnings_ = 0;
  int32_t sys_env_warnings_ = 0;
  int32_t network_warnings_ = 0;
  int32_t hardware_warnings_ = 0;
  HardwareThreshold threshold_;
  zel::sysinfo::SystemUsage usage_avg_;
  uint64_t diagnosis_start_tick_ = 0;
  uint64_t run_id_ = 0;
  int32_t vespin_task_id_ = 0;
  ExceptionDiagnosisView* page_;
  uint32_t completion_bits_ = 0;  // bit 0 third-party modules, bit 1 security software
  bool vdi_done_ = false;
  bool network_done_ = false;
  bool sys_env_done_ = false;
  bool hardware_done_ = false;
  int32_t status_ = kAnalyzeIdle;
  FinishSource finish_source_ = kNormalDiagnose;
  std::deque<zel::sysinfo::SystemUsage> usage_samples_;
  DiagnosisResult result_;
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_EXCEPTION_DIAGNOSIS_EXCEPTION_DIAGNOSIS_CONTROLLER_H_
