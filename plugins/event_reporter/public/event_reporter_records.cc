#include "plugins/event_reporter/public/event_reporter_records.h"

#include "base/json_text.h"

namespace zel::plugin::event_reporter {

using nlohmann::json;

void to_json(json& j, const ReporterInitParam& v) {
  j = json{{"log_db_dir", v.log_db_dir}, {"curavel_version", v.curavel_version}, {"app_channel", v.app_channel}};
}
void to_json(json& j, const ReportEventParam& v) { j = json{{"event", v.event}, {"param", v.param}}; }
void to_json(json& j, const ReporterInfo& v) { j = json{{"did", v.did}}; }

std::optional<ReporterInitParam> ReporterInitParamFromJson(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  if (parsed.is_discarded()) return std::nullopt;
  return ReporterInitParam{base::JsonString(parsed, "log_db_dir"), base::JsonString(parsed, "curavel_version"),
                           base::JsonString(parsed, "app_channel")};
}

std::optional<ReportEventParam> ReportEventParamFromJson(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  if (parsed.is_discarded()) return std::nullopt;
  return ReportEventParam{base::JsonString(parsed, "event"), base::JsonString(parsed, "param")};
}

std::optional<ReporterInfo> ReporterInfoFromJson(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  if (!parsed.is_object()) return std::nullopt;
  auto it = parsed.find("did");
  if (it == parsed.end() || !(it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0)))
    return std::nullopt;
  return ReporterInfo{it->get<uint64_t>()};
}

}  // namespace zel::plugin::event_reporter
