#include "tiny_tormel/service_settings.h"
#include "base/json_text.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tormel {

std::optional<std::string> LoadServiceEndpoint(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  nlohmann::json json = base::ParseJsonText(text.str());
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
