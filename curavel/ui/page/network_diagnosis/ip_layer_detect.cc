/*
 * Runs a ping or traceroute from the panel's input fields and turns the answers into rows and a
 * closing description. StartDetect checks the target, locks the input and sends the request
 * through run_; records then come in through OnNetlinkDetectData, while OnNetlinkDetectReply takes
 * the acknowledgement, the refusal or the closing record. Both paths keep what they read in
 * records_ and show it through ShowRecord, which picks the ping or traceroute layout. Records from
 * an opened file take the same way through AddRecord, and HandleEvent writes records_ back out as
 * user data. Init has to come first, since the other methods work on the controls it looks up.
 */
#include "curavel/ui/page/network_diagnosis/ip_layer_detect.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "base/logging.h"
#include "curavel/ui/page/exception_diagnosis/diagnosis_records.h"
#include "base/string_number_conversions.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/page/network_diagnosis/panel_support.h"
#include "plugins/common/record_fields.h"
#include "ui/builder.h"
#include "win/process.h"

namespace curavel {

using nlohmann::json;
using namespace network_panel;
using zel::plugin::vespin_detector::NetlinkDetectResultFromJson;
using zel::plugin::vespin_detector::NetlinkDetectResultListFromJson;

namespace {

constexpr char kLayout[] = "curavel/ui_network_diagnosis/ip_layer_detect.xml";
constexpr char kPingRow[] = "curavel/ui_network_diagnosis/ping_result_item.xml";
constexpr char kTraceRow[] = "curavel/ui_network_diagnosis/trace_route_item.xml";
// Both the writing in HandleEvent and the reading in OnOpenedFile use this key, so changing it
// makes files saved under the old key open without these records.
constexpr char kUserDataKey[] = "network_netlink_detect";
// The largest int32_t value. ShowPingRecord shows a minimum equal to it as 0.
constexpr int32_t kNoMinRtt = 2147483647;

// The reason of a final reply without a summary ("msg" set, no "info"), else
// empty.
std::string FailedStartReason(const json& value) {
  if (!value.is_object() || value.contains("info")) return std::string();
  auto it = value.find("msg");
  // A "msg" that is not a string counts as no reason, so the caller goes on to read the reply as a
  // record.
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The detector's refusal ("error_code: <n>") as a sentence; any other text
// stands as it is.
std::string StartRefusalText(const std::string& text) {
  constexpr std::string_view kPrefix = "error_code: ";
  int code = 0;
  // The whole rest after the prefix has to convert: "error_code: -1001" gives -1001, while
  // "error_code: x" is returned unchanged.
  if (!text.starts_with(kPrefix) || !base::StringToInt(text.substr(kPrefix.size()), &code)) return text;
  switch (code) {
    case -1001:
    case -1002:
    case -1004:
      // The code is negated for the key, so -1001 looks up the text whose name ends in 1001.
      return GetLanguageText("STRING_TAB_NETWORK_DIAGNOSIS_START_ERROR_" + std::to_string(-code));
    default:
      return FormatLanguageTextArgs("STRING_TAB_NETWORK_DIAGNOSIS_START_ERROR_OTHER", {int64_t{code}});
  }
}

// What needs administrator rights here offers the restart as administrator.
void OfferRestartAsAdmin() {
  UINotify::GetInstance()->ShowToast(
      GetLanguageText("STRING_TOAST_RESTART_TITLE_ACCESS_DENIED"), kToastRestart,
      [](BtnType type) {
        // Showing the toast restarts nothing by itself; the restart happens only when the callback
        // receives the toast's own button type.
        if (type == kBtnTypeToast) UINotify::GetInstance()->RestartAsAdmin();
      },
      -1);
}

}  // namespace

PingResultItem::PingResultItem() { ui::WindowBuilder::Create(kPingRow, nullptr, this); }
PingResultItem::~PingResultItem() = default;

void PingResultItem::SetHeader() {
  SetHeaderCell(this, "index_label", "STRING_TAB_NETWORK_DIAGNOSIS_SERIAL_NUMBER");
  SetHeaderCell(this, "ip_info_label", "STRING_TAB_NETWORK_DIAGNOSIS_IP_INFO");
  SetHeaderCell(this, "rtt_label", "STRING_TAB_NETWORK_DIAGNOSIS_RTT_COST");
  SetHeaderCell(this, "ttl_label", "STRING_TAB_NETWORK_DIAGNOSIS_TTL");
  SetHeaderCell(this, "error_label", "STRING_TAB_NETWORK_DIAGNOSIS_LINK_ERROR_LABEL");
}

// Fills one row from the probe part of the record. The warning colour and the error cell are
// touched only for a failed probe, so a good one keeps the row's look from the layout.
void PingResultItem::SetData(const NetlinkDetectResult& record) {
  const PingProbeInfo& probe = record.probe;
  SetDataCell(this, "index_label", std::to_string(probe.key));
  SetDataCell(this, "ip_info_label", probe.ip + FormatIpInfoSuffix(probe.ipinfo));
  SetDataCell(this, "rtt_label", std::to_string(probe.rtt));
  SetDataCell(this, "ttl_label", std::to_string(probe.ttl));
  // A nonzero code wins over is_success: reason "timeout" with code 5 reads "timeout, code: 5".
  // Without a code, a failed probe shows its errmsg alone.
  if (probe.error_code != 0) {
    SetBkColor("status_warning_color");
    SetDataCell(this, "error_label", probe.failed_reason + ", code: " + std::to_string(probe.error_code));
  } else if (!probe.is_success) {
    SetBkColor("status_warning_color");
    SetDataCell(this, "error_label", probe.errmsg);
  }
}

TracerouteResultItem::TracerouteResultItem() { ui::WindowBuilder::Create(kTraceRow, nullptr, this); }
TracerouteResultItem::~TracerouteResultItem() = default;

void TracerouteResultItem::SetHeader() {
  SetHeaderCell(this, "label_index", "STRING_TAB_NETWORK_DIAGNOSIS_SERIAL_NUMBER");
  // The one title for the three time columns sits in the middle cell.
  SetHeaderCell(this, "rtt_cost2", "STRING_TAB_NETWORK_DIAGNOSIS_RTT_COST");
  SetHeaderCell(this, "ip_info", "STRING_TAB_NETWORK_DIAGNOSIS_IP_INFO");
}

// The pointers in rtts are only read during the call. With two times, rtt_cost1 and rtt_cost2 are
// filled and rtt_cost3 gets kNone.
void TracerouteResultItem::SetData(int32_t hop, const std::string& address,
                                   const std::vector<const std::string*>& rtts) {
  SetDataCell(this, "label_index", std::to_string(hop));
  const char* cells[] = {"rtt_cost1", "rtt_cost2", "rtt_cost3"};
  static const std::string kNone;
  for (size_t i = 0; i < 3; ++i) SetDataCell(this, cells[i], i < rtts.size() ? *rtts[i] : kNone);
  SetDataCell(this, "ip_info", address);
}

IpLayerDetect::IpLayerDetect() = default;
IpLayerDetect::~IpLayerDetect() = default;

ui::Control* CreateIpLayerDetect() { return CreatePanel<IpLayerDetect>(kLayout); }

// A control that is absent from the layout, or of another type, leaves its dynamic_cast pointer
// null, which is why later methods test the pointers before use.
void IpLayerDetect::Init() {
  option_tcp_ = dynamic_cast<ui::Option*>(FindSubControl("option_tcp"));
  option_ping_ = dynamic_cast<ui::Option*>(FindSubControl("option_ping"));
  target_ip_edit_ = dynamic_cast<ui::RichEdit*>(FindSubControl("target_ip_edit"));
  target_port_edit_ = dynamic_cast<ui::RichEdit*>(FindSubControl("target_port_edit"));
  ttl_edit_ = dynamic_cast<ui::RichEdit*>(FindSubControl("ttl_edit"));
  detect_status_ = FindSubControl("detect_status");
  detect_list_ = dynamic_cast<ui::ListBox*>(FindSubControl("detect_list"));
  detect_desc_ = dynamic_cast<ui::Label*>(FindSubControl("detect_desc"));
  detect_desc_div_ = FindSubControl("detect_desc_div");
  // The buttons get the address of start_tick_, not its value, so they can follow the tick that
  // StartDetect writes for each run.
  buttons_.Init(this, &start_tick_, [this] { StartDetect(); }, [this] { CancelRunningTask(); });
  SetStatusImage(detect_status_, CardState::kInit);
  SetDetailDesc("");
  LinkToolsKit(this, &tools_kit_, [this](const json& file) { OnOpenedFile(file); });
}

// An empty target returns before anything is changed, so the rows and records of the last run
// stay.
void IpLayerDetect::StartDetect() {
  std::string target = target_ip_edit_ ? target_ip_edit_->GetText() : std::string();
  if (target.empty()) return;
  UiServices* services = GetUiServices();
  start_tick_ = services ? services->TickCountMs() : 0;
  // The number is taken even when the text does not convert whole; only a
  // clean conversion decides whether the field's value is used.
  int port = 0;
  int ttl = 0;
  bool port_ok = base::StringToInt(target_port_edit_ ? target_port_edit_->GetText() : std::string(), &port);
  bool ttl_ok = base::StringToInt(ttl_edit_ ? ttl_edit_->GetText() : std::string(), &ttl);
  bool ping = option_ping_ && option_ping_->IsSelected();
  bool tcp = option_tcp_ && option_tcp_->IsSelected();
  if (services) {
    // The click is reported before the fallbacks below are applied, so it carries the numbers read
    // from the fields, not 443 or 30.
    services->ReportStartDetectClick(start_tick_, ping ? "ping" : "traceroute", tcp ? "tcp" : "icmp", target,
                                     static_cast<uint32_t>(port), static_cast<uint32_t>(ttl));
  }
  run_.Reset();
  NetlinkDetectRequest request;
  request.type = ping ? kNetlinkPing : kNetlinkTraceroute;
  // This return comes before the running image and the input lock, so a refused TCP start has
  // neither to undo.
  if (tcp && !win::IsProcessElevated()) {
    OfferRestartAsAdmin();
    return;
  }
  NetlinkDetectParams& params = request.params;
  params.ip = target;
  params.type = tcp ? kProbeTcp : kProbeIcmp;
  if (port_ok) {
    params.port = port;
  } else {
    params.port = 443;
    if (target_port_edit_) target_port_edit_->SetText("443");
  }
  if (ttl_ok) {
    // Only the low byte is kept: 64 stays 64, and 300 becomes 44.
    params.ttl = ttl & 0xFF;
  } else {
    params.ttl = 30;
    if (ttl_edit_) ttl_edit_->SetText("30");
  }
  // Copied after the masking and the fallback, so both limits hold the same value.
  params.maxttl = params.ttl;
  params.nums = 5;
  SetStatusImage(detect_status_, CardState::kRunning);
  SetInputEnabled(false);
  // The subscription is made before the request is sent, so no early record is missed. The request
  // is captured by value because the callback may outlive this method's locals. The second
  // callback takes back the running image and the input lock set just above.
  run_.Start(
      [this, request](zel::Object&) {
        run_.Subscribe("netlink_detect_data", [this](const std::string& text) {
          LOG(INFO) << "OnEvent value: " << text;
          OnNetlinkDetectData(text);
        });
        run_.Invoke("netlink_detect", base::WriteJsonText(NetlinkDetectRequestToJson(request)),
                    [this](bool ok, const std::string& text) { OnNetlinkDetectReply(ok, text); });
      },
      [this] {
        SetStatusImage(detect_status_, CardState::kWarning);
        SetInputEnabled(true);
      });
}

// The order of the checks matters: a failed call ends the run, an acknowledgement leaves it going,
// and only then is the reply taken as the end, first as one of two refusals and last as a closing
// record.
void IpLayerDetect::OnNetlinkDetectReply(bool ok, const std::string& text) {
  if (!ok) {
    LOG(INFO) << "Invoke success: 0 result: " << text;
    EndWithFailure(StartRefusalText(text));
    return;
  }
  json value = base::ParseJsonText(text);
  if (value.is_discarded()) {
    LOG(ERROR) << "parse result failed, result: " << text;
    return;
  }
  // An acknowledgement only supplies the task id. The run goes on and the input stays locked until
  // a later reply or a cancel.
  if (value.is_object() && value.contains("action_request_id")) {
    int32_t id = 0;
    if (record_fields::ReadValue(value["action_request_id"], &id, record_fields::kDefaulting)) run_.set_task_id(id);
    return;
  }
  UiServices* services = GetUiServices();
  if (services) {
    // Sent ahead of the refusal checks, so runs that end in a refusal are reported too. A start at
    // 1000 and an end at 4500 give 3500 ms.
    services->ReportNetworkDiagnosisConnectivityEnd(start_tick_, services->TickCountMs() - start_tick_);
  }
  // ICMP only for administrators on this machine: said in a sentence, with
  // the same restart the TCP mode offers.
  if (value.is_object() && value.value("needs_admin", false)) {
    EndWithFailure(GetLanguageText("STRING_TAB_NETWORK_DIAGNOSIS_ICMP_ADMIN_ONLY"));
    OfferRestartAsAdmin();
    return;
  }
  // A run that could not start (no socket for a normal user) ends with its
  // reason alone: shown as a failure, not as an empty summary.
  if (std::string reason = FailedStartReason(value); !reason.empty()) {
    EndWithFailure(reason);
    return;
  }
  // The closing reply is stored like any other record, so the summary is part of the user data and
  // comes back when the file is opened.
  AddRecord(NetlinkDetectResultFromJson(value));
  run_.Unsubscribe();
  run_.Stop();
  SetInputEnabled(true);
  SetStatusImage(detect_status_, CardState::kNormal);
}

// Unlike the normal end, this adds nothing to records_, so a failing reply does not reach the user
// data.
void IpLayerDetect::EndWithFailure(const std::string& reason) {
  run_.Unsubscribe();
  run_.Stop();
  SetStatusImage(detect_status_, CardState::kWarning);
  SetDetailDesc(FormatLanguageText("STRING_TAB_NETWORK_DIAGNOSIS_PING_ERROR_DESC", {reason}));
  SetInputEnabled(true);
}

void IpLayerDetect::OnNetlinkDetectData(const std::string& text) {
  // The record is parsed straight into its place in the deque to spare a copy. On failure it is
  // popped again, so a half-read record is neither shown nor saved.
  NetlinkDetectResult& record = records_.emplace_back();
  if (!NetlinkDetectResultFromText(text, &record)) {
    records_.pop_back();
    LOG(ERROR) << "parse result failed";
    return;
  }
  ShowRecord(record);
}

void IpLayerDetect::CancelRunningTask() {
  run_.Cancel([this] { SetStatusImage(detect_status_, CardState::kInit); });
}

void IpLayerDetect::ClearRun() {
  // An empty list also brings the header back: the Show methods add it when the count is 0.
  if (detect_list_) detect_list_->RemoveAll();
  records_.clear();
  SetDetailDesc("");
  SetInputEnabled(true);
}

// Locks with the read-only flag, while SetRecoverMode uses the enabled flag. As the two are
// separate, unlocking after a run does not enable fields that recover mode has disabled.
void IpLayerDetect::SetInputEnabled(bool enabled) {
  for (ui::RichEdit* edit : {target_ip_edit_, target_port_edit_, ttl_edit_}) {
    if (edit) edit->SetReadOnly(!enabled);
  }
  buttons_.ShowIdle(enabled);
}

void IpLayerDetect::SetRecoverMode(bool recover) {
  for (ui::RichEdit* edit : {target_ip_edit_, target_port_edit_, ttl_edit_}) {
    if (edit) edit->SetEnabled(!recover);
  }
  buttons_.SetEnabled(!recover);
}

void IpLayerDetect::SetDetailDesc(const std::string& text) {
  // An empty text hides the whole area, which is how Init and ClearRun remove the description.
  if (detect_desc_div_) detect_desc_div_->SetVisible(!text.empty());
  if (detect_desc_) detect_desc_->SetText(text);
}

void IpLayerDetect::AddRecord(NetlinkDetectResult record) {
  records_.push_back(std::move(record));
  ShowRecord(records_.back());
}

void IpLayerDetect::ShowRecord(const NetlinkDetectResult& record) {
  // Any type other than ping is laid out as a traceroute.
  if (record.type == kNetlinkPing) ShowPingRecord(record);
  else ShowTracerouteRecord(record);
}

// An unfinished record becomes a row; a finished one adds no row and only rewrites the description
// from its summary.
void IpLayerDetect::ShowPingRecord(const NetlinkDetectResult& record) {
  if (!detect_list_) return;
  if (!record.finished) {
    if (detect_list_->GetCount() == 0) {
      auto* header = new PingResultItem();
      header->SetHeader();
      detect_list_->Add(header);
    }
    auto* row = new PingResultItem();
    row->SetData(record);
    detect_list_->Add(row);
    return;
  }
  const PingSummaryInfo& s = record.summary;
  int64_t sent = s.send_packet;
  int64_t received = s.recv_packet;
  // With 5 sent and 4 received this gives 1 / 5 * 100 = 20. Nothing sent gives 0 instead of a
  // division by zero.
  double loss = sent != 0 ? static_cast<double>(sent - received) / static_cast<double>(sent) * 100 : 0;
  // Clamping comes before the comparison, so a minimum above the int32_t range also ends up as 0.
  int64_t min = record_fields::ClampToRange<int32_t>(s.min_rtt);
  if (min == kNoMinRtt) min = 0;
  int64_t max = record_fields::ClampToRange<int32_t>(s.max_rtt);
  int64_t avg = record_fields::ClampToRange<int32_t>(s.avg_rtt);
  // The values are passed by position, so their order has to match the placeholders of the
  // language text.
  SetDetailDesc(FormatLanguageTextArgs("STRING_TAB_NETWORK_DIAGNOSIS_PING_DETAIL_DESC",
                                       {record.probe.ip, sent, received, sent - received, loss, min, max, avg}));
}

void IpLayerDetect::ShowTracerouteRecord(const NetlinkDetectResult& record) {
  if (!detect_list_) return;
  if (record.finished) {
    SetDetailDesc(GetLanguageText("STRING_TAB_NETWORK_DIAGNOSIS_TRACEROUTE_DETAIL_DESC"));
    return;
  }
  if (detect_list_->GetCount() == 0) {
    auto* header = new TracerouteResultItem();
    header->SetHeader();
    detect_list_->Add(header);
  }
  // One row per answering address, in byte order of the address text. A hop
  // has a few probes: a short list beats a map made per hop, and the times
  // stay in the kept record.
  std::vector<std::pair<std::string, std::vector<const std::string*>>> by_address;
  // There can be no more addresses than probes, so this one reservation is enough for the whole
  // loop.
  by_address.reserve(record.hop.route.size());
  std::string address;
  for (const RouteProbeInfo& probe : record.hop.route) {
    address.assign(probe.ip);
    AppendIpInfoSuffix(probe.ipinfo, &address);
    // The key is the address with its info suffix. Probes answered by A, B and A with times 10, 12
    // and 11 give A the times 10 and 11 and B the time 12. The stored pointers refer into the
    // record, which must stay unchanged until the rows are filled.
    auto it = std::find_if(by_address.begin(), by_address.end(), [&](const auto& a) { return a.first == address; });
    if (it == by_address.end()) it = by_address.emplace(by_address.end(), address, std::vector<const std::string*>());
    it->second.push_back(&probe.rtt);
  }
  std::sort(by_address.begin(), by_address.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [address, rtts] : by_address) {
    auto* row = new TracerouteResultItem();
    // Every address of the hop gets its own row with the same hop number. A hop without probes
    // adds no row.
    row->SetData(record.hop.ttl, address, rtts);
    detect_list_->Add(row);
  }
}

void IpLayerDetect::OnOpenedFile(const json& file) {
  // On a value that is not an object, find returns end(), so such a file is ignored just like one
  // without the key.
  auto member = file.find(kUserDataKey);
  if (member == file.end()) return;
  // Records are added after those already held; nothing is cleared here.
  for (NetlinkDetectResult& record : NetlinkDetectResultListFromJson(*member)) AddRecord(std::move(record));
}

// Page notifications are handled here and not passed to the base class; all other events go there
// unchanged.
void IpLayerDetect::HandleEvent(ui::EventArgs& msg) {
  if (msg.Type != PageNotifyEvent) {
    ui::ScrollableBox::HandleEvent(msg);
    return;
  }
  if (msg.wParam == kPageNotifyRecoverState) {
    // Entering or leaving recover mode ends a run: the detector is told
    // first, then the panel starts from nothing.
    run_.Abandon();
    SetRecoverMode(msg.lParam != 0);
  } else if (msg.wParam == kPageNotifyCollectUserData && tools_kit_) {
    // A panel without records still writes an empty array under its key.
    json list = json::array();
    for (const NetlinkDetectResult& record : records_) list.push_back(NetlinkDetectResultToJson(record));
    AddUserDataItem(tools_kit_.get(), kUserDataKey, list);
  }
}

}  // namespace curavel
