/*
 * Converts the recently-run record to and from JSON through one table of keys and members, which
 * the writing functions and ReadFields hand to record_fields. The FromJson functions name no table
 * and fix the kSkippingItems options, while ReadFields leaves the options to its caller.
 */
#include "plugins/system_info/public/recently_run_info.h"

#include "plugins/common/record_fields.h"

namespace zel::plugin::system_info_querier {

using nlohmann::json;
using record_fields::Field;

namespace {

// Renaming a key here changes both directions at once, so text saved under the old key would no
// longer fill the member.
const auto kRunFields = std::make_tuple(
    Field{"file_name", &RecentlyRunInfo::file_name}, Field{"file_path", &RecentlyRunInfo::file_path},
    Field{"process_name", &RecentlyRunInfo::process_name}, Field{"process_path", &RecentlyRunInfo::process_path},
    Field{"dir_ref", &RecentlyRunInfo::dir_ref}, Field{"file_ref", &RecentlyRunInfo::file_ref},
    Field{"run_counter", &RecentlyRunInfo::run_counter}, Field{"last_run_time", &RecentlyRunInfo::last_run_time});

}  // namespace

void to_json(json& j, const RecentlyRunInfo& v) { record_fields::Write(j, v, kRunFields); }
json ToJson(const RecentlyRunInfo& v) { return record_fields::Written(v, kRunFields); }

bool ReadFields(const json& j, RecentlyRunInfo* out, const record_fields::Options& options) {
  return record_fields::Read(j, out, kRunFields, options);
}
RecentlyRunInfo RecentlyRunInfoFromJson(const json& j) {
  return record_fields::FromJson<RecentlyRunInfo>(j, record_fields::kSkippingItems);
}
std::vector<RecentlyRunInfo> RecentlyRunListFromJson(const json& j) {
  std::vector<RecentlyRunInfo> list;
  // The result of ReadValue is not looked at: when j is not an array, the list simply stays empty.
  record_fields::ReadValue(j, &list, record_fields::kSkippingItems);
  return list;
}

}  // namespace zel::plugin::system_info_querier
