// Feeds arbitrary text to the brand database reader.
#include <cstdint>
#include <string_view>

#include "plugins/brand_info/brand_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // One property is checked: text refused with an error must leave no brands behind. The trap
  // turns a breach into a crash the fuzzer can report.
  zel::plugin::brand_info::BrandDbError error;
  zel::plugin::brand_info::BrandDb db = zel::plugin::brand_info::ParseBrandDb(text, "fuzz.json", &error);
  if (error != zel::plugin::brand_info::BrandDbError::kNone && !db.brand_list.empty()) __builtin_trap();
  return 0;
}
