#include "plugins/net_detector/common/net_detector_settings.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "base/file_path.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "plugins/common/shipped_config.h"

namespace zel::plugin::net_detector {

namespace {

constexpr char kSettingsFile[] = "net_detector.json";

std::mutex g_mutex;
std::optional<NetDetectorSettings> g_settings;

}  // namespace

NetDetectorSettings LoadNetDetectorSettings(const std::filesystem::path& file) {
  NetDetectorSettings settings;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json json = base::ParseJsonText(text.str());
  if (!in || !json.is_object()) {
    LOG(WARNING) << "no network detection settings in " << file.string();
    return settings;
  }
  settings.info_key = base::JsonString(json, "info_key");
  settings.default_test_url = base::JsonString(json, "default_test_url");
  settings.icmp_ipv4_target = base::JsonString(json, "icmp_ipv4_target");
  settings.icmp_ipv6_target = base::JsonString(json, "icmp_ipv6_target");
  return settings;
}

NetDetectorSettings GetNetDetectorSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_settings) {
    const std::filesystem::path dir = ShippedConfigDir();
    g_settings = dir.empty() ? NetDetectorSettings{} : LoadNetDetectorSettings(dir / kSettingsFile);
  }
  return *g_settings;
}

void SetNetDetectorSettingsForTesting(const NetDetectorSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings = settings;
}

}  // namespace zel::plugin::net_detector
