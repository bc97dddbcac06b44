// A loader finds the installations of one brand type and fills every field
// of their records but name, feedback and geo_config.
#ifndef PLUGINS_BRAND_INFO_BRAND_INFO_LOADER_H_
#define PLUGINS_BRAND_INFO_BRAND_INFO_LOADER_H_

#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/brand_info/public/brand_records.h"

namespace zel::plugin::brand_info {

class BrandInfoLoader {
 public:
  virtual ~BrandInfoLoader() = default;
  virtual std::vector<BasicBrandInfo> Load(const nlohmann::json& args) = 0;
};

}  // namespace zel::plugin::brand_info

#endif  // PLUGINS_BRAND_INFO_BRAND_INFO_LOADER_H_
