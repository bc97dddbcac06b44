#ifndef TINY_TORMEL_SERVICE_SETTINGS_H_
#define TINY_TORMEL_SERVICE_SETTINGS_H_

#include <filesystem>
#include <optional>
#include <string>

namespace tormel {

// The monitor service's base URL, shipped beside the program as
// "tiny_tormel/service.json" in the resources folder:
//   {"endpoint": "https://host"}
// Null when the file is missing, does not parse, or holds no http(s) URL.
std::optional<std::string> LoadServiceEndpoint(const std::filesystem::path& file);

}  // namespace tormel

#endif  // TINY_TORMEL_SERVICE_SETTINGS_H_
