// The custom domain panel of the network diagnosis page: the typed domains
// checked by the network detector (DNS, connects, HTTPS), one row per domain
// with a collapsible detail area, the last result kept as user data and
// shown again from an opened file. The rows are shared with the environment
// panel, which lists the brand's own domains with them.
#ifndef CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_CUSTOM_URL_DETECT_H_
#define CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_CUSTOM_URL_DETECT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "curavel/ui/common/tab_page.h"
#include "curavel/ui/page/network_diagnosis/panel_support.h"
#include "plugins/net_detector/public/network_detect_records.h"
#include "src/engine/engine.h"
#include "ui/box.h"
#include "ui/controls.h"

namespace curavel {

// What the detail list shows of one resolved address.
struct DomainIpDetail {
  std::string ip;
  zel::plugin::vespin_detector::IpInfo ipinfo;
  // By "connectip", in byte order.
  std::map<std::string, std::vector<zel::plugin::vespin_detector::ConnectInfo>> connects;
};

// One row of a domain-check list: the column titles, or one domain's HTTPS
// outcome with its DNS and connect details.
class UrlDetectItem : public ui::ListContainerElement {
 public:
  UrlDetectItem();
  ~UrlDetectItem() override;
  void InitHeader();
  void InitSubControls(const zel::plugin::vespin_detector::DomainDetectInfo& info);
};

// One row of a domain row's detail list: the DNS time, or one address.
class DomainDetailItem : public ui::ListContainerElement {
 public:
  DomainDetailItem();
  ~DomainDetailItem() override;
  void InitDnsRow(const std::string& duration);
  void InitIpRow(const DomainIpDetail& detail);
};

// A request time above 1000 ms; only a plain decimal integer counts.
bool IsSlowRequest(const zel::plugin::vespin_detector::HttpDetectInfo& http);
std::string GetLinkErrorText(uint8_t error_type, int32_t net_error);
// Milliseconds since 1970 as "yyyy-mm-dd hh:mm:ss" UTC; any other text as it is.
std::string FormatCertTime(const std::string& text);
// The address part of a "connectip": "address", "address:port" or
// "[address]:port".
std::string ConnectIpHost(std::string_view connect_ip);
// The resolved addresses in byte order, each with the connects to it.
std::vector<DomainIpDetail> BuildDomainIpDetails(const zel::plugin::vespin_detector::DomainDetectInfo& info);
// The row's HTTP summary, one line per figure.
std::string FormatHttpSummary(const zel::plugin::vespin_detector::HttpDetectInfo& http);
// A failed or slow HTTPS check.
bool IsDomainWarning(const zel::plugin::vespin_detector::DomainDetectInfo& info);
// Fills a domain-check list: the header row, then one row per domain.
void AddUrlDetectRows(ui::ListBox* list, const std::vector<zel::plugin::vespin_detector::DomainDetectInfo>& domains);

class CustomUrlDetect : public TabContent<CustomUrlDetect, ui::ScrollableBox, ui::VLayout> {
 public:
  CustomUrlDetect();
  ~CustomUrlDetect() override;
  std::string GetType() const override { return "CustomUrlDetect"; }
  void Init() override;
  void HandleEvent(ui::EventArgs& msg) override;

  void CancelRunningTask();
  const std::vector<zel::plugin::vespin_detector::DomainDetectInfo>& results() const { return results_; }

 private:
  void StartDetect();
  void OnDomainDetectReply(bool ok, const std::string& text);
  // Ends the run with the warning image and the input back.
  void EndWithWarning();
  void OnOpenedFile(const nlohmann::json& file);
  // The panel's part of a new run: the rows removed, the input back.
  void ClearRun();
  void SetInputEnabled(bool enabled);
  void SetRecoverMode(bool recover);
  void ShowDetectResult(std::vector<zel::plugin::vespin_detector::DomainDetectInfo> list);

  std::vector<zel::plugin::vespin_detector::DomainDetectInfo> results_;
  uint64_t start_tick_ = 0;
  network_panel::DetectorRun run_{this, [this] { ClearRun(); }};
  network_panel::RunButtons buttons_;
  std::shared_ptr<zel::Object> tools_kit_;

  ui::RichEdit* edit_ = nullptr;
  ui::Control* detect_status_ = nullptr;
  ui::ListBox* detect_list_ = nullptr;
};

ui::Control* CreateCustomUrlDetect();

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_CUSTOM_URL_DETECT_H_
