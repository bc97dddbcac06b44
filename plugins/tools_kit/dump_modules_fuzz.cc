// The dump module reader over arbitrary files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugins/tools_kit/dump_collector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once per process: mkstemp creates the file, and each later input overwrites it. The
  // descriptor is closed at once, since the reader takes a path.
  static std::string path = [] {
    char name[] = "/tmp/dump_modules_fuzz.XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  // Opening with "wb" truncates, so no bytes of a longer earlier input remain.
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  bool matched = false;
  zel::plugin::tools_kit::ReadDumpModules(path, "true", &matched);
  return 0;
}
