// "recently_crash_querier": the error reports ("Report.wer") of crashed
// programs kept under the program-data folder.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_RECENTLY_CRASH_QUERIER_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_RECENTLY_CRASH_QUERIER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin_object.h"
#include "plugins/system_info/public/querier_records.h"

namespace zel::plugin::system_info_querier {

class RecentlyCrashQuerier : public zel::PluginObject {
 public:
  ~RecentlyCrashQuerier() override;
  bool Init() override;
  void Uninit() override;
};

using WerEntries = std::vector<std::pair<std::string, std::string>>;

// The key=value lines of a report file's bytes (UTF-16LE after FF FE); empty
// when the file has none.
WerEntries ParseWerReport(std::string_view bytes);

// "EventTime": a whole decimal 64-bit FILETIME as ms since 1970, else 0.
int64_t ParseWerEventTime(std::string_view value);

// The report folder as a Windows path, expanded once per process; empty when
// the expansion yields nothing.
const std::string& WerReportFolder();

// Every "Report.wer" below the Windows folder, in walk order; always true.
bool CollectRecentlyCrashesUnder(const std::string& windows_folder, std::vector<RecentlyCrashInfo>* list);
bool CollectRecentlyCrashes(std::vector<RecentlyCrashInfo>* list);

}  // namespace zel::plugin::system_info_querier

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_RECENTLY_CRASH_QUERIER_H_
