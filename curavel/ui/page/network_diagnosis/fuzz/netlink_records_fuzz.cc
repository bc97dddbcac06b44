// Any text: the ping and traceroute record's text reader accepts exactly what
// the document reader accepts and reads the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_text.h"
#include "curavel/ui/page/network_diagnosis/netlink_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json document = base::ParseJsonText(text);
  curavel::NetlinkDetectResult read;
  bool ok = curavel::NetlinkDetectResultFromText(text, &read);
  if (ok == document.is_discarded()) __builtin_trap();
  if (ok && !(read == curavel::NetlinkDetectResultFromJson(document))) __builtin_trap();
  return 0;
}
