// Pemrose and Pemrose CN, found through the Uninstall entries.
#ifndef PLUGINS_BRAND_INFO_PEMROSE_BRAND_INFO_LOADER_H_
#define PLUGINS_BRAND_INFO_PEMROSE_BRAND_INFO_LOADER_H_

#include "plugins/brand_info/brand_info_loader.h"

namespace zel::plugin::brand_info {

class PemroseBrandInfoLoader : public BrandInfoLoader {
 public:
  std::vector<BasicBrandInfo> Load(const nlohmann::json& args) override;
};

}  // namespace zel::plugin::brand_info

#endif  // PLUGINS_BRAND_INFO_PEMROSE_BRAND_INFO_LOADER_H_
