// The payloads of the event reporter's actions and its device-id answer.
// Payload members of another JSON type read as missing (empty).
#ifndef PLUGINS_EVENT_REPORTER_PUBLIC_EVENT_REPORTER_RECORDS_H_
#define PLUGINS_EVENT_REPORTER_PUBLIC_EVENT_REPORTER_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zel::plugin::event_reporter {

// "init_report_param"
struct ReporterInitParam {
  std::string log_db_dir;
  std::string curavel_version;
  std::string app_channel;
  bool operator==(const ReporterInitParam&) const = default;
};

// "report_event"; `param` is the event's parameters as JSON text.
struct ReportEventParam {
  std::string event;
  std::string param;
  bool operator==(const ReportEventParam&) const = default;
};

// The answer of "init_report_param" and "get_reporter_info".
struct ReporterInfo {
  uint64_t did = 0;
  bool operator==(const ReporterInfo&) const = default;
};

void to_json(nlohmann::json& j, const ReporterInitParam& v);
void to_json(nlohmann::json& j, const ReportEventParam& v);
void to_json(nlohmann::json& j, const ReporterInfo& v);

// nullopt only for text that is not JSON; anything else reads member by member.
std::optional<ReporterInitParam> ReporterInitParamFromJson(std::string_view text);
std::optional<ReportEventParam> ReportEventParamFromJson(std::string_view text);
// nullopt unless the text is an object whose "did" is a non-negative integer.
std::optional<ReporterInfo> ReporterInfoFromJson(std::string_view text);

}  // namespace zel::plugin::event_reporter

#endif  // PLUGINS_EVENT_REPORTER_PUBLIC_EVENT_REPORTER_RECORDS_H_
