// "kernel_dump_querier": the small kernel dumps written after a blue screen,
// with the bug check, the loaded drivers and the first driver met on the
// crashing thread's stack.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_KERNEL_DUMP_QUERIER_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_KERNEL_DUMP_QUERIER_H_

#include <cstdint>
#include <string>
#include <string_view>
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

// The symbolic name of a bug-check code, empty when the table has none.
std::string BugCheckName(uint32_t code);
// The codes the table names, ascending.
std::vector<uint32_t> NamedBugCheckCodes();

// Fills the header, driver and stack members of `info` from a 64-bit kernel
// dump with a triage block; false (the file is left out) when a size or
// signature check fails. Work is bounded by the file's size.
bool ParseKernelDump(std::string_view data, KernelDumpInfo* info);

// The dump folder as a Windows path: the crash-control "MinidumpDir", else
// the Windows directory's "MiniDump"; read at every call.
std::string KernelDumpFolder();

// Every "*.dmp" of the folder that parses; always true.
bool CollectKernelDumps(std::vector<KernelDumpInfo>* list);

}  // namespace zel::plugin::system_info_querier

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_KERNEL_DUMP_QUERIER_H_
