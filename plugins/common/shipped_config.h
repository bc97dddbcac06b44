// The configuration folder shipped beside the program, as the path service
// names it for every plug-in.
#ifndef PLUGINS_COMMON_SHIPPED_CONFIG_H_
#define PLUGINS_COMMON_SHIPPED_CONFIG_H_

#include <filesystem>

#include "base/path_service.h"

namespace zel::plugin {

inline constexpr int kShippedConfigPathKey = 11004;

// `given` when set (tests and callers with a folder of their own), else the
// path service's folder, else empty, which leaves a file name relative.
inline std::filesystem::path ShippedConfigDir(const std::filesystem::path& given = {}) {
  if (!given.empty()) return given;
  base::FilePath config;
  if (base::PathService::Get(kShippedConfigPathKey, &config)) return config.value();
  return {};
}

}  // namespace zel::plugin

#endif  // PLUGINS_COMMON_SHIPPED_CONFIG_H_
