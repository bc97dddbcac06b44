// "installed_software_querier".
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

bool CollectInstalledSoftware(std::vector<InstalledSoftwareInfo>* list);

}  // namespace zel::plugin::system_info_querier

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_INSTALLED_SOFTWARE_QUERIER_H_
