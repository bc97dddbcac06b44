/*
 * Reports at most one installation, read from a fixed machine key, and takes no settings from its
 * argument. The version is required because it also names the folder that holds the program, so a
 * load without one returns nothing.
 */
#include "plugins/brand_info/miravo_brand_info_loader.h"

#include "base/logging.h"
#include "plugins/brand_info/brand_info_util.h"

namespace zel::plugin::brand_info {

std::vector<BasicBrandInfo> MiravoBrandInfoLoader::Load(const nlohmann::json&) {
  BasicBrandInfo info;
  info.exe_filename = "miravo.exe";
  info.display_name = "Miravo";
  win::RegKey key;
  win::LONG ret = key.Open(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt\\Miravo工作台", win::KEY_QUERY_VALUE);
  if (ret != win::ERROR_SUCCESS) {
    LOG(INFO) << "open reg key for miravo get error: " << ret;
    return {};
  }
  if ((ret = key.ReadValue("InstallDir", &info.install_dir)) != win::ERROR_SUCCESS) {
    LOG(INFO) << "read InstallDir from reg key for miravo get error: " << ret;
    return {};
  }
  info.version = ReadLauncherCurPath(JoinPath(info.install_dir, "launcher_config.json"));
  if (info.version.empty()) {
    // The result can be ignored because a failed lookup leaves the version empty, which the next
    // line tests.
    GetExeProductVersion(JoinPath(info.install_dir, "Miravo工作台.exe"), &info.version);
    if (info.version.empty()) {
      LOG(INFO) << "can not get version from launcher_config.json or exe";
      return {};
    }
  }
  // InstallDir C:\M with version 5.4.3 gives C:\M\5.4.3\miravo.exe.
  info.absolute_path = JoinPath(JoinPath(info.install_dir, info.version), "miravo.exe");
  info.data_dir = ExpandEnvPath("%AppData%\\Miravo工作台");
  info.dump_dir = ExpandEnvPath("%AppData%\\Miravo工作台\\qv_crash_reporter_dump");
  info.log_dir = ExpandEnvPath("%AppData%\\Miravo工作台\\rs_sdk\\logs");
  return {info};
}

}  // namespace zel::plugin::brand_info
