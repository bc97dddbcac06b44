#include "plugins/system_info/system_info_querier/installed_update_querier.h"

#include "plugins/system_info/system_info_querier/query_action.h"

namespace zel::plugin::system_info_querier {

InstalledUpdateQuerier::~InstalledUpdateQuerier() = default;

bool InstalledUpdateQuerier::Init() {
  RegisterQueryAction<InstalledUpdateInfo>(this, &CollectInstalledUpdates);
  return true;
}

void InstalledUpdateQuerier::Uninit() {}

bool CollectInstalledUpdates(std::vector<InstalledUpdateInfo>* list) {
  list->clear();
  return true;
}

}  // namespace zel::plugin::system_info_querier
