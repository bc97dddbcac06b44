// Operating system, processor and memory facts.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_MACHINE_FACTS_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_MACHINE_FACTS_H_

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "plugins/system_info/public/records.h"
#include "plugins/system_info/public/system_basic_info.h"
#include "plugins/system_info/system_info/machine_sources.h"

namespace zel::plugin::system_info {


// Operating system.
std::string GetOsName(const MachineSources& sources);
// "major.minor.patch" of a kernel release such as 6.1.0-18-amd64; empty
// when it does not start with a number.
std::string OsVersionFromRelease(const std::string& release);
// The install date: the birth of the configuration folder, else that of the
// installer's log folder, else the first record of the package system's
// logs; 0 when none is known.
uint64_t GetOsInstallTime(const MachineSources& sources);
// The earliest "YYYY-MM-DD HH:MM:SS" (local time) that opens dpkg.log or
// one of its rotated copies (compressed ones too) under <var>/log; 0
// without one.
uint64_t FirstPackageRecordTime(const std::string& var_root);
uint64_t ReadBootTime(const MachineSources& sources);

// Processor.
std::string GetCpuModelName(const MachineSources& sources);
bool GetProcessorCount(const MachineSources& sources, int32_t* cores, int32_t* logical);
int32_t ReadCpuMaxSpeed(const MachineSources& sources);
// Current speed as a share of the maximum, in percent, averaged over the
// processors; false when no source has it.
bool ReadProcessorPerformance(const MachineSources& sources, double* percent);

// Memory: page-file figures stand for the commit limit (memory plus swap)
// and what is left of it.
MemoryInfo ParseMemInfo(const std::string& meminfo);
MemoryInfo ReadMemoryInfo(const MachineSources& sources);
uint64_t GetHibernationFileSize();

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_MACHINE_FACTS_H_
