// Any text: the text readers of the ping and traceroute record and of the
// domain reply accept exactly what the document readers accept and read the
// same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_text.h"
#include "plugins/net_detector/public/netlink_records.h"
#include "plugins/net_detector/public/network_detect_records.h"

// Traps on the first disagreement between the two ways of reading one input, so the fuzzer keeps
// that input as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json document = base::ParseJsonText(text);
  zel::plugin::vespin_detector::NetlinkDetectResult read;
  bool ok = zel::plugin::vespin_detector::NetlinkDetectResultFromText(text, &read);
  // Equal flags mean that one side took the text and the other refused it.
  if (ok == document.is_discarded()) __builtin_trap();
  if (ok && !(read == zel::plugin::vespin_detector::NetlinkDetectResultFromJson(document))) __builtin_trap();
  zel::plugin::vespin_detector::DomainDetectReply reply;
  if (zel::plugin::vespin_detector::DomainDetectReplyFromText(text, &reply) == document.is_discarded()) {
    __builtin_trap();
  }
  if (!document.is_discarded()) {
    if (!(reply.result == zel::plugin::vespin_detector::DomainDetectInfoListFromJson(document))) __builtin_trap();
    // The object test comes first because a list or a number has no keys. It also keeps the
    // lookups below from adding the key to the document.
    bool has_id = document.is_object() && document.contains("action_request_id");
    if (reply.action_request_id.has_value() != has_id) __builtin_trap();
    // An id that is an object or a list is checked for presence only, not for its value.
    if (has_id && document["action_request_id"].is_primitive() &&
        *reply.action_request_id != document["action_request_id"]) {
      __builtin_trap();
    }
  }
  return 0;
}
