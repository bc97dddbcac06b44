// Matching one software rule against the registry, the driver services and
// the running processes, each candidate file checked by its signers or its
// product name; and when two products count as the same.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_THIRD_PARTY_SOFTWARE_SCAN_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_THIRD_PARTY_SOFTWARE_SCAN_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/system_info/public/records.h"
#include "plugins/system_info/system_info/third_party_software_db.h"
#include "plugins/system_info/system_info/third_party_sources.h"

namespace zel::plugin::system_info {

inline constexpr uint32_t kFound = 1;
inline constexpr uint32_t kFoundRunning = 2;
inline constexpr char kAnyMatch[] = "anymatch";

struct SoftwareDetection {
  std::string name;
  std::string path;
  uint32_t flags = 0;
};

bool EvaluateSoftwareRule(const std::vector<sysinfo::ServiceStatusInfo>& drivers, const ProcPathSet& procs,
                          const SoftwareRule& rule, SoftwareDetection* detection);
bool ScanRegFormUninstall(const std::vector<std::string>& keys, const SoftwareRule& rule, std::string* path,
                          std::string* display_name);
bool ScanRegFormServices(const std::vector<std::string>& keys, const SoftwareRule& rule, std::string* path,
                         std::string* display_name);
bool ScanThirdPartySoftwareItemFromRunSys(const std::vector<sysinfo::ServiceStatusInfo>& drivers,
                                          const SoftwareRule& rule, std::string* path, std::string* product_name,
                                          bool* running);
bool ScanThirdPartySoftwareItemFromRunExe(const ProcPathSet& procs, const SoftwareRule& rule, std::string* path,
                                          std::string* product_name);

// A command line or image path from the registry cut down to the file path,
// lower-cased, with the system prefixes expanded.
std::string NormalizeImagePath(std::string_view text);

bool VerifySoftwareFile(const std::string& file, const std::vector<std::string>& signers,
                        const std::vector<std::string>& products, std::string* product_name);
std::vector<std::string> GetFileSignerNames(const std::string& file);
std::string GetFileProductName(const std::string& file);

// Where a path is read: drive paths under the machine root (without case),
// other paths as they are.
std::filesystem::path LocalFilePath(const std::string& path);
bool LocalFileExists(const std::string& path);

// `a` is already listed, `b` is new. A nameless product never matches by name.
bool IsSameSoftware(const sysinfo::SecurityProduct& a, const sysinfo::SecurityProduct& b);
// The first entry that is the same takes the product's state when its own is -1.
bool ContainsSameSoftware(std::vector<sysinfo::SecurityProduct>* list, const sysinfo::SecurityProduct& product);

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_THIRD_PARTY_SOFTWARE_SCAN_H_
