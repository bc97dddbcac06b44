/*
 * Reads the network-detection settings from a JSON file and keeps one copy for the whole process.
 * The first GetNetDetectorSettings call loads the file under the mutex, and later calls return
 * copies of the stored value. SetNetDetectorSettingsForTesting writes to the same slot, so a value
 * set before the first read keeps the file from being opened at all.
 */
#include "plugins/net_detector/common/net_detector_settings.h"

#include <mutex>
#include <optional>

#include "base/file_path.h"
#include "base/json_file.h"
#include "base/logging.h"
#include "plugins/common/record_fields.h"
#include "plugins/common/shipped_config.h"

namespace zel::plugin::net_detector {

namespace {

constexpr char kSettingsFile[] = "net_detector.json";

std::mutex g_mutex;
// Empty until the first get or set; g_mutex guards it.
std::optional<NetDetectorSettings> g_settings;

using record_fields::Field;
const auto kSettingsFields =
    std::make_tuple(Field{"info_key", &NetDetectorSettings::info_key},
                    Field{"default_test_url", &NetDetectorSettings::default_test_url},
                    Field{"icmp_ipv4_target", &NetDetectorSettings::icmp_ipv4_target},
                    Field{"icmp_ipv6_target", &NetDetectorSettings::icmp_ipv6_target});

}  // namespace

NetDetectorSettings LoadNetDetectorSettings(const std::filesystem::path& file) {
  NetDetectorSettings settings;
  // A settings file of a few lines; anything near the cap is not one.
  const nlohmann::json json = base::ReadJsonFile(file, {.max_size = 1 << 20, .follow_links = true}).value;
  if (!json.is_object()) {
    LOG(WARNING) << "no network detection settings in " << file.string();
    return settings;
  }
  // Settings the user may edit: a member of the wrong kind keeps its default.
  record_fields::ReadFresh(json, &settings, kSettingsFields, record_fields::kSkipping);
  return settings;
}

NetDetectorSettings GetNetDetectorSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_settings) {
    const std::filesystem::path dir = ShippedConfigDir();
    // Whatever comes out here is kept, including empty settings after a failed load, so a file
    // that appears later is not picked up.
    g_settings = dir.empty() ? NetDetectorSettings{} : LoadNetDetectorSettings(dir / kSettingsFile);
  }
  return *g_settings;
}

void SetNetDetectorSettingsForTesting(const NetDetectorSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings = settings;
}

}  // namespace zel::plugin::net_detector
