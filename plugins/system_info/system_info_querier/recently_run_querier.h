// "recently_run_querier": the programs the system started, from its prefetch
// files ("*.pf" in the Windows "Prefetch" folder).
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_RECENTLY_RUN_QUERIER_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_RECENTLY_RUN_QUERIER_H_

#include <string>
#include <vector>

#include "src/engine/plugin_object.h"
#include "plugins/system_info/public/recently_run_info.h"
#include "plugins/system_info/system_info_querier/prefetch_reader.h"

namespace zel::plugin::system_info_querier {

class RecentlyRunQuerier : public zel::PluginObject {
 public:
  ~RecentlyRunQuerier() override;
  bool Init() override;
  void Uninit() override;
};

// The Windows directory joined with "Prefetch", found once per process.
const std::string& PrefetchFolder();

// One record per accepted "*.pf" file of the Windows folder (not recursive),
// in name order without regard to case; always true.
bool CollectRecentlyRunUnder(const std::string& windows_folder, const DriveMap& drives,
                             std::vector<RecentlyRunInfo>* list);
// The same over the present drives and the prefetch folder.
bool CollectRecentlyRun(std::vector<RecentlyRunInfo>* list);

}  // namespace zel::plugin::system_info_querier

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_RECENTLY_RUN_QUERIER_H_
