/*
 * Finds installations of one requested variant by walking the uninstall entries of the machine and
 * the user in both registry views. An entry must match by display name and carry an install
 * folder; the program path built from these then weeds out repeats. Version and folders are filled
 * in last, and a missing version does not drop the record.
 */
#include "plugins/brand_info/pemrose_brand_info_loader.h"

#include "base/logging.h"
#include "base/string_util.h"
#include "plugins/brand_info/brand_info_util.h"

namespace zel::plugin::brand_info {

namespace {

constexpr char kUninstallPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char kPlain[] = "Pemrose";
constexpr char kCn[] = "Pemrose CN";

}  // namespace

std::vector<BasicBrandInfo> PemroseBrandInfoLoader::Load(const nlohmann::json& json_args) {
  PemroseLoaderArgs args;
  record_fields::ReadFresh(json_args, &args, kPemroseArgsFields, record_fields::kSkipping);
  const std::string& wanted = args.name;
  // Written out instead of using ExpandRegistryRoots, which adds the 32-bit view for the machine
  // root but not for the user. Entries seen through both views are dropped later by path.
  const RegistryLocation locations[] = {
      {win::HKEY_LOCAL_MACHINE, kUninstallPath, 0},
      {win::HKEY_LOCAL_MACHINE, kUninstallPath, win::KEY_WOW64_32KEY},
      {win::HKEY_CURRENT_USER, kUninstallPath, 0},
      {win::HKEY_CURRENT_USER, kUninstallPath, win::KEY_WOW64_32KEY},
  };
  std::vector<BasicBrandInfo> result;
  for (const RegistryLocation& location : locations) {
    for (win::RegistryKeyIterator it(location.root, location.path, location.view); it.Valid(); ++it) {
      const std::string entry_path = location.path + "\\" + it.Name();
      win::RegKey key;
      win::LONG ret = key.Open(location.root, entry_path, win::KEY_READ | location.view);
      if (ret != win::ERROR_SUCCESS) {
        LOG(ERROR) << "open reg key " << entry_path << " get error:" << ret;
        continue;
      }
      std::string display;
      if (key.ReadValue("DisplayName", &display) != win::ERROR_SUCCESS || display.empty()) continue;
      const char* variant = nullptr;
      // The longer prefix must be tested first, since "Pemrose CN 2.1" also starts with "Pemrose"
      // and would otherwise pass as the plain variant. A CN entry found while the plain one is
      // wanted leaves variant null and is skipped.
      if (base::StartsWith(display, kCn)) {
        if (wanted == kCn) variant = kCn;
      } else if (base::StartsWith(display, kPlain)) {
        if (wanted == kPlain) variant = kPlain;
      }
      if (!variant) continue;
      BasicBrandInfo info;
      // The file name comes from the variant, not from the entry's full display name, so a version
      // suffix there does no harm: "Pemrose CN 2.1" gives "Pemrose CN.exe".
      info.exe_filename = std::string(variant) + ".exe";
      info.display_name = variant;
      // Inno Setup writes this value for its own installs, so entries made by other installers
      // normally end here.
      if (key.ReadValue("Inno Setup: App Path", &info.install_dir) != win::ERROR_SUCCESS ||
          info.install_dir.empty())
        continue;
      info.absolute_path = JoinPath(info.install_dir, info.exe_filename);
      bool seen = false;
      for (const BasicBrandInfo& earlier : result)
        seen = seen || base::EqualsCaseInsensitiveASCII(earlier.absolute_path, info.absolute_path);
      if (seen) continue;
      if (key.ReadValue("DisplayVersion", &info.version) != win::ERROR_SUCCESS) {
        // Falls back to the program's version resource; if that fails too, the version is empty
        // and the record is still added.
        if (!GetExeProductVersion(info.absolute_path, &info.version)) LOG(INFO) << "get verion failed";
      }
      // Without the user's application data folder there is nowhere to point.
      const std::string app_data = ExpandEnvPath("%Appdata%");
      if (!app_data.empty()) {
        info.dump_dir = JoinPath(JoinPath(JoinPath(app_data, info.display_name), "Crashpad"), "reports");
        info.log_dir = JoinPath(JoinPath(app_data, info.display_name), "logs");
      }
      result.push_back(std::move(info));
    }
  }
  return result;
}

}  // namespace zel::plugin::brand_info
