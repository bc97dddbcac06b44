// The network environment panel of the network diagnosis page: the local
// environment, the brand's common domains and a download speed test, run
// through the network detector; the last results are kept as user data and
// shown again from an opened file.
#ifndef CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_NETWORK_ENVIRONMENT_DETECT_H_
#define CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_NETWORK_ENVIRONMENT_DETECT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "curavel/ui/common/tab_page.h"
#include "curavel/ui/page/network_diagnosis/panel_support.h"
#include "plugins/net_detector/public/network_detect_records.h"
#include "plugins/net_detector/public/speed_test_records.h"
#include "plugins/brand_info/public/brand_records.h"
#include "src/engine/engine.h"
#include "ui/box.h"
#include "ui/controls.h"

namespace curavel {

using zel::plugin::vespin_detector::SpeedTestParams;
using zel::plugin::vespin_detector::SpeedTestResult;

// What the panel keeps as the user-data item "network_env_detect".
struct NetworkEnvUserData {
  std::vector<SpeedTestResult> speed_test_result;
  zel::plugin::vespin_detector::NetworkEnvResult network_env_result;
  std::vector<zel::plugin::vespin_detector::DomainDetectInfo> domain_detect_results;
  bool operator==(const NetworkEnvUserData&) const = default;
};

// The brand's download test settings, 0 meaning the default.
SpeedTestParams BuildSpeedTestParams(const zel::plugin::brand_info::GeoConfig& geo);
nlohmann::json NetworkEnvUserDataToJson(const NetworkEnvUserData& v);
NetworkEnvUserData NetworkEnvUserDataFromJson(const nlohmann::json& j);

// A speed as a row shows it: the shortest round-trip text, cut (not rounded)
// to two decimals.
std::string FormatTwoDecimals(double x);

class BasicInfoItem : public ui::ListContainerElement {
 public:
  BasicInfoItem(const std::string& key, const std::string& value);
  ~BasicInfoItem() override;
};

void AddBasicInfoItem(ui::ListBox* list, const std::string& key, const std::string& value);

class SpeedTestItem : public ui::ListContainerElement {
 public:
  SpeedTestItem();
  void SetHeader();
  void SetData(const SpeedTestResult& record);
};

class NetworkEnvironmentDetect : public TabContent<NetworkEnvironmentDetect, ui::ScrollableBox, ui::VLayout> {
 public:
  NetworkEnvironmentDetect();
  ~NetworkEnvironmentDetect() override;
  std::string GetType() const override { return "NetworkEnvironmentDetect"; }
  void Init() override;
  void HandleEvent(ui::EventArgs& msg) override;

  void DoSpeedTest();
  // Tells the detector to stop every request it is known to run, then resets.
  void CancelRunningTask();
  const NetworkEnvUserData& saved() const { return saved_; }

 private:
  enum Request { kEnv, kDomain, kSpeed };

  void StartDetect();
  // The shared first steps of a reply: false when nothing more is to be done;
  // else `value` is the result.
  bool ReadReply(Request request, bool ok, const std::string& text, nlohmann::json* value);
  void OnEnvDetectReply(bool ok, const std::string& text);
  void OnDomainDetectReply(bool ok, const std::string& text);
  void OnSpeedTestData(const std::string& text);
  void OnSpeedTestReply(bool ok, const std::string& text);
  void OnCancelReply(uint64_t run, Request request, bool ok, const std::string& text);
  void OnOpenedFile(const nlohmann::json& file);
  // The panel's part of a new run: every list, text and icon back to the
  // start, the input back.
  void ClearRun();
  // Ends the run: a running one is cancelled at the detector first.
  void EndRun();
  void SetInputEnabled(bool idle);
  void SetDownloadUrl(const std::string& url);
  void SetStatus(Request request, CardState state);
  void SetSummary(const std::string& text);
  void ShowNetworkEnvResult(const zel::plugin::vespin_detector::NetworkEnvResult& env);
  void ShowDomainDetectResults(const std::vector<zel::plugin::vespin_detector::DomainDetectInfo>& list);
  void ShowSpeedTestResult(const SpeedTestResult& record);
  void RestoreUserData(const NetworkEnvUserData& data);

  uint64_t start_tick_ = 0;
  int32_t request_ids_[3] = {0, 0, 0};
  bool speed_started_ = false;
  bool speed_done_ = false;
  NetworkEnvUserData saved_;
  network_panel::DetectorRun run_{this, [this] { ClearRun(); }};
  network_panel::RunButtons buttons_;
  std::shared_ptr<zel::Object> tools_kit_;

  ui::Control* status_[3] = {nullptr, nullptr, nullptr};
  ui::ListBox* basic_info_list_ = nullptr;
  ui::Control* download_speed_desc_div_ = nullptr;
  ui::RichEdit* download_speed_desc_ = nullptr;
  ui::ListBox* download_speed_test_list_ = nullptr;
  ui::Label* download_speed_detail_info_ = nullptr;
  ui::Control* split_line_ = nullptr;
  ui::ListBox* common_domain_detect_list_ = nullptr;
};

ui::Control* CreateNetworkEnvironmentDetect();

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_NETWORK_ENVIRONMENT_DETECT_H_
