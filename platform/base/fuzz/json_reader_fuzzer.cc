// Feeds arbitrary bytes to the JSON reader in every option set callers use;
// whatever parses must survive a write and read back as the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_reader.h"
#include "base/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int modes[] = {
      base::JSON_PARSE_RFC,
      base::JSON_PARSE_CHROMIUM_EXTENSIONS,
      base::JSON_PARSE_CHROMIUM_EXTENSIONS | base::JSON_ALLOW_TRAILING_COMMAS |
          base::JSON_REPLACE_INVALID_CHARACTERS,
  };
  for (int mode : modes) {
    auto value = base::JSONReader::Read(text, mode);
    if (!value) continue;
    std::string written;
    if (!base::JSONWriter::Write(*value, &written)) std::abort();
    // The writer escapes control characters and emits valid UTF-8, so the
    // strict reader must take its output.
    auto again = base::JSONReader::Read(written);
    if (!again || *again != *value) std::abort();
  }
  return 0;
}
