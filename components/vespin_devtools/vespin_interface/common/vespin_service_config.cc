/*
 * Supplies the service addresses the diagnosis code uses, read from JSON files beside the program.
 * The base URL and the DNS-check host share one file, which is read on the first call that needs
 * it and then kept for the life of the process. The client-IP targets come from a second file that
 * is opened anew on each call. A test override, when not empty, wins over either file.
 */
#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"

#include <mutex>

#include "base/base_paths.h"
#include "base/file_path.h"
#include "base/json_file.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "components/vespin_devtools/common/client_ip_probe.h"

namespace vespin_interface {

namespace {

// Guards all the variables below. The overrides are kept apart from the file values, so clearing
// one brings the file value back without another read.
std::mutex g_mutex;
bool g_loaded = false;
std::string g_file_url;
std::string g_file_dns_check_host;
std::string g_override;
std::string g_dns_check_override;
std::vector<std::string> g_targets_override;

// A settings file of a few lines; anything near this size is not one.
constexpr int64_t kMaxServiceFileSize = 1 << 20;

struct ServiceFile {
  std::string url;
  std::string dns_check_host;
};

// A file that cannot be read or is not a JSON object gives two empty strings and a warning.
ServiceFile LoadFromFile() {
  base::JsonFileContent file = base::ReadJsonFile(ServiceConfigPath(), {.max_size = kMaxServiceFileSize, .follow_links = true});
  if (!file.status.ok()) {
    LOG(WARNING) << "no vespin service settings at " << ServiceConfigPath().string();
    return {};
  }
  const nlohmann::json& value = file.value;
  if (!value.is_object()) {
    LOG(WARNING) << "vespin service settings do not parse: " << ServiceConfigPath().string();
    return {};
  }
  std::string url = base::JsonString(value, "ip_info_base_url");
  while (!url.empty() && url.back() == '/') url.pop_back();
  return {url, base::JsonString(value, "dns_check_host")};
}

// The caller holds g_mutex, so threads that arrive during the first read wait for its result.
// g_loaded is set even when the read failed: a file added later is not noticed until the program
// restarts.
void LoadOnceLocked() {
  if (g_loaded) return;
  ServiceFile file = LoadFromFile();
  g_file_url = file.url;
  g_file_dns_check_host = file.dns_check_host;
  g_loaded = true;
}

}  // namespace

// Empty when the program's directory cannot be found.
std::filesystem::path ServiceConfigPath() {
  base::FilePath dir;
  if (!base::PathService::Get(base::DIR_EXE, &dir)) return {};
  return std::filesystem::path(dir.value()) / "vespin" / "service.json";
}

std::string GetIpInfoBaseUrl() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_override.empty()) return g_override;
  LoadOnceLocked();
  return g_file_url;
}

std::string GetDnsCheckHost() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_dns_check_override.empty()) return g_dns_check_override;
  LoadOnceLocked();
  return g_file_dns_check_host;
}

void SetDnsCheckHostForTesting(const std::string& host) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_dns_check_override = host;
}

std::vector<std::string> GetClientIpProbeTargetList() {
  {
    // The lock covers only the override; the file is read after it is released.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_targets_override.empty()) return g_targets_override;
  }
  base::FilePath dir;
  if (!base::PathService::Get(base::DIR_EXE, &dir)) return {};
  auto hosts = vespin_common::LoadClientIpProbeHosts(std::filesystem::path(dir.value()) /
                                                     "config" / "client_ip_probe.json");
  if (!hosts) {
    LOG(WARNING) << "no client ip probe settings";
    return {};
  }
  auto targets = vespin_common::ClientIpProbeTargets(*hosts);
  return {targets.begin(), targets.end()};
}

void SetClientIpProbeTargetsForTesting(const std::vector<std::string>& targets) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_targets_override = targets;
}

void SetIpInfoBaseUrlForTesting(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = url;
}

}  // namespace vespin_interface
