// Miravo: one installation under the machine key, its program in a folder
// named after the version.
#ifndef PLUGINS_BRAND_INFO_MIRAVO_BRAND_INFO_LOADER_H_
#define PLUGINS_BRAND_INFO_MIRAVO_BRAND_INFO_LOADER_H_

#include "plugins/brand_info/brand_info_loader.h"

namespace zel::plugin::brand_info {

class MiravoBrandInfoLoader : public BrandInfoLoader {
 public:
  std::vector<BasicBrandInfo> Load(const nlohmann::json& args) override;
};

}  // namespace zel::plugin::brand_info

#endif  // PLUGINS_BRAND_INFO_MIRAVO_BRAND_INFO_LOADER_H_
