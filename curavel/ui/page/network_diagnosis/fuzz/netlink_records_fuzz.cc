// Any text: the ping and traceroute record's text reader accepts exactly what
// the document reader accepts and reads the same record, and the quick
// document of a reply is the full parser's.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_text.h"
#include "curavel/ui/page/network_diagnosis/netlink_records.h"
#include "plugins/common/plain_json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json document = base::ParseJsonText(text);
  curavel::NetlinkDetectResult read;
  bool ok = curavel::NetlinkDetectResultFromText(text, &read);
  if (ok == document.is_discarded()) __builtin_trap();
  if (ok && !(read == curavel::NetlinkDetectResultFromJson(document))) __builtin_trap();
  nlohmann::json quick = record_reader::ParseJsonDocument(text);
  if (quick.is_discarded() != document.is_discarded()) __builtin_trap();
  if (!document.is_discarded() && quick.dump() != document.dump()) __builtin_trap();
  return 0;
}
