#ifndef COMPONENTS_VESPIN_DEVTOOLS_COMMON_PATH_H_
#define COMPONENTS_VESPIN_DEVTOOLS_COMMON_PATH_H_

#include <string>

#include <nlohmann/json.hpp>

#include "base/file_path.h"
#include "win/registry.h"

namespace vespin_common {

// The built-in description of the host product, made once per process.
const nlohmann::json& GetDefaultHostConfig();
// "registry" → "domestic" (0) or "oversea" (1); empty when missing.
std::string GetRegistryName(int edition);
// `subkey` is `name` itself or `name` followed by "-" and anything.
bool MatchesRegistryName(const std::string& subkey, const std::string& name);
// The product's sub-key under the root's "Software" key, or empty.
std::string FindHostRegistryKey(win::HKEY root);
std::string ReadRegistryString(win::HKEY root, const std::string& subkey,
                               const std::string& value_name);
// From the current user's product key when there is one (the local machine
// is then not asked), else from the local machine's.
std::string ReadHostRegistryValue(const std::string& value_name);
// The "DataDir" value, or an empty path.
base::FilePath GetHostDataDir();

}  // namespace vespin_common

#endif  // COMPONENTS_VESPIN_DEVTOOLS_COMMON_PATH_H_
