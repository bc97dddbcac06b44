/*
 * Runs the basic network check and shows it in three sections: addresses and DNS, common domains,
 * and download speed. The first two are asked for together; the speed test starts once the domain
 * check has answered, well or badly, and sends progress events before its final reply. Each
 * request is first answered with a task id, which is kept for cancelling, and later with its
 * result. What is shown is also stored in saved_, and a record read from a file goes through the
 * same Show methods as live data. Resets separate one run from the next.
 */
#include "curavel/ui/page/network_diagnosis/network_environment_detect.h"

#include <charconv>
#include <cmath>

#include "base/json_text.h"
#include "base/logging.h"
#include "curavel/ui/page/exception_diagnosis/diagnosis_records.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "curavel/ui/page/exception_diagnosis/diagnosis_steps.h"
#include "plugins/common/record_fields.h"
#include "curavel/ui/page/network_diagnosis/custom_url_detect.h"
#include "curavel/ui/page/network_diagnosis/panel_support.h"
#include "ui/builder.h"

namespace curavel {

using nlohmann::json;
using zel::plugin::vespin_detector::DomainDetectInfo;
using zel::plugin::vespin_detector::IpWithInfo;
using zel::plugin::vespin_detector::NetworkEnvResult;
using zel::plugin::vespin_detector::SpeedTestResultFromJson;
using zel::plugin::vespin_detector::SpeedTestResultToJson;
using namespace network_panel;

namespace {

constexpr char kLayout[] = "curavel/ui_network_diagnosis/environment_detect.xml";
constexpr char kBasicInfoRow[] = "curavel/ui_network_diagnosis/environment_detect_item_basic_info.xml";
constexpr char kSpeedRow[] = "curavel/ui_network_diagnosis/speed_test_item.xml";
constexpr char kUserDataKey[] = "network_env_detect";
constexpr char kSpeedEvent[] = "speed_test_detect_data";
// Indexed by Request in the log line of OnCancelReply, so the order has to follow that enum.
constexpr const char* kRequestNames[] = {"env detect", "domain detect", "speed test"};

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The break goes between parts only, so one part stays as it is and an empty list gives an
    // empty text.
    if (i) out += "\n";
    out += parts[i];
  }
  return out;
}

// The number-to-text rules of ECMAScript: plain decimals from 1e-6 up to
// 1e21, the shortest exponent form outside.
std::string ShortestNumberText(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  // Catches negative zero too, which would otherwise be written as "-0".
  if (x == 0) return "0";
  char buf[400];
  double magnitude = std::fabs(x);
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    // Without a precision, to_chars writes the fewest digits that read back as the same double:
    // 0.1 gives "0.1", not a long tail.
    auto res = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::fixed);
    return std::string(buf, res.ptr);
  }
  auto res = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::scientific);
  std::string text(buf, res.ptr);
  // "1.5e-07" -> "1.5e-7"
  size_t e = text.find('e');
  // Skips the "e" and its sign. The loop below keeps at least one digit, and "1e+21" has no
  // leading zero to lose.
  size_t digits = e + 2;
  while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  return text;
}

// The detector's "domain_detect" list for the current brand.
json DomainRequest() {
  UiServices* services = GetUiServices();
  return BuildDomainDetectParams(services ? services->GetCurrentGeoConfig() : zel::plugin::brand_info::GeoConfig(),
                                 DefaultDetectHosts());
}

}  // namespace

// ---- records ----

SpeedTestParams BuildSpeedTestParams(const zel::plugin::brand_info::GeoConfig& geo) {
  SpeedTestParams params;
  params.speed_test_url = geo.download_test.download_test_url;
  // Zero means not configured: the limit and the timeout then keep the defaults of
  // SpeedTestParams. The URL is taken even when it is empty.
  if (geo.download_test.test_limit_bytes != 0) params.speed_test_limit_bytes = geo.download_test.test_limit_bytes;
  if (geo.download_test.test_timeout != 0) params.speed_test_timeout = geo.download_test.test_timeout;
  return params;
}

json NetworkEnvUserDataToJson(const NetworkEnvUserData& v) {
  // An explicit array, so that no speed records are written as [] and not as null.
  json speed = json::array();
  for (const SpeedTestResult& r : v.speed_test_result) speed.push_back(SpeedTestResultToJson(r));
  json env;
  zel::plugin::vespin_detector::NetworkEnvResultToJson(env, v.network_env_result);
  json domains;
  zel::plugin::vespin_detector::DomainDetectResultToJson(domains, v.domain_detect_results);
  return {{"domain_detect_results", domains}, {"network_env_result", env}, {"speed_test_result", speed}};
}

NetworkEnvUserData NetworkEnvUserDataFromJson(const json& j) {
  NetworkEnvUserData v;
  // Anything but an object gives an empty record. Below, each section is read on its own, so a
  // broken one does not cost the others.
  if (!j.is_object()) return v;
  if (auto it = j.find("speed_test_result"); it != j.end() && it->is_array()) {
    for (const json& item : *it) {
      if (item.is_object()) v.speed_test_result.push_back(SpeedTestResultFromJson(item));
    }
  }
  if (auto it = j.find("network_env_result"); it != j.end() && it->is_object()) {
    v.network_env_result = zel::plugin::vespin_detector::NetworkEnvResultFromJson(*it);
  }
  // Unlike the speed records, the domain results are stored inside an object, so a bare array is
  // passed over here.
  if (auto it = j.find("domain_detect_results"); it != j.end() && it->is_object()) {
    v.domain_detect_results = zel::plugin::vespin_detector::DomainDetectInfoListFromJson(*it);
  }
  return v;
}

std::string FormatTwoDecimals(double x) {
  // Cuts to two decimals and never rounds, because it works on the text: 1.239 gives "1.23", 2.5
  // gives "2.50" and 5 gives "5.00". An exponent stays at the end, so 1.5e-7 becomes "1.50e-7".
  std::string text = ShortestNumberText(x);
  size_t point = text.find('.');
  if (point == std::string::npos) {
    // An exponent form without a fraction keeps its exponent after the digits.
    size_t e = text.find('e');
    if (e == std::string::npos) return text + ".00";
    // For "1e+21" the fraction goes between digit and exponent: "1.00e+21".
    return text.substr(0, e) + ".00" + text.substr(e);
  }
  size_t end = point + 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::string fraction = text.substr(point + 1, end - point - 1);
  // Does both jobs at once: a longer fraction is cut to two digits, a shorter one is filled with
  // zeros.
  fraction.resize(2, '0');
  return text.substr(0, point + 1) + fraction + text.substr(end);
}

// ---- rows ----

BasicInfoItem::BasicInfoItem(const std::string& key, const std::string& value) {
  // The row's layout has to be built first, since the labels looked up below come from it.
  ui::WindowBuilder::Create(kBasicInfoRow, nullptr, this);
  if (ui::Label* label = RowLabel(this, "key")) label->SetText(key);
  if (ui::Label* label = RowLabel(this, "value")) label->SetText(value);
}

BasicInfoItem::~BasicInfoItem() = default;

void AddBasicInfoItem(ui::ListBox* list, const std::string& key, const std::string& value) {
  if (list) list->Add(new BasicInfoItem(key, value));
}

SpeedTestItem::SpeedTestItem() { ui::WindowBuilder::Create(kSpeedRow, nullptr, this); }

void SpeedTestItem::SetHeader() {
  const std::pair<const char*, const char*> cells[] = {
      {"speed_test_cost", "STRING_TAB_NETWORK_DIAGNOSIS_DOWNLOAD_DURATION"},
      {"realtime_speed", "STRING_TAB_NETWORK_DIAGNOSIS_REALTIME_SPEED"},
      {"avg_speed", "STRING_TAB_NETWORK_DIAGNOSIS_AVERAGE_SPEED"}};
  for (const auto& [name, id] : cells) SetHeaderCell(this, name, id);
}

void SpeedTestItem::SetData(const SpeedTestResult& record) {
  int64_t seconds = record_fields::ClampToRange<int64_t>(record.TimeDelta);
  SetDataCell(this, "speed_test_cost", std::to_string(seconds) + " s");
  SetDataCell(this, "realtime_speed", FormatTwoDecimals(record.RealtimeSpeed) + " MB/s");
  SetDataCell(this, "avg_speed", FormatTwoDecimals(record.AveSpeed) + " MB/s");
}

// ---- panel ----

NetworkEnvironmentDetect::NetworkEnvironmentDetect() = default;
NetworkEnvironmentDetect::~NetworkEnvironmentDetect() = default;

ui::Control* CreateNetworkEnvironmentDetect() { return CreatePanel<NetworkEnvironmentDetect>(kLayout); }

void NetworkEnvironmentDetect::Init() {
  status_[kEnv] = FindSubControl("basic_info_status");
  status_[kDomain] = FindSubControl("common_domain_detect_status");
  status_[kSpeed] = FindSubControl("download_speed_test_status");
  basic_info_list_ = dynamic_cast<ui::ListBox*>(FindSubControl("basic_info_list"));
  download_speed_desc_div_ = FindSubControl("download_speed_desc_div");
  download_speed_desc_ = dynamic_cast<ui::RichEdit*>(FindSubControl("download_speed_desc"));
  download_speed_test_list_ = dynamic_cast<ui::ListBox*>(FindSubControl("download_speed_test_list"));
  download_speed_detail_info_ = dynamic_cast<ui::Label*>(FindSubControl("download_speed_detail_info"));
  split_line_ = FindSubControl("split_line");
  common_domain_detect_list_ = dynamic_cast<ui::ListBox*>(FindSubControl("common_domain_detect_list"));
  // The buttons get the address of start_tick_, not its value, because StartDetect sets it anew
  // for each run.
  buttons_.Init(this, &start_tick_, [this] { StartDetect(); }, [this] { CancelRunningTask(); });
  // A control the layout lacks leaves its pointer null, which is why the methods below test the
  // lists and labels before use.
  for (Request r : {kEnv, kDomain, kSpeed}) SetStatus(r, CardState::kInit);
  if (split_line_) split_line_->SetVisible(false);
  run_.Reset();
  LinkToolsKit(this, &tools_kit_, [this](const json& file) { OnOpenedFile(file); });
}

void NetworkEnvironmentDetect::StartDetect() {
  UiServices* services = GetUiServices();
  // Taken before the click is reported: the same tick goes with the end report and is the base for
  // the run's duration.
  start_tick_ = services ? services->TickCountMs() : 0;
  if (services) services->ReportClick("start_detect", start_tick_);
  run_.Reset();
  SetInputEnabled(false);
  // The environment and domain requests go out side by side and may finish in either order. The
  // speed test is missing here on purpose; OnDomainDetectReply starts it.
  run_.Start(
      [this](zel::Object&) {
        SetStatus(kEnv, CardState::kRunning);
        run_.Invoke("get_network_enviroment", "",
                    [this](bool ok, const std::string& text) { OnEnvDetectReply(ok, text); });
        SetStatus(kDomain, CardState::kRunning);
        run_.Invoke("domain_detect", base::WriteJsonText(DomainRequest()),
                    [this](bool ok, const std::string& text) { OnDomainDetectReply(ok, text); });
      },
      [this] {
        // The run could not start, so no reply will come: all three sections show a warning and
        // the buttons are released here.
        for (Request r : {kEnv, kDomain, kSpeed}) SetStatus(r, CardState::kWarning);
        SetInputEnabled(true);
      });
}

// Sorts a reply into three cases. A failure or unreadable text sets the warning and gives false; a
// task id is stored and gives false with the status unchanged; anything else is a result and gives
// true. Callers that must tell the two false cases apart look at ok and at whether *value is
// discarded.
bool NetworkEnvironmentDetect::ReadReply(Request request, bool ok, const std::string& text, json* value) {
  if (!ok) {
    LOG(INFO) << "Invoke failed result: " << text;
    SetStatus(request, CardState::kWarning);
    return false;
  }
  *value = base::ParseJsonText(text);
  if (value->is_discarded()) {
    LOG(ERROR) << "parse result failed, result: " << text;
    SetStatus(request, CardState::kWarning);
    return false;
  }
  if (value->is_object() && value->contains("action_request_id")) {
    int32_t id = 0;
    // An id that cannot be read leaves the slot at its old value; 0 there means there is no task
    // to cancel.
    if (record_fields::ReadValue((*value)["action_request_id"], &id, record_fields::kDefaulting)) {
      request_ids_[request] = id;
    }
    return false;
  }
  return true;
}

void NetworkEnvironmentDetect::OnEnvDetectReply(bool ok, const std::string& text) {
  json value;
  if (!ReadReply(kEnv, ok, text, &value)) return;
  ShowNetworkEnvResult(zel::plugin::vespin_detector::NetworkEnvResultFromJson(value));
}

void NetworkEnvironmentDetect::OnDomainDetectReply(bool ok, const std::string& text) {
  json value;
  // A result is shown first, and a failed or unreadable reply has already set its warning; both go
  // on to the speed test, so a failed domain check does not hold it up.
  if (ReadReply(kDomain, ok, text, &value)) {
    ShowDomainDetectResults(zel::plugin::vespin_detector::DomainDetectInfoListFromJson(value));
  } else if (ok && !value.is_discarded()) {
    // The first reply: the speed test waits.
    return;
  }
  DoSpeedTest();
}

void NetworkEnvironmentDetect::DoSpeedTest() {
  // One speed test per run, and none once the run was reset.
  if (!run_.detector() || speed_started_) return;
  speed_started_ = true;
  UiServices* services = GetUiServices();
  SpeedTestParams params =
      BuildSpeedTestParams(services ? services->GetCurrentGeoConfig() : zel::plugin::brand_info::GeoConfig());
  // Subscribed before the request is sent, so no early progress event is missed.
  run_.Subscribe(kSpeedEvent, [this](const std::string& text) { OnSpeedTestData(text); });
  SetStatus(kSpeed, CardState::kRunning);
  run_.Invoke("net_speed_test", base::WriteJsonText(SpeedTestParamsToJson(params)),
              [this](bool ok, const std::string& text) { OnSpeedTestReply(ok, text); });
}

void NetworkEnvironmentDetect::OnSpeedTestData(const std::string& text) {
  // Progress that arrives after the final reply would add a row below a finished test, so it is
  // dropped.
  if (speed_done_) return;
  json value = base::ParseJsonText(text);
  if (value.is_discarded()) {
    LOG(ERROR) << "parse result failed, result: " << text;
    // Only the status changes; the run goes on, and a later readable event still adds its row.
    SetStatus(kSpeed, CardState::kWarning);
    return;
  }
  ShowSpeedTestResult(SpeedTestResultFromJson(value));
}

void NetworkEnvironmentDetect::OnSpeedTestReply(bool ok, const std::string& text) {
  json value;
  if (!ReadReply(kSpeed, ok, text, &value)) {
    // A refused speed test ends the run; a broken reply waits for a cancel.
    if (!ok) {
      run_.Stop();
      SetInputEnabled(true);
    }
    return;
  }
  // The final reply counts once. A repeat would report the end again and store a second final
  // record.
  if (speed_done_) return;
  speed_done_ = true;
  SpeedTestResult result = SpeedTestResultFromJson(value);
  if (UiServices* services = GetUiServices()) {
    services->ReportNetworkDiagnosisBasicEnd(start_tick_, services->TickCountMs() - start_tick_);
  }
  // Uses the record read above; after it the events are cut off, the run is stopped and the
  // buttons return to idle, since this is the last step of a run.
  ShowSpeedTestResult(result);
  run_.Unsubscribe();
  run_.Stop();
  SetInputEnabled(true);
}

void NetworkEnvironmentDetect::CancelRunningTask() {
  std::shared_ptr<zel::Object> detector = run_.detector();
  // The detector and the ids are taken before the reset, because the cancel calls below still need
  // both and ClearRun puts the ids back to 0.
  int32_t ids[3] = {request_ids_[kEnv], request_ids_[kDomain], request_ids_[kSpeed]};
  run_.Reset();
  if (!detector) return;
  // The replies belong to the run the reset just started; a later reset
  // drops them.
  const uint64_t run = run_.number();
  for (Request r : {kEnv, kDomain, kSpeed}) {
    // No task id has come for this request, so the detector has nothing to be asked for.
    if (ids[r] == 0) continue;
    // Run and request are captured by value: the reply comes after this method, and its loop
    // variable, are gone.
    CancelDetectorTask(this, *detector, ids[r],
                       [this, run, r](bool ok, const std::string& text) { OnCancelReply(run, r, ok, text); });
  }
}

void NetworkEnvironmentDetect::OnCancelReply(uint64_t run, Request request, bool ok, const std::string& text) {
  LOG(INFO) << "cancel " << kRequestNames[request] << " success: " << (ok ? 1 : 0) << " result: " << text;
  // A reply from before a later reset has an older number and must not touch the status of the run
  // that followed.
  if (run == run_.number()) SetStatus(request, CardState::kInit);
}

void NetworkEnvironmentDetect::EndRun() {
  // A run that is going is cancelled at the detector too; otherwise clearing the panel is enough.
  if (run_.running()) CancelRunningTask();
  else run_.Reset();
}

void NetworkEnvironmentDetect::ClearRun() {
  // Both flags go back together: the first lets DoSpeedTest start again, the second lets progress
  // and a final reply through.
  speed_started_ = false;
  speed_done_ = false;
  for (ui::ListBox* list : {basic_info_list_, download_speed_test_list_, common_domain_detect_list_}) {
    if (list) list->RemoveAll();
  }
  if (split_line_) split_line_->SetVisible(false);
  SetSummary("");
  SetDownloadUrl("");
  for (Request r : {kEnv, kDomain, kSpeed}) {
    request_ids_[r] = 0;
    SetStatus(r, CardState::kInit);
  }
  SetInputEnabled(true);
  // This list grows by one with each record shown, so it has to be emptied for a new run. The
  // other two parts of saved_ are overwritten whole by their Show methods.
  saved_.speed_test_result.clear();
}

void NetworkEnvironmentDetect::SetInputEnabled(bool idle) { buttons_.ShowIdle(idle); }

void NetworkEnvironmentDetect::SetDownloadUrl(const std::string& url) {
  // An empty URL hides the whole row, so ClearRun needs no call of its own for that.
  if (download_speed_desc_div_) download_speed_desc_div_->SetVisible(!url.empty());
  if (download_speed_desc_) download_speed_desc_->SetText(url);
}

void NetworkEnvironmentDetect::SetStatus(Request request, CardState state) {
  SetStatusImage(status_[request], state);
}

void NetworkEnvironmentDetect::SetSummary(const std::string& text) {
  if (download_speed_detail_info_) download_speed_detail_info_->SetText(text);
}

void NetworkEnvironmentDetect::ShowNetworkEnvResult(const NetworkEnvResult& env) {
  saved_.network_env_result = env;
  std::vector<std::string> local;
  for (const IpWithInfo& ip : env.clientip.private_ips) local.push_back(ip.ip);
  std::vector<std::string> outside;
  // Public addresses carry what is known about them as a suffix; the local ones above are listed
  // bare.
  for (const IpWithInfo& ip : env.clientip.public_ips) outside.push_back(ip.ip + FormatIpInfoSuffix(ip.ipinfo));
  AddBasicInfoItem(basic_info_list_, GetLanguageText("STRING_TAB_NETWORK_DIAGNOSIS_LOCAL_IP"), Join(local));
  AddBasicInfoItem(basic_info_list_, GetLanguageText("STRING_TAB_NETWORK_DIAGNOSIS_LOCAL_DNS"),
                   Join(env.dns.dns_server));
  // Without a public address the check did not succeed: say so, with no tick.
  const bool public_known = !outside.empty();
  AddBasicInfoItem(basic_info_list_, GetLanguageText("STRING_TAB_NETWORK_DIAGNOSIS_PUBLIC_IP"),
                   public_known ? Join(outside) : GetLanguageText("STRING_TAB_NETWORK_DIAGNOSIS_PUBLIC_IP_UNKNOWN"));
  AddBasicInfoItem(basic_info_list_, GetLanguageText("STRING_TAB_NETWORK_DIAGNOSIS_HOSTS_FILE"), env.host);
  SetStatus(kEnv, ResultState(!public_known));
}

void NetworkEnvironmentDetect::ShowDomainDetectResults(const std::vector<DomainDetectInfo>& list) {
  saved_.domain_detect_results = list;
  AddUrlDetectRows(common_domain_detect_list_, list);
  bool warning = false;
  // A single domain with a warning is enough for the section; an empty list counts as no warning.
  for (const DomainDetectInfo& info : list) warning = warning || IsDomainWarning(info);
  SetStatus(kDomain, ResultState(warning));
}

void NetworkEnvironmentDetect::ShowSpeedTestResult(const SpeedTestResult& record) {
  // Stored before any of the returns below, so a saved file holds each record in order, the first
  // progress record included, and can be replayed.
  saved_.speed_test_result.push_back(record);
  if (split_line_) {
    split_line_->SetClass("splitline_hor_level1");
    split_line_->SetMargin(ui::UiMargin{0, 6, 0, 0}, true);
    split_line_->SetVisible(true);
  }
  if (!record.finished) {
    if (!download_speed_test_list_) return;
    // The header marks whether progress was already seen. The first unfinished record finds an
    // empty list and brings only the URL, the "--" summary and the header; its own figures get no
    // row. Rows start with the second record.
    if (download_speed_test_list_->GetCount() != 0) {
      auto* row = new SpeedTestItem();
      row->SetData(record);
      download_speed_test_list_->Add(row);
      return;
    }
    SetDownloadUrl(record.DownloadUrl);
    SetSummary(FormatLanguageTextArgs("STRING_TAB_NETWORK_DIAGNOSIS_DOWNLOAD_DETAIL_INFO",
                                      {std::string("--"), std::string("--"), std::string("--"), std::string("--")}));
    auto* header = new SpeedTestItem();
    header->SetHeader();
    download_speed_test_list_->Add(header);
    return;
  }
  // Status codes up to 204 pass, so 200 and 204 are fine while 206 or 404 gives a warning. A net
  // error decides even when the status looks good.
  if (record.net_error != 0 || record.http_status_code > 204) {
    // With both present, the net error is the code shown.
    int64_t code = record.net_error != 0 ? record.net_error : record.http_status_code;
    // A net error says why in words; a bare status has only its number.
    const std::string reason = record.net_error != 0
                                   ? GetLanguageText("IDS_NETWORK_NET_ERROR_" + std::to_string(record.net_error))
                                   : std::string();
    SetSummary(reason.empty()
                   ? FormatLanguageTextArgs("STRING_TAB_NETWORK_DIAGNOSIS_DOWNLOAD_DETAIL_WARNNING", {code})
                   : FormatLanguageTextArgs("STRING_TAB_NETWORK_DIAGNOSIS_DOWNLOAD_DETAIL_FAILED_REASON", {reason, code}));
    SetStatus(kSpeed, CardState::kWarning);
    return;
  }
  // Reached only by a finished record without an error. The summary takes its figures from this
  // final record, not from the progress rows.
  std::string average = FormatTextArgs("{:.2f}", {record.AveSpeed});
  std::string seconds = std::to_string(record_fields::ClampToRange<int64_t>(record.TimeDelta));
  SetSummary(FormatLanguageTextArgs(
      "STRING_TAB_NETWORK_DIAGNOSIS_DOWNLOAD_DETAIL_INFO",
      {average, seconds, std::to_string(record.Receive), record.Ip + FormatIpInfoSuffix(record.IpInfo)}));
  SetStatus(kSpeed, CardState::kNormal);
}

void NetworkEnvironmentDetect::RestoreUserData(const NetworkEnvUserData& data) {
  ShowNetworkEnvResult(data.network_env_result);
  ShowDomainDetectResults(data.domain_detect_results);
  // The order matters: the first unfinished record builds the header, the next ones the rows, the
  // final one the summary. Each call also appends to saved_, so data must be a separate copy and
  // never saved_ itself.
  for (const SpeedTestResult& record : data.speed_test_result) ShowSpeedTestResult(record);
}

void NetworkEnvironmentDetect::OnOpenedFile(const json& file) {
  NetworkEnvUserData data;
  // A file without this member leaves the data at its defaults, which are still shown: the basic
  // rows appear with the public address unknown and a warning.
  if (auto it = file.find(kUserDataKey); it != file.end()) data = NetworkEnvUserDataFromJson(*it);
  // A run still going would write into the restored view: it ends first.
  EndRun();
  RestoreUserData(data);
}

void NetworkEnvironmentDetect::HandleEvent(ui::EventArgs& msg) {
  // Page notifications are handled here and not passed on; every other event goes to the base
  // class.
  if (msg.Type != PageNotifyEvent) {
    ui::ScrollableBox::HandleEvent(msg);
    return;
  }
  if (msg.wParam == kPageNotifyRecoverState) {
    // Entering or leaving recover mode ends a run; the detector is told.
    EndRun();
    // An lParam of 0 means recover mode is left, and only then can the buttons be used; opened
    // records are not to be mixed with a new check.
    buttons_.SetEnabled(msg.lParam == 0);
  } else if (msg.wParam == kPageNotifyCollectUserData) {
    // Hands over what was last shown, whether it came from a run or from an opened file.
    AddUserDataItem(tools_kit_.get(), kUserDataKey, NetworkEnvUserDataToJson(saved_));
  }
}

}  // namespace curavel
