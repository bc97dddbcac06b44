// One prefetch file as the recently-run list reports it; times are
// milliseconds since 1970-01-01 UTC.
#ifndef PLUGINS_SYSTEM_INFO_PUBLIC_RECENTLY_RUN_INFO_H_
#define PLUGINS_SYSTEM_INFO_PUBLIC_RECENTLY_RUN_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/common/record_options.h"

namespace zel::plugin::system_info_querier {

struct RecentlyRunInfo {
  std::string file_name;
  std::string file_path;
  std::string process_name;
  std::string process_path;          // empty when no file string names the program
  std::vector<std::string> dir_ref;  // directories of all volumes, drive letters in place of devices
  std::vector<std::string> file_ref;
  uint32_t run_counter = 0;
  std::vector<int64_t> last_run_time;  // non-zero slots, in stored order

  bool operator==(const RecentlyRunInfo&) const = default;
};

void to_json(nlohmann::json& j, const RecentlyRunInfo& v);
nlohmann::json ToJson(const RecentlyRunInfo& v);
// A missing or mistyped key leaves its member at the default; array items of
// the wrong type are passed over.
bool ReadFields(const nlohmann::json& j, RecentlyRunInfo* out, const record_fields::Options& options);
RecentlyRunInfo RecentlyRunInfoFromJson(const nlohmann::json& j);
// Text that is not a JSON array gives an empty list; non-object items are passed over.
std::vector<RecentlyRunInfo> RecentlyRunListFromJson(const nlohmann::json& j);

}  // namespace zel::plugin::system_info_querier

#endif  // PLUGINS_SYSTEM_INFO_PUBLIC_RECENTLY_RUN_INFO_H_
