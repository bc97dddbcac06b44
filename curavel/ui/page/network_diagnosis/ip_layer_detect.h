// The ping and traceroute panel of the network diagnosis page: one run of
// the network detector at a time, its rows shown as its records arrive, the
// records kept as user data and shown again from an opened file.
#ifndef CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_IP_LAYER_DETECT_H_
#define CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_IP_LAYER_DETECT_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "curavel/ui/common/tab_page.h"
#include "curavel/ui/page/network_diagnosis/panel_support.h"
#include "plugins/net_detector/public/netlink_records.h"
#include "src/engine/engine.h"
#include "ui/box.h"
#include "ui/controls.h"

namespace curavel {

using zel::plugin::vespin_detector::kNetlinkPing;
using zel::plugin::vespin_detector::kNetlinkTraceroute;
using zel::plugin::vespin_detector::kProbeIcmp;
using zel::plugin::vespin_detector::kProbeTcp;
using zel::plugin::vespin_detector::NetlinkDetectParams;
using zel::plugin::vespin_detector::NetlinkDetectRequest;
using zel::plugin::vespin_detector::NetlinkDetectResult;
using zel::plugin::vespin_detector::PingProbeInfo;
using zel::plugin::vespin_detector::PingSummaryInfo;
using zel::plugin::vespin_detector::RouteProbeInfo;
using zel::plugin::vespin_detector::TracerouteHopInfo;

class PingResultItem : public ui::ListContainerElement {
 public:
  PingResultItem();
  ~PingResultItem() override;
  void SetHeader();
  void SetData(const NetlinkDetectResult& record);
};

class TracerouteResultItem : public ui::ListContainerElement {
 public:
  TracerouteResultItem();
  ~TracerouteResultItem() override;
  void SetHeader();
  // `rtts`: the times of the probes the address answered, in probe order.
  void SetData(int32_t hop, const std::string& address, const std::vector<const std::string*>& rtts);
};

class IpLayerDetect : public TabContent<IpLayerDetect, ui::ScrollableBox, ui::Layout> {
 public:
  IpLayerDetect();
  ~IpLayerDetect() override;
  std::string GetType() const override { return "IpLayerDetect"; }
  void Init() override;
  void HandleEvent(ui::EventArgs& msg) override;

  void CancelRunningTask();
  const std::deque<NetlinkDetectResult>& records() const { return records_; }

 private:
  void OnOpenedFile(const nlohmann::json& file);
  void StartDetect();
  void OnNetlinkDetectReply(bool ok, const std::string& text);
  void OnNetlinkDetectData(const std::string& text);
  // Ends the run with the warning image and `reason` under the list.
  void EndWithFailure(const std::string& reason);
  // The panel's part of a new run: rows, records and summary emptied, the
  // input back.
  void ClearRun();
  void SetInputEnabled(bool enabled);
  void SetRecoverMode(bool recover);
  void SetDetailDesc(const std::string& text);
  void AddRecord(NetlinkDetectResult record);
  void ShowRecord(const NetlinkDetectResult& record);
  void ShowPingRecord(const NetlinkDetectResult& record);
  void ShowTracerouteRecord(const NetlinkDetectResult& record);

  // A deque: a record is read in place and never moves as more arrive.
  std::deque<NetlinkDetectResult> records_;
  uint64_t start_tick_ = 0;
  network_panel::DetectorRun run_{this, [this] { ClearRun(); }};
  network_panel::RunButtons buttons_;
  std::shared_ptr<zel::Object> tools_kit_;

  ui::Option* option_tcp_ = nullptr;
  ui::Option* option_ping_ = nullptr;
  ui::RichEdit* target_ip_edit_ = nullptr;
  ui::RichEdit* target_port_edit_ = nullptr;
  ui::RichEdit* ttl_edit_ = nullptr;
  ui::Control* detect_status_ = nullptr;
  ui::ListBox* detect_list_ = nullptr;
  ui::Label* detect_desc_ = nullptr;
  ui::Control* detect_desc_div_ = nullptr;
};

ui::Control* CreateIpLayerDetect();

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_IP_LAYER_DETECT_H_
