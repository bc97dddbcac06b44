// Feeds arbitrary text to the registry file form. What parses must write
// back as text that parses again to the same tree: the layer rewrites its
// file after every change, and a file it cannot read back is set aside.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "win/registry_store.h"

using namespace win::registry_internal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Hives hives = NewHives();
  std::string error;
  if (!ParseText(text, hives, &error)) return 0;
  const std::string written = TextOf(hives);
  Hives again = NewHives();
  if (!ParseText(written, again, &error)) std::abort();
  if (TextOf(again) != written) std::abort();
  return 0;
}
