/*
 * Finds the host program's registry key and reads string values, such as its data directory, from
 * it. The names to look for come from a built-in JSON configuration, one per edition. A lookup
 * scans the subkeys of "Software" for either name, first under the current user and then under the
 * local machine, and reads the value from the key it found. Failures come back as empty strings,
 * so callers must test for empty.
 */
#include "components/vespin_devtools/common/path.h"

#include "base/logging.h"

namespace vespin_common {

namespace {

nlohmann::json BuildHostConfig() {
  return {
      {"brand", "Osprel"},
      {"registry", {{"domestic", "Kalvo"}, {"oversea", "Osprel"}}},
      {"fallback_process_name", "Kalvo.exe"},
      {"shortcut", {{"domestic", "Kalvo.lnk"}, {"oversea", "Osprel.lnk"}}},
      {"network",
       {{"geo_config",
         {{"CN", "network_config.json"},
          {"JP", "network_config_jp.json"},
          {"SG", "network_config_sg.json"},
          {"VA", "network_config_va.json"},
          {"MY", "network_config_my.json"}}}}},
      {"data_dir",
       {{"dump_dir", {{"win", "sdk_storage"}, {"mac", "sdk_storage/log/monitor"}}},
        {"log_dir", {{"win", "sdk_storage\\log"}, {"mac", "sdk_storage/log"}}}}},
  };
}

}  // namespace

// Never destroyed: plug-in threads still starting when the program exits
// read it after static destructors have run.
const nlohmann::json& GetDefaultHostConfig() {
  static const nlohmann::json* config = new nlohmann::json(BuildHostConfig());
  return *config;
}

std::string GetRegistryName(int edition) {
  // Edition 0 is domestic and 1 is oversea; any other number gives an empty name.
  const char* key = edition == 0 ? "domestic" : edition == 1 ? "oversea" : nullptr;
  if (!key) return {};
  const nlohmann::json& config = GetDefaultHostConfig();
  auto registry = config.find("registry");
  if (registry == config.end() || !registry->is_object()) return {};
  auto name = registry->find(key);
  return name != registry->end() && name->is_string() ? name->get<std::string>() : std::string();
}

// Accepts the name itself or the name followed by "-": for "Kalvo", both "Kalvo" and "Kalvo-2"
// match, but "Kalvo2" does not.
bool MatchesRegistryName(const std::string& subkey, const std::string& name) {
  if (subkey.size() < name.size() || subkey.compare(0, name.size(), name) != 0) return false;
  return subkey.size() == name.size() || subkey[name.size()] == '-';
}

std::string FindHostRegistryKey(win::HKEY root) {
  const std::string domestic = GetRegistryName(0);
  const std::string oversea = GetRegistryName(1);
  // The first match in enumeration order wins, whichever edition it belongs to.
  for (win::RegistryKeyIterator it(root, "Software"); it.Valid(); ++it) {
    const std::string& name = it.Name();
    // An empty name must be ruled out first, as it would match any subkey starting with "-".
    if ((!domestic.empty() && MatchesRegistryName(name, domestic)) ||
        (!oversea.empty() && MatchesRegistryName(name, oversea))) {
      return name;
    }
  }
  return {};
}

std::string ReadRegistryString(win::HKEY root, const std::string& subkey,
                               const std::string& value_name) {
  win::RegKey key;
  win::LONG code = key.Open(root, "SOFTWARE\\" + subkey, win::KEY_QUERY_VALUE);
  if (code != win::ERROR_SUCCESS) {
    LOG(ERROR) << "Open registry failed, path = " << subkey << ", return code = " << code;
    return {};
  }
  std::string text;
  code = key.ReadValue(value_name, &text);
  if (code != win::ERROR_SUCCESS) {
    LOG(ERROR) << "Read registry value failed, path = " << subkey << ", key = " << value_name
               << ", return code = " << code;
    return {};
  }
  if (text.empty()) {
    LOG(ERROR) << value_name << "is empty";
    return {};
  }
  return text;
}

// The machine-wide key is tried only when the user has no matching key. If the user's key exists
// but lacks the value, the result is empty.
std::string ReadHostRegistryValue(const std::string& value_name) {
  std::string subkey = FindHostRegistryKey(win::HKEY_CURRENT_USER);
  if (!subkey.empty()) return ReadRegistryString(win::HKEY_CURRENT_USER, subkey, value_name);
  subkey = FindHostRegistryKey(win::HKEY_LOCAL_MACHINE);
  if (!subkey.empty()) return ReadRegistryString(win::HKEY_LOCAL_MACHINE, subkey, value_name);
  return {};
}

// The path is empty when no key or value was found.
base::FilePath GetHostDataDir() { return base::FilePath(ReadHostRegistryValue("DataDir")); }

}  // namespace vespin_common
