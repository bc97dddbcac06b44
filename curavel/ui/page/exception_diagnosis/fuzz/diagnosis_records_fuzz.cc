// Feeds arbitrary text to the readers of the stored diagnosis result, of a
// restored user-data object and of the network replies, and writes what they
// read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_text.h"
#include "curavel/ui/page/exception_diagnosis/diagnosis_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json j = base::ParseJsonText(text);
  if (j.is_discarded()) return 0;
  curavel::DiagnosisResult result = curavel::DiagnosisResultFromUserData(j, curavel::DiagnosisResult());
  base::WriteJsonText(curavel::DiagnosisResultToJson(result));
  base::WriteJsonText(curavel::DiagnosisResultToJson(curavel::DiagnosisResultFromJson(j)));
  nlohmann::json out;
  zel::plugin::vespin_detector::DomainDetectResultToJson(out,
                                                         zel::plugin::vespin_detector::DomainDetectInfoListFromJson(j));
  zel::plugin::vespin_detector::NetworkEnvResultToJson(out, zel::plugin::vespin_detector::NetworkEnvResultFromJson(j));
  zel::plugin::network_hardware::NetworkHardwareStatusToJson(
      out, zel::plugin::network_hardware::NetworkHardwareStatusFromJson(j));
  curavel::EntriesToModuleMap(result.block_module.unblock);
  return 0;
}
