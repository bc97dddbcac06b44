// Whether the system changes how one program starts: a debugger or global
// flags under Image File Execution Options, compatibility layers for its path.
// Only reads the registry.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_SYSTEM_ENVIRONMENT_CHECK_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_SYSTEM_ENVIRONMENT_CHECK_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugins/system_info/public/records.h"
#include "win/registry.h"

namespace zel::plugin::system_info {

// Keys of SysEnvConfig.
inline constexpr int32_t kSysEnvDebugger = 0;
inline constexpr int32_t kSysEnvGlobalFlag = 1;
inline constexpr int32_t kSysEnvCompatLayers = 2;
// FLG_MONITOR_SILENT_PROCESS_EXIT: set by the tool's own exit monitoring.
inline constexpr uint32_t kSilentProcessExitFlag = 0x200;

using CompatLayerMap = std::map<std::string, std::string>;

bool CheckSystemEnvironment(const std::string& path, std::vector<sysinfo::SysEnvConfig>* out);
std::vector<sysinfo::SysEnvConfig> CheckIfeo(const std::string& file_name);
bool ReadIfeoValues(win::HKEY root, const std::string& key_path, win::REGSAM access, std::string* debugger,
                    uint32_t* global_flags);
std::vector<sysinfo::SysEnvConfig> CheckCompatLayers(const std::string& directory, const std::string& file_name);
CompatLayerMap CollectCompatLayers(win::HKEY root, win::REGSAM view);
void MergeCompatLayers(CompatLayerMap* target, const CompatLayerMap& source);
void CleanCompatLayerFlags(CompatLayerMap* layers);
// One directory is the other or contains it (whole components, without case).
bool IsSameOrAncestorDir(const std::string& a, const std::string& b);

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_SYSTEM_ENVIRONMENT_CHECK_H_
