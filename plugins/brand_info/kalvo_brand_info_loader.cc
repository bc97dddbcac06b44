/*
 * Builds one record for each distinct program path registered under the configured key. Each
 * registry location is opened in turn; a missing key or InstallDir skips it, while other missing
 * values are logged and the record is kept. The program path joins the install folder, the folder
 * named in an ini file and the executable name, and it must be complete before duplicates are
 * compared.
 */
#include "plugins/brand_info/kalvo_brand_info_loader.h"

#include "base/logging.h"
#include "base/string_util.h"
#include "plugins/brand_info/brand_info_util.h"

namespace zel::plugin::brand_info {

std::vector<BasicBrandInfo> KalvoBrandInfoLoader::Load(const nlohmann::json& json_args) {
  KalvoLoaderArgs args;
  record_fields::ReadFresh(json_args, &args, kKalvoArgsFields, record_fields::kSkipping);
  std::vector<BasicBrandInfo> result;
  for (const RegistryLocation& location :
       ExpandRegistryRoots({win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}, args.reg_path)) {
    BasicBrandInfo info;
    win::RegKey key;
    win::LONG ret = key.Open(location.root, location.path, win::KEY_QUERY_VALUE | location.view);
    if (ret != win::ERROR_SUCCESS) {
      LOG(INFO) << "open reg:" << args.reg_path << ", key:" << RegistryRootName(location.root)
                << ", asm:" << location.view << ", ret:" << ret;
      continue;
    }
    if ((ret = key.ReadValue("InstallDir", &info.install_dir)) != win::ERROR_SUCCESS) {
      LOG(ERROR) << "read value install dir:" << ret;
      continue;
    }
    std::string exe_name;
    if ((ret = key.ReadValue("ExeFileName", &exe_name)) != win::ERROR_SUCCESS)
      LOG(ERROR) << "read value exe file name:" << ret;
    // A missing value and an empty one both end in the configured default.
    info.exe_filename = exe_name.empty() ? args.exe_file_name_default : exe_name;
    const std::string ini = JoinPath(info.install_dir, args.exe_dir_ini);
    std::string current_dir;
    // Not fatal: current_dir is then empty, JoinPath adds nothing for it, and the program is
    // expected directly in the install folder.
    if (!ReadFirstLine(ini, &current_dir)) LOG(ERROR) << "can not get current_dir from " << ini;
    info.absolute_path = JoinPath(JoinPath(info.install_dir, current_dir), info.exe_filename);
    bool seen = false;
    // Two registry views can describe one installation, and Windows paths ignore case, so
    // C:\Kalvo\a.exe and c:\kalvo\A.exe count as the same. The earlier location wins.
    for (const BasicBrandInfo& earlier : result)
      seen = seen || base::EqualsCaseInsensitiveASCII(earlier.absolute_path, info.absolute_path);
    if (seen) continue;
    if ((ret = key.ReadValue("LocaleName", &info.display_name)) != win::ERROR_SUCCESS) {
      info.display_name.clear();
      LOG(ERROR) << "read value locale name:" << ret;
    }
    if ((ret = key.ReadValue("Version", &info.version)) != win::ERROR_SUCCESS) {
      info.version.clear();
      LOG(ERROR) << "read value version:" << ret;
    }
    if ((ret = key.ReadValue("DataDir", &info.data_dir)) != win::ERROR_SUCCESS) {
      info.data_dir.clear();
      LOG(ERROR) << "read value data dir:" << ret;
    }
    info.dump_dir = JoinPath(info.data_dir, args.dump_dir);
    info.log_dir = JoinPath(info.data_dir, args.log_dir);
    result.push_back(std::move(info));
  }
  return result;
}

}  // namespace zel::plugin::brand_info
