// Feeds arbitrary rule texts to the cloud-config reader; what it accepts is
// described as the debug log does.
#include <cstdint>
#include <string_view>

#include "zel_net/src/fetch/layer/cloud_config/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto rules = zel_net::parse_rules(std::string_view(reinterpret_cast<const char*>(data), size));
  if (rules) (void)zel_net::debug_rules(*rules);
  return 0;
}
