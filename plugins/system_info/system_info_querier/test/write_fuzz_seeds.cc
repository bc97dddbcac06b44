// Writes the seed corpora of the querier fuzz targets into the given folder,
// one sub-folder per target.
#include <filesystem>
#include <utility>
#include <vector>

#include "plugins/system_info/system_info_querier/test/fixture_writers.h"
#include "plugins/system_info/system_info_querier/test/prefetch_writer.h"

namespace qt = zel::plugin::system_info_querier::testing;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::filesystem::path root = argv[1];
  std::vector<std::pair<const char*, std::vector<qt::Seed>>> targets = {
      {"wer_report_fuzz", qt::WerReportSeeds()},
      {"kernel_dump_fuzz", qt::KernelDumpSeeds()},
      {"prefetch_fuzz", qt::PrefetchSeeds()},
  };
  for (const auto& [target, seeds] : targets)
    for (const qt::Seed& seed : seeds) qt::WriteBytes(root / target / seed.name, seed.bytes);
  return 0;
}
