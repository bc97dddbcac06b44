#include "tiny_tormel/service_settings.h"

#include <nlohmann/json.hpp>

#include "base/json_file.h"

namespace tormel {

std::optional<std::string> LoadServiceEndpoint(const std::filesystem::path& file) {
  // A settings file of a few lines; anything near the cap is not one.
  const nlohmann::json json = base::ReadJsonFile(file, {.max_size = 1 << 20, .follow_links = true}).value;
  if (!json.is_object()) return std::nullopt;
  auto it = json.find("endpoint");
  if (it == json.end() || !it->is_string()) return std::nullopt;
  std::string endpoint = it->get<std::string>();
  if (!endpoint.starts_with("https://") && !endpoint.starts_with("http://")) return std::nullopt;
  // A base URL: the paths are appended to it.
  while (endpoint.ends_with("/")) endpoint.pop_back();
  return endpoint;
}

}  // namespace tormel
