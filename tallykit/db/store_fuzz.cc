// Store files come from disk and may be anything: the decoder must reject
// or accept them without reading past the end, and what it accepts must
// encode back to the same bytes when keys are unique and ordered.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tallykit/db/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto image = tallyer::DecodeStore(bytes);
  if (!image) return 0;
  std::string again = tallyer::EncodeStore(image->entries, image->lists);
  auto round = tallyer::DecodeStore(again);
  if (!round || round->entries != image->entries || round->lists != image->lists) __builtin_trap();
  for (const auto& [k, v] : image->entries) {
    (void)tallyer::DecodeText(v);
    (void)tallyer::DecodeU64(v);
    (void)tallyer::DecodeU8(v);
  }
  return 0;
}
