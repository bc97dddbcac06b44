// Usage events of the UI, handed to the event reporter plug-in
// ("global.event_reporter"), which it initialises on first use. The owner of
// the engine gives it with SetEngine.
#ifndef CURAVEL_EVENT_REPORTER_WRAPPER_H_
#define CURAVEL_EVENT_REPORTER_WRAPPER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/weak_ptr.h"
#include "curavel/global_object_client.h"
#include "src/engine/engine.h"

namespace curavel {

// The device id from the plug-in's first useful init reply; 0 until then.
// Read by the crash upload and the IO thread while the UI thread writes it.
uint64_t EventReporterDeviceId();

// What the end-of-diagnosis event reads of the diagnosis summary.
struct ExceptionDiagnosisSummary {
  int32_t total_warnings = 0;
  int32_t block_module_warnings = 0;
  int32_t secure_software_warnings = 0;
  int32_t firewall_warnings = 0;
  int32_t vdi_warnings = 0;
  int32_t net_warnings = 0;
  int32_t system_usage_warnings = 0;
  float cpu_usage = 0;
  uint64_t physical_memory_available = 0;
  uint64_t physical_memory_total = 0;
  uint64_t page_file_available = 0;
  uint64_t page_file_total = 0;
  std::vector<float> disk_usages;                 // first member of each disk record
  std::vector<std::array<float, 4>> gpu_usages;   // the four usage values of each GPU
};

class EventReporterWrapper : public GlobalObjectClient {
 public:
  static EventReporterWrapper* GetInstance();

  // Runs on the UI thread once the plug-in's first init reply gave the
  // device id.
  void SetDeviceIdCallback(std::function<void(uint64_t device_id)> callback) {
    device_id_callback_ = std::move(callback);
  }

  bool ReportEvent(const std::string& event, const std::string& param);

  uint64_t device_id() const { return EventReporterDeviceId(); }
  const std::string& current_page() const { return current_page_; }
  const std::string& current_popup() const { return current_popup_; }

  bool ReportStartup();
  bool ReportPageView(const std::string& page);
  bool ReportPopupView(const std::string& popup);
  bool ReportPopupDestroy(const std::string& popup);
  bool ReportNavigateClick(const std::string& click, const std::string& target);
  bool ReportClick(const std::string& click, uint64_t action_id);
  bool ReportClickWithRestart(const std::string& click, uint64_t action_id, bool restart);
  bool ReportClickWithDuration(const std::string& click, uint64_t action_id, uint64_t time_ms);
  bool ReportSwitchBrandClick(const std::string& brand);
  bool ReportBlockModuleClick(uint64_t module_count, bool block_all);
  bool ReportEndTraceClick(uint64_t action_id, uint64_t time_ms);
  bool ReportStartDumpClick(uint64_t action_id, const std::string& brand, uint64_t dump_count,
                            bool mini);
  bool ReportStartPackageClick(uint64_t action_id, const std::string& brand);
  bool ReportStartDetectClick(uint64_t action_id, const std::string& type,
                              const std::string& protocol, const std::string& ip_domain,
                              uint32_t port, uint32_t ttl);
  bool ReportStartCustomDomainDetectClick(uint64_t action_id, const std::string& custom_domain);
  bool ReportBlockModuleFlushEnd(uint64_t action_id, int32_t module_count, uint64_t time_ms);
  bool ReportCreateDumpEnd(uint64_t action_id, uint64_t time_ms);
  bool ReportExceptionDiagnosisEnd(const ExceptionDiagnosisSummary& summary, uint64_t action_id,
                                   uint64_t time_ms);
  bool ReportNetworkDiagnosisBasicEnd(uint64_t action_id, uint64_t time_ms);
  bool ReportNetworkDiagnosisConnectivityEnd(uint64_t action_id, uint64_t time_ms);
  bool ReportNetworkDiagnosisCustomDomainEnd(uint64_t action_id, uint64_t time_ms);
  bool ReportLogsPackageEnd(uint64_t action_id, uint64_t time_ms);
  bool ReportDataCacheInfo(uint64_t before_count, uint64_t before_size, uint64_t after_count,
                           uint64_t after_size);

  // Back to the state of a fresh process (tests).
  void ResetForTesting();

 private:
  EventReporterWrapper();
  ~EventReporterWrapper();

  bool Init(const std::string& event, const std::string& param);
  void OnReporterObject(std::shared_ptr<zel::Object> object, const std::string& event,
                        const std::string& param);
  void OnInitReply(bool success, const std::string& reply);
  std::string ClickOwner() const;
  bool ReportOwnerClick(const std::string& params_json);

  std::string current_page_;
  std::string current_popup_;
  std::shared_ptr<zel::Object> reporter_;
  std::function<void(uint64_t)> device_id_callback_;
  std::unique_ptr<base::WeakPtrFactory<EventReporterWrapper>> weak_factory_;
};

}  // namespace curavel

#endif  // CURAVEL_EVENT_REPORTER_WRAPPER_H_
