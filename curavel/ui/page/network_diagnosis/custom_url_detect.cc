/*
 * Checks the domains typed into an edit field, separated by commas, and lists one row per domain
 * with its connection and HTTP details. StartDetect locks the input and sends the request through
 * run_; OnDomainDetectReply receives first the task id and later the records. ShowDetectResult
 * keeps these in results_, builds the rows and sets the panel's status. Records from an opened
 * file take the same way through OnOpenedFile, and results_ is also what HandleEvent hands over
 * when user data is collected.
 */
#include "curavel/ui/page/network_diagnosis/custom_url_detect.h"

#include <cstdio>
#include <limits>

#include "base/json_text.h"
#include "base/logging.h"
#include "curavel/ui/page/exception_diagnosis/diagnosis_records.h"
#include "base/string_number_conversions.h"
#include "base/string_split.h"
#include "base/time.h"
#include "curavel/network_result_texts.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/page/advanced_diagnostics/list_tab_frame.h"
#include "curavel/ui/page/network_diagnosis/panel_support.h"
#include "plugins/common/record_fields.h"
#include "ui/builder.h"

namespace curavel {

using nlohmann::json;
using zel::plugin::vespin_detector::ConnectDetectInfo;
using zel::plugin::vespin_detector::ConnectInfo;
using zel::plugin::vespin_detector::DomainDetectInfo;
using zel::plugin::vespin_detector::HttpDetectInfo;
using zel::plugin::vespin_detector::IpWithInfo;

using namespace network_panel;

namespace {

constexpr char kLayout[] = "curavel/ui_network_diagnosis/custom_url_detect.xml";
constexpr char kUrlRow[] = "curavel/ui_network_diagnosis/url_detect_item.xml";
constexpr char kDetailRow[] = "curavel/ui_network_diagnosis/domain_detect_detail_list.xml";
// OnOpenedFile reads under the key HandleEvent writes; with another key, files saved before would
// open without results.
constexpr char kUserDataKey[] = "network_url_detect";

struct Column {
  const char* name;
  const char* title;
};
// The names are those of the cells InitSubControls fills, so that a title and its values meet in
// one column.
constexpr Column kColumns[] = {
    {"url", "STRING_TAB_NETWORK_DIAGNOSIS_DOMAIN"},
    {"status", "STRING_TAB_NETWORK_DIAGNOSIS_STATUS"},
    {"ip_info", "STRING_TAB_NETWORK_DIAGNOSIS_SERVER_IP"},
    {"network_error", "STRING_TAB_NETWORK_DIAGNOSIS_NETWORK_ERROR"},
    {"protocol", "STRING_TAB_NETWORK_DIAGNOSIS_HTTP_PROTOCOL"},
    {"connect_cost", "STRING_TAB_NETWORK_DIAGNOSIS_CONNECT_COST"},
    {"request_cost", "STRING_TAB_NETWORK_DIAGNOSIS_REQUEST_COST"},
    {"error_label", "STRING_TAB_NETWORK_DIAGNOSIS_LINK_ERROR_LABEL"},
};

// A code such as ERR_CONNECTION_REFUSED may break after its underscores
// (a zero-width space), never inside a part.
std::string BreakableCode(const std::string& code) {
  // ERR_CONNECTION_REFUSED gets two invisible characters. The result no longer equals the code, so
  // it is for display only; the tooltip gets the plain text.
  std::string out;
  for (char c : code) {
    out.push_back(c);
    if (c == '_') out += "\u200b";
  }
  return out;
}

// A name the layout does not have is passed over.
void SetShown(ui::Box* row, const char* name, bool shown) {
  if (ui::Control* control = row->FindSubControl(name)) control->SetVisible(shown);
}

}  // namespace

// Failed and slow domains weigh the same here: either one turns the status of the whole panel to a
// warning.
bool IsDomainWarning(const DomainDetectInfo& info) {
  return info.domaindetect.neterror != 0 || IsSlowRequest(info.domaindetect);
}

// Adds to whatever the list already holds and puts in a header even when there are no domains;
// clearing is left to the caller.
void AddUrlDetectRows(ui::ListBox* list, const std::vector<DomainDetectInfo>& domains) {
  if (!list) return;
  auto* header = new UrlDetectItem();
  header->InitHeader();
  list->Add(header);
  for (const DomainDetectInfo& info : domains) {
    auto* row = new UrlDetectItem();
    row->InitSubControls(info);
    list->Add(row);
  }
}

bool IsSlowRequest(const HttpDetectInfo& http) {
  int ms = 0;
  // The limit itself is not slow: "1000" gives false, "1001" true. Text that is not a number
  // counts as not slow.
  return base::StringToInt(http.requestime, &ms) && ms > 1000;
}

// An empty result means there is nothing to explain, and InitSubControls then leaves the error
// line out of the details. Unknown types and type 2 with code 0 end that way.
std::string GetLinkErrorText(uint8_t error_type, int32_t net_error) {
  switch (error_type) {
    case 1:
      return GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_CONNECT_RESULT_SLOW_TITLE");
    case 2: {
      if (net_error == 0) return {};
      // A code without a description shows its name alone, never "name : ".
      std::string text = NetErrorToShortString(net_error);
      const std::string description = GetNetErrorText(net_error);
      if (!description.empty()) text.append(" : ").append(description);
      return text;
    }
    case 3:
      return GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_FACTOR_RESULT_CROSS_ISP");
    case 4:
      return GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_FACTOR_RESULT_CROSS_BORDER");
    default:
      return {};
  }
}

// Text of digits alone is taken as milliseconds since 1970 and shown in UTC: "1700000000000"
// becomes "2023-11-14 22:13:20". Anything else, such as a date already written out, comes back
// unchanged.
std::string FormatCertTime(const std::string& text) {
  if (text.empty()) return text;
  for (char c : text) {
    if (c < '0' || c > '9') return text;
  }
  int64_t ms = 0;
  // Digits too many for 64 bits fail here and are shown as they came.
  if (!base::StringToInt64(text, &ms)) return text;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Times 1000 would overflow above 9223372036854775 ms, so larger values are held at the maximum.
  int64_t us = ms > kMax / 1000 ? kMax : ms * 1000;
  base::Time::Exploded e;
  base::Time::FromMicrosecondsSinceUnixEpoch(us).UTCExplode(&e);
  if (!e.HasValidValues()) e = base::Time::Exploded();
  char out[64];
  snprintf(out, sizeof(out), "%04d-%02d-%02d %02d:%02d:%02d", e.year, e.month, e.day_of_month, e.hour, e.minute,
           e.second);
  return out;
}

std::string ConnectIpHost(std::string_view connect_ip) {
  if (!connect_ip.empty() && connect_ip.front() == '[') {
    size_t close = connect_ip.find(']');
    // For "[::1]:443" the bracket closes at index 4, so three characters from index 1 are taken:
    // "::1".
    if (close != std::string_view::npos) return std::string(connect_ip.substr(1, close - 1));
  }
  // One colon separates a port; more make a bare IPv6 address.
  size_t colon = connect_ip.find(':');
  if (colon != std::string_view::npos && connect_ip.find(':', colon + 1) == std::string_view::npos) {
    return std::string(connect_ip.substr(0, colon));
  }
  return std::string(connect_ip);
}

std::vector<DomainIpDetail> BuildDomainIpDetails(const DomainDetectInfo& info) {
  std::map<std::string, DomainIpDetail> by_address;
  for (const IpWithInfo& address : info.dnsdetect.dnslookupip) {
    DomainIpDetail detail{address.ip, address.ipinfo, {}};
    for (const ConnectDetectInfo& connect : info.connectdetect) {
      // Hosts are compared as text, so both sides must write an address the same way. Connects to
      // different ports of one address stay apart, since the key includes the port.
      if (ConnectIpHost(connect.connectip) == address.ip) detail.connects[connect.connectip] = connect.connectinfo;
    }
    by_address[address.ip] = std::move(detail);
  }
  std::vector<DomainIpDetail> out;
  out.reserve(by_address.size());
  for (auto& [ip, detail] : by_address) out.push_back(std::move(detail));
  return out;
}

std::string FormatHttpSummary(const HttpDetectInfo& h) {
  const std::string status = std::to_string(h.responsecode);
  const std::string cert_start = FormatCertTime(h.certvalidstart);
  const std::string cert_end = FormatCertTime(h.certvalidEnd);
  // The value is a reference into h or to one of the strings above, which therefore have to live
  // as long as the table.
  struct Line {
    const char* label;
    const char* separator;
    const std::string& value;
    const char* ending;
    bool certificate = false;
  };
  const Line lines[] = {
      {"STRING_TAB_NETWORK_DIAGNOSIS_NAME_RESOLVE_COST", ": ", h.dnstime, "ms"},
      {"STRING_TAB_NETWORK_DIAGNOSIS_CONNECT_COST", ": ", h.connecttime, "ms"},
      {"STRING_TAB_NETWORK_DIAGNOSIS_TLS_HANDSHAKE_COST", ": ", h.ssltime, "ms"},
      {"STRING_TAB_NETWORK_DIAGNOSIS_REQUEST_COST", ": ", h.requestime, "ms"},
      {"STRING_TAB_NETWORK_DIAGNOSIS_HTTP_STATUS", ": ", status, ""},
      {"STRING_TAB_NETWORK_DIAGNOSIS_HTTP_CERT", ": ", h.cert, "", true},
      {"STRING_TAB_NETWORK_DIAGNOSIS_HTTP_CERT_START", ": ", cert_start, "", true},
      {"STRING_TAB_NETWORK_DIAGNOSIS_HTTP_CERT_END", ": ", cert_end, "", true},
      {"STRING_TAB_NETWORK_DIAGNOSIS_SEND_BYTES", ": ", h.sendbytes, " bytes"},
      {"STRING_TAB_NETWORK_DIAGNOSIS_RECEIVE_BYTES", ": ", h.recvbytes, " bytes"},
      {"STRING_TAB_NETWORK_DIAGNOSIS_RESPONSE_HEADERS", "", h.header, ""},
  };
  // Every checked domain has one: appended in place, not through temporaries.
  std::string out;
  // A request that never reached a server has no certificate: no lines for it
  // rather than an empty issuer and a validity of 1970.
  // (The library writes "issuer: , subject " then; older records carry only
  // the combined text.)
  const bool has_certificate = !h.cert_issuer.empty() || !h.cert_subject.empty() ||
                               (!h.cert.empty() && h.cert != "issuer: , subject ");
  // A request time of "120" becomes the label followed by ": 120ms". Empty values keep their line;
  // only certificate lines can be left out.
  for (const Line& line : lines) {
    if (line.certificate && !has_certificate) continue;
    out.append(GetLanguageText(line.label)).append(line.separator).append(line.value).append(line.ending).push_back('\n');
  }
  return out;
}

// The layout is built into the item itself, so the cells are there when InitHeader or
// InitSubControls looks them up.
UrlDetectItem::UrlDetectItem() { ui::WindowBuilder::Create(kUrlRow, nullptr, this); }
UrlDetectItem::~UrlDetectItem() = default;

void UrlDetectItem::InitHeader() {
  for (const Column& column : kColumns) SetHeaderCell(this, column.name, column.title);
  // The error cells' small font is for their codes; the title matches the others.
  if (ui::Label* title = RowLabel(this, "error_label")) title->SetAttribute("font", "font_normal");
  // Header and data rows share one layout; without its detail box and buttons the header cannot be
  // expanded.
  for (const char* name : {"detail_box", "btn_expand", "btn_contract"}) SetShown(this, name, false);
}

void UrlDetectItem::InitSubControls(const DomainDetectInfo& info) {
  const HttpDetectInfo& h = info.domaindetect;
  SetDataCell(this, "url", info.domain);
  struct Status {
    const char* text;
    const char* background;
    const char* color;
  };
  static constexpr Status kFailed{"failed", "status_failed_color", "status_failed_text_color"};
  static constexpr Status kWarning{"warning", "status_warning_color", "status_warning_text_color"};
  static constexpr Status kSuccess{"success", "status_success_color", "status_success_text_color"};
  // Failure goes before slowness: code -105 with a request time of "1500" shows as failed, code 0
  // with the same time as a warning.
  const Status& status = h.neterror != 0 ? kFailed : IsSlowRequest(h) ? kWarning : kSuccess;
  if (ui::Label* label = RowLabel(this, "status")) {
    label->SetText(status.text);
    label->SetBkColor(status.background);
    label->SetStateTextColor(ui::kControlStateNormal, status.color);
  }
  std::string address = h.requestip;
  AppendIpInfoSuffix(h.ipinfo, &address);
  SetDataCell(this, "ip_info", address);
  SetDataCell(this, "network_error", std::to_string(h.neterror));
  SetDataCell(this, "protocol", h.protocol);
  SetDataCell(this, "connect_cost", h.connecttime + "ms");
  SetDataCell(this, "request_cost", h.requestime + "ms");
  // The row's narrow column shows the error's code, the sentence goes into
  // the tooltip and the details, where it reads in one line.
  const std::string error = GetLinkErrorText(h.error_type, h.neterror);
  if (ui::Label* cell = RowLabel(this, "error_label")) {
    // Only a type 2 error has a code to show; the other types put their sentence into the cell.
    cell->SetText(h.error_type == 2 && h.neterror != 0 ? BreakableCode(NetErrorToShortString(h.neterror)) : error);
    cell->SetToolTipText(error);
  }
  SetHeaderCell(this, "detail_label_title", "STRING_TAB_NETWORK_DIAGNOSIS_DOMAIN_DETAIL_HTTP");
  std::string summary;
  if (!error.empty()) {
    summary.append(GetLanguageText("STRING_TAB_NETWORK_DIAGNOSIS_LINK_ERROR_LABEL")).append(": ").append(error);
    summary.push_back('\n');
  }
  summary += FormatHttpSummary(h);
  SetPlainCell(this, "detail_label", summary);
  // When the lookup failed the nested list stays empty, but the HTTP summary above is shown all
  // the same.
  if (info.dnsdetect.dnscode == 0) {
    if (auto* list = dynamic_cast<ui::ListBox*>(FindSubControl("detail_detect_list"))) {
      // Added first, as this row carries the title for the connects in the address rows below it.
      auto* dns = new DomainDetailItem();
      dns->InitDnsRow(info.dnsdetect.dnsdurtime);
      list->Add(dns);
      for (const DomainIpDetail& detail : BuildDomainIpDetails(info)) {
        auto* row = new DomainDetailItem();
        row->InitIpRow(detail);
        list->Add(row);
      }
    }
  }
  // Starts collapsed; the buttons are bound weakly to the row.
  InitDetailRow(this);
}

DomainDetailItem::DomainDetailItem() { ui::WindowBuilder::Create(kDetailRow, nullptr, this); }
DomainDetailItem::~DomainDetailItem() = default;

// Lookup time on the left, title of the connect column on the right; both texts use the cells that
// InitIpRow fills with data.
void DomainDetailItem::InitDnsRow(const std::string& duration) {
  SetPlainCell(this, "dns_detect", FormatLanguageTextArgs("STRING_TAB_NETWORK_DIAGNOSIS_DOMAIN_DETAIL_DNS", {duration}));
  SetHeaderCell(this, "connect_detect", "STRING_TAB_NETWORK_DIAGNOSIS_DOMAIN_DETAIL_CONNECT");
}

void DomainDetailItem::InitIpRow(const DomainIpDetail& detail) {
  std::string address = detail.ip + "\n";
  AppendIpInfoSuffix(detail.ipinfo, &address);
  SetDataCell(this, "dns_detect", address);
  std::string connects;
  for (const auto& [connect_ip, entries] : detail.connects) {
    connects += connect_ip;
    for (const ConnectInfo& entry : entries) {
      connects += ' ';
      // A failed try shows its code in place of a time.
      if (entry.code != 0) {
        connects += std::to_string(entry.code);
      } else {
        connects.append(entry.connecttime).append("ms");
      }
    }
    connects += '\n';
  }
  SetDataCell(this, "connect_detect", connects);
}

CustomUrlDetect::CustomUrlDetect() = default;
CustomUrlDetect::~CustomUrlDetect() = default;

ui::Control* CreateCustomUrlDetect() { return CreatePanel<CustomUrlDetect>(kLayout); }

// The casts give null when the layout lacks a control or has another class there, which is why
// later methods test edit_ and detect_list_ before use.
void CustomUrlDetect::Init() {
  edit_ = dynamic_cast<ui::RichEdit*>(FindSubControl("detect_url_edit"));
  detect_status_ = FindSubControl("detect_status");
  detect_list_ = dynamic_cast<ui::ListBox*>(FindSubControl("detect_list"));
  // The buttons get the address of start_tick_ and callbacks holding this panel, so they must not
  // be used after it is gone.
  buttons_.Init(this, &start_tick_, [this] { StartDetect(); }, [this] { CancelRunningTask(); });
  SetStatusImage(detect_status_, CardState::kInit);
  LinkToolsKit(this, &tools_kit_, [this](const json& file) { OnOpenedFile(file); });
}

void CustomUrlDetect::StartDetect() {
  UiServices* services = GetUiServices();
  start_tick_ = services ? services->TickCountMs() : 0;
  std::string text = edit_ ? edit_->GetText() : std::string();
  // Reported before the text is split, so a click without any domain is counted too, though it
  // starts nothing.
  if (services) services->ReportStartCustomDomainDetectClick(start_tick_, text);
  // Blanks are trimmed and empty parts dropped: " a.example, ,b.example" gives two domains.
  std::vector<std::string> domains = base::SplitString(text, ",", base::TRIM_WHITESPACE, base::SPLIT_WANT_NONEMPTY);
  if (domains.empty()) return;

  run_.Reset();
  // Locked only after the reset: ClearRun unlocks the input, so a clear coming later would undo
  // this.
  SetInputEnabled(false);
  SetStatusImage(detect_status_, CardState::kRunning);
  // The domains are captured by copy because the callback may run after this method has returned.
  // The request is an array such as [{"domain":"a.example"}].
  run_.Start(
      [this, domains](zel::Object&) {
        json request = json::array();
        for (const std::string& domain : domains) request.push_back(json{{"domain", domain}});
        run_.Invoke("domain_detect", base::WriteJsonText(request),
                    [this](bool ok, const std::string& text) { OnDomainDetectReply(ok, text); });
      },
      [this] { EndWithWarning(); });
}

// Shared end for a run that could not start and for a failed reply: the user can edit and try
// again at once.
void CustomUrlDetect::EndWithWarning() {
  run_.Stop();
  SetStatusImage(detect_status_, CardState::kWarning);
  SetInputEnabled(true);
}

void CustomUrlDetect::OnDomainDetectReply(bool ok, const std::string& text) {
  if (!ok) {
    LOG(INFO) << "Invoke failed result: " << text;
    EndWithWarning();
    return;
  }
  zel::plugin::vespin_detector::DomainDetectReply reply;
  if (!zel::plugin::vespin_detector::DomainDetectReplyFromText(text, &reply)) {
    LOG(ERROR) << "parse result failed, result: " << text;
    SetStatusImage(detect_status_, CardState::kWarning);
    return;
  }
  // One callback serves both replies. The one with a task id only passes the id to run_ and leaves
  // the panel running; the records come with a later call.
  if (reply.action_request_id) {
    int32_t id = 0;
    if (record_fields::ReadValue(*reply.action_request_id, &id, record_fields::kDefaulting)) run_.set_task_id(id);
    return;
  }
  if (UiServices* services = GetUiServices()) {
    // The duration counts from the click, so it includes the time needed to start the run.
    services->ReportNetworkDiagnosisCustomDomainEnd(start_tick_, services->TickCountMs() - start_tick_);
  }
  run_.Stop();
  ShowDetectResult(std::move(reply.result));
  SetInputEnabled(true);
}

void CustomUrlDetect::CancelRunningTask() {
  run_.Cancel([this] { SetStatusImage(detect_status_, CardState::kInit); });
}

// Empties the view and unlocks the input but leaves results_ alone, which ShowDetectResult
// replaces as a whole.
void CustomUrlDetect::ClearRun() {
  SetInputEnabled(true);
  if (detect_list_) detect_list_->RemoveAll();
}

void CustomUrlDetect::SetInputEnabled(bool enabled) {
  // Read-only rather than disabled, so the domains being checked can still be selected and copied.
  if (edit_) edit_->SetReadOnly(!enabled);
  buttons_.ShowIdle(enabled);
}

// Leaving recover mode also lifts the read-only state, which a running check sets too; HandleEvent
// therefore abandons the run before calling this.
void CustomUrlDetect::SetRecoverMode(bool recover) {
  if (edit_) edit_->SetEnabled(!recover);
  buttons_.SetEnabled(!recover);
  if (edit_) edit_->SetReadOnly(recover);
}

void CustomUrlDetect::ShowDetectResult(std::vector<DomainDetectInfo> list) {
  // The parameter is empty after the move, so rows and status are both taken from results_.
  results_ = std::move(list);
  AddUrlDetectRows(detect_list_, results_);
  bool warning = false;
  // One failed or slow domain is enough. An empty list gives no warning and shows the header
  // alone.
  for (const DomainDetectInfo& info : results_) warning = warning || IsDomainWarning(info);
  SetStatusImage(detect_status_, ResultState(warning));
}

void CustomUrlDetect::OnOpenedFile(const json& file) {
  // A file without this key, or one that is not a JSON object, is shown as an empty result.
  auto member = file.find(kUserDataKey);
  ShowDetectResult(member == file.end() ? std::vector<DomainDetectInfo>()
                                        : zel::plugin::vespin_detector::DomainDetectInfoListFromJson(*member));
}

void CustomUrlDetect::HandleEvent(ui::EventArgs& msg) {
  // Page notifications end here, including kinds not handled below; all other events go to the
  // base class so that scrolling and input keep working.
  if (msg.Type != PageNotifyEvent) {
    ui::ScrollableBox::HandleEvent(msg);
    return;
  }
  if (msg.wParam == kPageNotifyRecoverState) {
    // Entering or leaving recover mode ends a run: the detector is told
    // first, then the panel starts from nothing.
    run_.Abandon();
    SetRecoverMode(msg.lParam != 0);
    SetStatusImage(detect_status_, CardState::kInit);
  } else if (msg.wParam == kPageNotifyCollectUserData && tools_kit_) {
    // Hands over the last results shown, whether they came from a check or from an opened file.
    // Without the tools object there is nowhere to put them, so nothing is collected.
    json value;
    zel::plugin::vespin_detector::DomainDetectResultToJson(value, results_);
    AddUserDataItem(tools_kit_.get(), kUserDataKey, value);
  }
}

}  // namespace curavel
