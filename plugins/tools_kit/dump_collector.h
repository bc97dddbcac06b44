// Dumps of chosen running processes into a new folder, and the module lists
// of a product's crash dumps.
#ifndef PLUGINS_TOOLS_KIT_DUMP_COLLECTOR_H_
#define PLUGINS_TOOLS_KIT_DUMP_COLLECTOR_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "plugins/tools_kit/public/tools_kit_records.h"
#include "win/minidump.h"

namespace zel::plugin::tools_kit {

// Dump type masks.
inline constexpr uint32_t kMiniDumpMaskWow64 = 0x1B05;
inline constexpr uint32_t kMiniDumpMask = 0x1905;
inline constexpr uint32_t kFullDumpMask = 0x61826;
inline constexpr uint32_t kAvxXStateContext = 0x200000;

class DumpCollector {
 public:
  void SetDumpParam(const CollectDumpParam& param);
  CollectDumpResult CollectDumps();
  // "<base>/Dump<time stamp>", created; empty when it cannot be.
  std::string BuildDumpDirectory() const;

  const std::string& dump_dir() const { return dump_dir_; }
  const CollectDumpParam& param() const { return param_; }

 private:
  std::string dump_dir_;
  CollectDumpParam param_;
};

// The user's Downloads folder, or empty.
std::string GetDownloadsFolder();
// Local time as 2024-05-01T13-45-10.
std::string LocalTimeStamp();
// 2 for a 32-bit program, 1 for a 64-bit one, 0 when it cannot be told.
int GetProcessBitness(const win::ProcessHandle& process);
// Whether the system counts as Windows 10 or later (its version's major).
bool IsWindows10OrGreater();
// The mask for a request.
uint32_t DumpTypeMask(DumpType type, int bitness, bool windows10);
// "<annotation>-<pid>.dmp", or "dump-<pid>.dmp"; an annotation's separators,
// "..", reserved and control characters become "_".
std::string DumpFileName(const std::string& annotation, uint32_t pid);
// A failed dump leaves no file; *error tells why.
bool WriteProcessDump(const std::string& folder, const win::ProcessHandle& process, uint32_t pid, DumpType type,
                      const std::string& annotation, win::DWORD* error = nullptr);

// The ".dmp" files below a folder (any case of the extension), sorted.
std::vector<std::string> ListDumpFiles(const std::string& folder);
// The module paths of a dump that exist on this machine; *matched when one
// module's file name is exe_name (without regard to case; "x.exe" also
// matches "x"). Read by offset; a damaged entry ends the list.
std::set<std::string> ReadDumpModules(const std::string& path, const std::string& exe_name, bool* matched);
// The union of the modules of the matching dumps below the folder.
std::set<std::string> AnalyzeDumpModules(const AnalyzeDumpModulesParam& param);

}  // namespace zel::plugin::tools_kit

#endif  // PLUGINS_TOOLS_KIT_DUMP_COLLECTOR_H_
