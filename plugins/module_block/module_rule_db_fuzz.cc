// The module rule file and the feature table are read from outside files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugins/module_block/3rd_module_block_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto apps = zel::plugin::module_block::ParseModuleDb(text, "fuzz");
  if (apps) zel::plugin::module_block::WriteModuleDbAppList(*apps);
  auto features = zel::plugin::module_block::ParseFeatureDb(text, "fuzz");
  if (features) zel::plugin::module_block::WriteFeatureTable(*features);
  return 0;
}
