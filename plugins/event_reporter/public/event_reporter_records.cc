/*
 * Turns the reporter's records into JSON and back. One field table per record names its keys and
 * drives the writing, and the two payload readers use the same tables, so a key changed there
 * changes both directions. The device-id reader stands apart: it refuses a wrong type instead of
 * defaulting.
 */
#include "plugins/event_reporter/public/event_reporter_records.h"

#include "base/json_text.h"
#include "plugins/common/record_fields.h"

namespace zel::plugin::event_reporter {

using nlohmann::json;
using record_fields::Field;

namespace {

const auto kInitFields = std::make_tuple(Field{"log_db_dir", &ReporterInitParam::log_db_dir},
                                         Field{"curavel_version", &ReporterInitParam::curavel_version},
                                         Field{"app_channel", &ReporterInitParam::app_channel});
const auto kEventFields =
    std::make_tuple(Field{"event", &ReportEventParam::event}, Field{"param", &ReportEventParam::param});
const auto kInfoFields = std::make_tuple(Field{"did", &ReporterInfo::did});

// Text that is not JSON is none; any other reads member by member.
template <typename R, typename Fields>
std::optional<R> ReadText(std::string_view text, const Fields& fields) {
  json parsed = base::ParseJsonText(text);
  if (parsed.is_discarded()) return std::nullopt;
  R record;
  // A member of the wrong type keeps its default, so "[1]" gives a record of empty strings.
  record_fields::ReadFresh(parsed, &record, fields, record_fields::kDefaulting);
  return record;
}

}  // namespace

void to_json(json& j, const ReporterInitParam& v) { record_fields::Write(j, v, kInitFields); }
void to_json(json& j, const ReportEventParam& v) { record_fields::Write(j, v, kEventFields); }
void to_json(json& j, const ReporterInfo& v) { record_fields::Write(j, v, kInfoFields); }

std::optional<ReporterInitParam> ReporterInitParamFromJson(std::string_view text) {
  return ReadText<ReporterInitParam>(text, kInitFields);
}

std::optional<ReportEventParam> ReportEventParamFromJson(std::string_view text) {
  return ReadText<ReportEventParam>(text, kEventFields);
}

std::optional<ReporterInfo> ReporterInfoFromJson(std::string_view text) {
  json parsed = base::ParseJsonText(text);
  // Also turns away text that failed to parse, before find is used.
  if (!parsed.is_object()) return std::nullopt;
  auto it = parsed.find("did");
  // Unsigned is tested first because 18446744073709551615 read as int64_t would become -1 and be
  // refused.
  if (it == parsed.end() || !(it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0)))
    return std::nullopt;
  return ReporterInfo{it->get<uint64_t>()};
}

}  // namespace zel::plugin::event_reporter
