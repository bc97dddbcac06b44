// Any text: the streaming process-list reader accepts exactly what the
// document reader accepts and gives the same records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "plugins/system_info/public/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  using zel::sysinfo::ProcUsageInfo;
  nlohmann::json value = base::ParseJsonText(text);
  bool expected_ok = !value.is_discarded() && value.is_array();
  std::vector<ProcUsageInfo> streamed;
  bool ok = zel::sysinfo::ProcUsageInfoListFromText(text, &streamed);
  if (ok != expected_ok) __builtin_trap();
  if (!ok) return 0;
  std::vector<ProcUsageInfo> expected;
  for (const nlohmann::json& item : value) expected.push_back(zel::sysinfo::ProcUsageInfoFromJson(item));
  if (base::WriteJsonText(nlohmann::json(streamed)) != base::WriteJsonText(nlohmann::json(expected))) __builtin_trap();
  return 0;
}
