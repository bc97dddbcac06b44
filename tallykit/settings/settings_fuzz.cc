// Feeds arbitrary texts to what reads the service's and the settings file's
// JSON: the transport settings (and an envelope sealed with their keys) and
// the server settings, applied to a fresh context as a reply would be.
#include <cstdint>
#include <string>
#include <string_view>

#include "tallykit/context.h"
#include "tallykit/encrypt/envelope.h"
#include "tallykit/network/transport.h"
#include "tallykit/util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto config = tallyer::ParseTransportConfig(text))
    (void)tallyer::SealEnvelopeWith(config->keys, std::string(32, '\x5a'), text);
  auto j = tallyer::TryParseJson(text);
  if (!j) return 0;
  tallyer::Context ctx;
  ctx.settings().Apply(*j);
  if (j->is_object() && j->contains("config")) {
    ctx.sender().RecordTimeSync(*j);
    ctx.settings().Apply((*j)["config"]);
  }
  return 0;
}
