/*
 * Feeds arbitrary bytes to the tag parser and traps if a returned value is longer than its input.
 */
#include <cstdint>
#include <cstdio>

#include "pe_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  std::optional<std::string> value = pegwell::ParsePETag(data, size);
  if (value && value->size() > size) __builtin_trap();
  return 0;
}
