#include "plugins/system_info/system_info_querier/installed_software_querier.h"

#include "plugins/system_info/system_info_querier/query_action.h"

namespace zel::plugin::system_info_querier {

InstalledSoftwareQuerier::~InstalledSoftwareQuerier() = default;

bool InstalledSoftwareQuerier::Init() {
  RegisterQueryAction<InstalledSoftwareInfo>(this, &CollectInstalledSoftware);
  return true;
}

void InstalledSoftwareQuerier::Uninit() {}

bool CollectInstalledSoftware(std::vector<InstalledSoftwareInfo>* list) {
  list->clear();
  return true;
}

}  // namespace zel::plugin::system_info_querier
