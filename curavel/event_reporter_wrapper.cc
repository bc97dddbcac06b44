/*
 * Turns UI actions into named events with JSON parameters and sends them through one reporter
 * object. The first events each ask for that object; when it arrives, an init call goes out, then
 * the waiting event, and the object is kept for direct use later. The page and popup last recorded
 * decide the name of click events and which repeats are refused. The init reply supplies the
 * device id, held in an atomic outside the class so that other threads can read it. A true result
 * means the event was passed on, not that it was delivered.
 */
#include "curavel/event_reporter_wrapper.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "base/command_line.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "curavel/app_constants.h"
#include "curavel/data_helper.h"
#include "plugins/event_reporter/public/event_reporter_records.h"

namespace curavel {

using nlohmann::json;

namespace {

// 0 means no id so far. A reply without an id stores 0 as well, which leaves the way open for a
// later reply.
std::atomic<uint64_t> g_device_id{0};

// The parameters are already JSON text and go in as a string, not as a nested object, so a
// receiver has to parse twice: first the envelope, then its "param" member.
std::string EventReportJson(const std::string& event, const std::string& param) {
  return base::WriteJsonText(json(zel::plugin::event_reporter::ReportEventParam{event, param}));
}

// A float widened to double; NaN is written as null.
json FloatValue(float value) {
  if (std::isnan(value)) return nullptr;
  // Widening keeps the exact float value, so 0.5f stays 0.5 but 0.1f shows up as about
  // 0.1000000015.
  return static_cast<double>(value);
}

}  // namespace

uint64_t EventReporterDeviceId() { return g_device_id.load(); }

EventReporterWrapper* EventReporterWrapper::GetInstance() {
  // Built on the first call and kept until the process exits, so callers never own or delete it.
  static EventReporterWrapper instance;
  return &instance;
}

// The weak pointer factory sits behind a pointer so that ResetForTesting can swap in a new one,
// which cuts off replies still on their way.
EventReporterWrapper::EventReporterWrapper()
    : GlobalObjectClient("global.event_reporter"),
      weak_factory_(std::make_unique<base::WeakPtrFactory<EventReporterWrapper>>(this)) {}

EventReporterWrapper::~EventReporterWrapper() = default;

void EventReporterWrapper::ResetForTesting() {
  CancelRequests();
  // Destroying the old factory makes the weak pointers held by open init calls null. Without this,
  // a late reply from one test could set the device id in the next.
  weak_factory_ = std::make_unique<base::WeakPtrFactory<EventReporterWrapper>>(this);
  reporter_.reset();
  current_page_.clear();
  current_popup_.clear();
  g_device_id.store(0);
}

bool EventReporterWrapper::ReportEvent(const std::string& event, const std::string& param) {
  if (reporter_) {
    // The empty callback means nobody learns how the report went; true is returned either way.
    reporter_->Invoke("report_event", EventReportJson(event, param), {});
    return true;
  }
  return Init(event, param);
}

bool EventReporterWrapper::Init(const std::string& event, const std::string& param) {
  // The lambda copies both strings because the object may arrive after the caller's strings are
  // gone. Each event sent before then makes its own request and travels in its own lambda, so no
  // separate queue is needed.
  RequestObject([this, event, param](std::shared_ptr<zel::Object> object) {
    OnReporterObject(std::move(object), event, param);
  });
  return true;
}

void EventReporterWrapper::OnReporterObject(std::shared_ptr<zel::Object> object,
                                            const std::string& event, const std::string& param) {
  // Without an object the event is dropped. reporter_ stays empty, so the next event asks again.
  if (!object) return;
  base::FilePath event_dir;
  base::PathService::Get(DIR_APP_EVENT, &event_dir);
  std::string channel;
  // This is the switch value as given, not the filtered brand used for folders. With --brand=a/b
  // the channel is "a/b" while the folder name is "standalone".
  if (base::CommandLine::InitializedForCurrentProcess())
    channel = base::CommandLine::ForCurrentProcess()->GetSwitchValueNative(curavel::kSwitchBrand);
  // Covers a missing switch, an empty one and a process whose command line was not set up.
  if (channel.empty()) channel = "zel_curavel";
  std::string init = base::WriteJsonText(
      json(zel::plugin::event_reporter::ReporterInitParam{event_dir.value(), curavel::kVersion, channel}));
  // The reply can come after a reset, so it must reach the wrapper through a weak pointer; if that
  // is null, the reply is only logged.
  base::WeakPtr<EventReporterWrapper> weak = weak_factory_->GetWeakPtr();
  object->Invoke("init_report_param", init, [weak](bool ok, std::string reply) {
    if (EventReporterWrapper* self = weak.get()) {
      self->OnInitReply(ok, reply);
    } else {
      LOG(INFO) << reply;
    }
  });
  // Sent after the init call but without waiting for its reply. The object is stored last because
  // the move empties the local pointer that both calls use. If two requests were open, the second
  // arrival runs init again and replaces the stored pointer.
  object->Invoke("report_event", EventReportJson(event, param), {});
  reporter_ = std::move(object);
}

void EventReporterWrapper::OnInitReply(bool success, const std::string& reply) {
  // A second init may be refused, as when two early events each brought their own. That must leave
  // an id already stored untouched.
  if (!success) {
    LOG(INFO) << reply;
    return;
  }
  // The first id other than 0 wins; later replies are ignored without a log line or a callback.
  if (g_device_id.load() != 0) return;
  json parsed = base::ParseJsonText(reply);
  // Text that is no JSON object is logged and changes nothing, unlike an object without an id,
  // which goes on and counts as 0.
  if (!parsed.is_object()) {
    LOG(INFO) << reply;
    return;
  }
  std::optional<zel::plugin::event_reporter::ReporterInfo> info =
      zel::plugin::event_reporter::ReporterInfoFromJson(reply);
  uint64_t did = info ? info->did : 0;
  g_device_id.store(did);
  LOG(INFO) << "get device id " << did;
  // Runs for each value stored, 0 included. Replies {} and then {"did":9} call it twice, with 0
  // and with 9.
  if (device_id_callback_) device_id_callback_(did);
}

std::string EventReporterWrapper::ClickOwner() const {
  // An open popup covers the page, so its name wins. With page "home" and popup "dlg" a click is
  // sent as "dlg_click", and as "home_click" again once "dlg" is gone.
  return current_popup_.empty() ? current_page_ : current_popup_;
}

bool EventReporterWrapper::ReportOwnerClick(const std::string& params_json) {
  return ReportEvent(ClickOwner() + "_click", params_json);
}

bool EventReporterWrapper::ReportStartup() { return ReportEvent("zel_curavel_startup", "{}"); }

bool EventReporterWrapper::ReportPageView(const std::string& page) {
  // Only a change of page counts as a view. The page is noted before the event is sent, so a
  // repeat is refused even if that event gets lost.
  if (page == current_page_) return false;
  current_page_ = page;
  return ReportEvent(page + "_view", "{}");
}

bool EventReporterWrapper::ReportPopupView(const std::string& popup) {
  // One popup is tracked at a time. Another opened over it is not recorded, and so its later
  // closing is not reported either.
  if (!current_popup_.empty()) return false;
  current_popup_ = popup;
  return ReportEvent(popup + "_view", "{}");
}

bool EventReporterWrapper::ReportPopupDestroy(const std::string& popup) {
  // The empty check matters for an empty name, which would otherwise match the state without a
  // popup.
  if (current_popup_.empty() || popup != current_popup_) return false;
  current_popup_.clear();
  // Tests compare this whole event name, suffix included, so its spelling is part of the format.
  return ReportEvent(popup + "_destory", "{}");
}

bool EventReporterWrapper::ReportNavigateClick(const std::string& click,
                                               const std::string& target) {
  if (target == current_page_) return false;
  // An empty target means the click leads nowhere. It has to skip this comparison, since
  // current_popup_ is empty too when no popup is open.
  if (!target.empty() && target == current_popup_) return false;
  // The target gets the same suffix as view events, so "tools" becomes "tools_view", the name
  // ReportPageView("tools") sends.
  return ReportOwnerClick(base::WriteJsonText(
      json{{"click", click}, {"target", target.empty() ? std::string() : target + "_view"}}));
}

bool EventReporterWrapper::ReportClick(const std::string& click, uint64_t action_id) {
  // A braced list of pairs that each start with a string becomes a JSON object. The library sorts
  // its keys, so the order written here doesn't affect the text.
  return ReportOwnerClick(
      base::WriteJsonText(json{{"action_id", action_id}, {"click", click}, {"target", ""}}));
}

bool EventReporterWrapper::ReportClickWithRestart(const std::string& click, uint64_t action_id,
                                                  bool restart) {
  return ReportOwnerClick(base::WriteJsonText(
      json{{"action_id", action_id}, {"click", click}, {"restart", restart}, {"target", ""}}));
}

bool EventReporterWrapper::ReportClickWithDuration(const std::string& click, uint64_t action_id,
                                                   uint64_t time_ms) {
  return ReportOwnerClick(base::WriteJsonText(
      json{{"action_id", action_id}, {"click", click}, {"target", ""}, {"time_ms", time_ms}}));
}

bool EventReporterWrapper::ReportSwitchBrandClick(const std::string& brand) {
  return ReportOwnerClick(
      base::WriteJsonText(json{{"brand", brand}, {"click", "switch_brand"}, {"target", ""}}));
}

bool EventReporterWrapper::ReportBlockModuleClick(uint64_t module_count, bool block_all) {
  return ReportOwnerClick(base::WriteJsonText(json{{"block_all", block_all},
                                             {"click", "block_module"},
                                             {"module_count", module_count},
                                             {"target", ""}}));
}

bool EventReporterWrapper::ReportEndTraceClick(uint64_t action_id, uint64_t time_ms) {
  return ReportOwnerClick(base::WriteJsonText(json{
      {"action_id", action_id}, {"click", "end_trace"}, {"target", ""}, {"time_ms", time_ms}}));
}

bool EventReporterWrapper::ReportStartDumpClick(uint64_t action_id, const std::string& brand,
                                                uint64_t dump_count, bool mini) {
  // The dump kind goes out as a word, "mini" or "full", not as a boolean.
  return ReportOwnerClick(base::WriteJsonText(json{{"action_id", action_id},
                                             {"brand", brand},
                                             {"click", "start_dump"},
                                             {"dump_count", dump_count},
                                             {"target", ""},
                                             {"type", mini ? "mini" : "full"}}));
}

bool EventReporterWrapper::ReportStartPackageClick(uint64_t action_id, const std::string& brand) {
  return ReportOwnerClick(base::WriteJsonText(
      json{{"action_id", action_id}, {"brand", brand}, {"click", "start_package"}, {"target", ""}}));
}

bool EventReporterWrapper::ReportStartDetectClick(uint64_t action_id, const std::string& type,
                                                  const std::string& protocol,
                                                  const std::string& ip_domain, uint32_t port,
                                                  uint32_t ttl) {
  // Shares its click name with the custom domain variant below. A reader tells them apart by the
  // keys: "ip_domain" and its companions here, "custom_domain" there.
  return ReportOwnerClick(base::WriteJsonText(json{{"action_id", action_id},
                                             {"click", "start_detect"},
                                             {"ip_domain", ip_domain},
                                             {"port", port},
                                             {"protocol", protocol},
                                             {"target", ""},
                                             {"ttl", ttl},
                                             {"type", type}}));
}

bool EventReporterWrapper::ReportStartCustomDomainDetectClick(uint64_t action_id,
                                                              const std::string& custom_domain) {
  return ReportOwnerClick(base::WriteJsonText(json{{"action_id", action_id},
                                             {"click", "start_detect"},
                                             {"custom_domain", custom_domain},
                                             {"target", ""}}));
}

// End events carry a fixed name without the page or popup, because the work may finish after the
// user has moved on. The count is signed, and a negative value such as -1 is passed through
// unchanged.
bool EventReporterWrapper::ReportBlockModuleFlushEnd(uint64_t action_id, int32_t module_count,
                                                     uint64_t time_ms) {
  return ReportEvent("block_module_flush_end",
                     base::WriteJsonText(json{{"action_id", action_id},
                                        {"module_count", module_count},
                                        {"time_ms", time_ms}}));
}

namespace {
// Shared body of the end events that carry nothing but the action and its duration, so their keys
// can't drift apart.
std::string ActionAndTime(uint64_t action_id, uint64_t time_ms) {
  return base::WriteJsonText(json{{"action_id", action_id}, {"time_ms", time_ms}});
}
}  // namespace

bool EventReporterWrapper::ReportCreateDumpEnd(uint64_t action_id, uint64_t time_ms) {
  return ReportEvent("create_dump_end", ActionAndTime(action_id, time_ms));
}

bool EventReporterWrapper::ReportExceptionDiagnosisEnd(const ExceptionDiagnosisSummary& s,
                                                       uint64_t action_id, uint64_t time_ms) {
  float disk_sum = 0;
  for (float usage : s.disk_usages) disk_sum += usage;
  // With no disks the mean is NaN, which becomes null in the event. That avoids dividing by zero
  // and keeps "not measured" apart from a real 0.
  float disk_usage = s.disk_usages.empty() ? std::numeric_limits<float>::quiet_NaN()
                                           : disk_sum / static_cast<float>(s.disk_usages.size());
  float gpu_sum = 0;
  for (const auto& gpu : s.gpu_usages) {
    // Each GPU counts with the highest of its four values, and those peaks are averaged: peaks
    // 0.75 and 0.25 give 0.5. A NaN in a later slot loses the comparison and is skipped, but one
    // in the first slot stays and turns the whole mean into null.
    float top = gpu[0];
    for (float v : gpu) top = v > top ? v : top;
    gpu_sum += top;
  }
  float gpu_usage = s.gpu_usages.empty() ? std::numeric_limits<float>::quiet_NaN()
                                         : gpu_sum / static_cast<float>(s.gpu_usages.size());
  // The double braces around a single "warnings" pair are needed: with one pair of braces the
  // library would build a two-element array instead of an object. Memory sizes are shifted from
  // bytes to whole mebibytes, rounding down, so 3 MiB plus 5 bytes gives 3. The total is sent as
  // the summary holds it, not added up here.
  json params = {
      {"action_id", action_id},
      {"block_module", {{"warnings", s.block_module_warnings}}},
      {"firewall", {{"warnings", s.firewall_warnings}}},
      {"net", {{"warnings", s.net_warnings}}},
      {"secure_software", {{"warnings", s.secure_software_warnings}}},
      {"system_usage",
       {{"cpu_usage", FloatValue(s.cpu_usage)},
        {"disk_usage", FloatValue(disk_usage)},
        {"gpu_usage", FloatValue(gpu_usage)},
        {"memory_usage",
         {{"page_file_available_mb", s.page_file_available >> 20},
          {"page_file_total_mb", s.page_file_total >> 20},
          {"physical_memory_available_mb", s.physical_memory_available >> 20},
          {"physical_memory_total_mb", s.physical_memory_total >> 20}}},
        {"warnings", s.system_usage_warnings}}},
      {"time_ms", time_ms},
      {"total_warnings", s.total_warnings},
      {"vdi", {{"warnings", s.vdi_warnings}}},
  };
  return ReportEvent("exception_diagnosis_end", base::WriteJsonText(params));
}

bool EventReporterWrapper::ReportNetworkDiagnosisBasicEnd(uint64_t action_id, uint64_t time_ms) {
  return ReportEvent("network_diagnosis_basic_end", ActionAndTime(action_id, time_ms));
}

bool EventReporterWrapper::ReportNetworkDiagnosisConnectivityEnd(uint64_t action_id,
                                                                 uint64_t time_ms) {
  return ReportEvent("network_diagnosis_connectivity_end", ActionAndTime(action_id, time_ms));
}

bool EventReporterWrapper::ReportNetworkDiagnosisCustomDomainEnd(uint64_t action_id,
                                                                 uint64_t time_ms) {
  return ReportEvent("network_diagnosis_custom_domain_end", ActionAndTime(action_id, time_ms));
}

bool EventReporterWrapper::ReportLogsPackageEnd(uint64_t action_id, uint64_t time_ms) {
  return ReportEvent("logs_package_end", ActionAndTime(action_id, time_ms));
}

bool EventReporterWrapper::ReportDataCacheInfo(uint64_t before_count, uint64_t before_size,
                                               uint64_t after_count, uint64_t after_size) {
  // Counts are numbers of files and sizes are bytes, unscaled, unlike the memory figures of the
  // diagnosis event.
  return ReportEvent("data_cache_info", base::WriteJsonText(json{{"after_files_counts", after_count},
                                                           {"after_files_size_bytes", after_size},
                                                           {"before_files_counts", before_count},
                                                           {"before_files_size_bytes", before_size}}));
}

}  // namespace curavel
