// Feeds arbitrary text to the readers of dpkg's status and apt's history:
// the first byte chooses the reader (even: status, odd: history), the rest is
// the file.
#include <cstdint>
#include <string_view>
#include <vector>

#include "win/package_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    for (const win::InstalledPackage& p : win::ParseDpkgStatus(text)) {
      if (p.key_name.empty() || p.key_name.find('\\') != std::string::npos ||
          p.key_name.find('/') != std::string::npos)
        __builtin_trap();  // a key name must stay one registry and file name
    }
    return 0;
  }
  std::vector<win::AptRun> runs;
  if (win::ParseAptHistory(text, &runs)) {
    int64_t seconds = 0;
    for (const win::AptRun& run : runs) win::AptDateToUnixSeconds(run.start_date, &seconds);
  }
  return 0;
}
