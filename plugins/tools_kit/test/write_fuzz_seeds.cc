// Writes the seed corpus of dump_modules_fuzz into the folder given.
#include <filesystem>
#include <fstream>

#include "plugins/tools_kit/test/dump_fixture.h"

int main(int argc, char** argv) {
  // Without a folder the program exits with 2 before it creates anything.
  if (argc < 2) return 2;
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  using zel::plugin::tools_kit::testing::ModuleListDump;
  const std::string seeds[] = {ModuleListDump({"/usr/bin/true", "/lib/x86_64-linux-gnu/libc.so.6"}),
                               ModuleListDump({}), ModuleListDump({"C:\\Program Files\\App\\app.exe"})};
  int i = 0;
  // The temporary stream closes when its statement ends, so one seed is written out before the
  // next. The names run from seed0 to seed2.
  for (const std::string& seed : seeds) std::ofstream(dir / ("seed" + std::to_string(i++)), std::ios::binary) << seed;
  return 0;
}
