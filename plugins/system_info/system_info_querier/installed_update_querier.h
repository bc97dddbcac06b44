// "installed_update_querier": the whole history of the update agent, one
// record per entry, successful or not.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_INSTALLED_UPDATE_QUERIER_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_INSTALLED_UPDATE_QUERIER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_object.h"
#include "plugins/system_info/public/querier_records.h"

namespace zel::plugin::system_info_querier {

class InstalledUpdateQuerier : public zel::PluginObject {
 public:
  ~InstalledUpdateQuerier() override;
  bool Init() override;
  void Uninit() override;
};

// Name of an operation result code, empty for an unknown one.
std::string UpdateResultName(int32_t result_code);

// False, with an empty list and an ERROR line, when the session, searcher,
// count, query or collection count fails; entries and getters that fail only
// leave their parts out.
bool CollectInstalledUpdates(std::vector<InstalledUpdateInfo>* list);

}  // namespace zel::plugin::system_info_querier

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_INSTALLED_UPDATE_QUERIER_H_
