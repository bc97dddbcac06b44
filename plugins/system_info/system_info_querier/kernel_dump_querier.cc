#include "plugins/system_info/system_info_querier/kernel_dump_querier.h"

#include "plugins/system_info/system_info_querier/query_action.h"

namespace zel::plugin::system_info_querier {

KernelDumpInfoQuerier::~KernelDumpInfoQuerier() = default;

bool KernelDumpInfoQuerier::Init() {
  RegisterQueryAction<KernelDumpInfo>(this, &CollectKernelDumps);
  return true;
}

void KernelDumpInfoQuerier::Uninit() {}

bool CollectKernelDumps(std::vector<KernelDumpInfo>* list) {
  list->clear();
  return true;
}

}  // namespace zel::plugin::system_info_querier
