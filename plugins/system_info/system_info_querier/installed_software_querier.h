// "installed_software_querier": every sub-key of the Uninstall keys of both
// hives and both registry views, one record per distinct sub-key name.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_INSTALLED_SOFTWARE_QUERIER_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_INSTALLED_SOFTWARE_QUERIER_H_

#include <vector>

#include "plugin_object.h"
#include "plugins/system_info/public/querier_records.h"

namespace zel::plugin::system_info_querier {

class InstalledSoftwareQuerier : public zel::PluginObject {
 public:
  ~InstalledSoftwareQuerier() override;
  bool Init() override;
  void Uninit() override;
};

// Sources in order, the first with a name wins; nothing is filtered or
// sorted. Always true.
bool CollectInstalledSoftware(std::vector<InstalledSoftwareInfo>* list);

}  // namespace zel::plugin::system_info_querier

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_INSTALLED_SOFTWARE_QUERIER_H_
