// Products registered with InstallDir, ExeFileName and their folders under
// one key path, in both registry views of the machine and for the user.
#ifndef PLUGINS_BRAND_INFO_KALVO_BRAND_INFO_LOADER_H_
#define PLUGINS_BRAND_INFO_KALVO_BRAND_INFO_LOADER_H_

#include "plugins/brand_info/brand_info_loader.h"

namespace zel::plugin::brand_info {

class KalvoBrandInfoLoader : public BrandInfoLoader {
 public:
  std::vector<BasicBrandInfo> Load(const nlohmann::json& args) override;
};

}  // namespace zel::plugin::brand_info

#endif  // PLUGINS_BRAND_INFO_KALVO_BRAND_INFO_LOADER_H_
