#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "base/base_paths.h"
#include "base/file_path.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/path_service.h"

namespace vespin_interface {

namespace {

std::mutex g_mutex;
bool g_loaded = false;
std::string g_file_url;
std::string g_override;

std::string LoadFromFile() {
  std::ifstream in(ServiceConfigPath(), std::ios::binary);
  if (!in) {
    LOG(WARNING) << "no vespin service settings at " << ServiceConfigPath().string();
    return {};
  }
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json value = base::ParseJsonText(text.str());
  if (!value.is_object()) {
    LOG(WARNING) << "vespin service settings do not parse: " << ServiceConfigPath().string();
    return {};
  }
  std::string url = base::JsonString(value, "ip_info_base_url");
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::filesystem::path ServiceConfigPath() {
  base::FilePath dir;
  if (!base::PathService::Get(base::DIR_EXE, &dir)) return {};
  return std::filesystem::path(dir.value()) / "vespin" / "service.json";
}

std::string GetIpInfoBaseUrl() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_override.empty()) return g_override;
  if (!g_loaded) {
    g_file_url = LoadFromFile();
    g_loaded = true;
  }
  return g_file_url;
}

void SetIpInfoBaseUrlForTesting(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = url;
}

}  // namespace vespin_interface
