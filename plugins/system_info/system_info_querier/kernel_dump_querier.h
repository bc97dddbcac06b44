// "kernel_dump_querier".
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_KERNEL_DUMP_QUERIER_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_KERNEL_DUMP_QUERIER_H_

#include <vector>

#include "plugin_object.h"
#include "plugins/system_info/public/querier_records.h"

namespace zel::plugin::system_info_querier {

class KernelDumpInfoQuerier : public zel::PluginObject {
 public:
  ~KernelDumpInfoQuerier() override;
  bool Init() override;
  void Uninit() override;
};

bool CollectKernelDumps(std::vector<KernelDumpInfo>* list);

}  // namespace zel::plugin::system_info_querier

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_KERNEL_DUMP_QUERIER_H_
