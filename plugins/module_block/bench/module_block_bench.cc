// Classifying 300 modules of the Windows directory (PE files of 64 KiB with
// version texts: a third with a vendor's copyright, a third signed by a
// signer of no vendor, a third listed in a catalog) beside sha256sum over the
// same files, which every catalog lookup must at least match; and one lookup
// in this machine's package database.
//   module_block_bench [--benchmark_filter=...]
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "plugins/module_block/module_block.h"
#include "testing/pe_writer.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"
#include "win/catalog.h"
#include "win/machine_root.h"

namespace {

namespace fs = std::filesystem;
using zel::plugin::module_block::FoundPaths;
using zel::plugin::module_block::ModuleBlock;

constexpr int kModules = 300;
constexpr size_t kFileSize = 64 * 1024;

struct Fixture {
  zc::testing::ScopedTempDir dir;
  FoundPaths found;
  std::vector<std::string> files;
  std::unique_ptr<ModuleBlock> block;
};

std::vector<uint8_t> Image(const std::string& product, const std::string& copyright, int salt) {
  zc::testing::VersionResource version;
  version.tables.push_back({.strings = {{"ProductName", product}, {"LegalCopyright", copyright}}});
  std::vector<uint8_t> bytes = zc::testing::WritePeImage({.version = version});
  // Distinct padding, so that every file has a hash of its own.
  while (bytes.size() < kFileSize) bytes.push_back(static_cast<uint8_t>(bytes.size() * 31 + salt));
  return bytes;
}

void Write(const fs::path& file, const std::vector<uint8_t>& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Fixture& Get() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    win::SetMachineRoot(f->dir.path());
    const fs::path system32 = f->dir.path() / "drive_c/Windows/System32";
    zc::testing::TestCa::Options options;
    options.leaf_subject = {{"CN", "Kalvo Signer"}};
    std::unique_ptr<zc::testing::TestCa> ca = zc::testing::TestCa::Create(options);
    std::string catalog;
    for (int i = 0; i < kModules; ++i) {
      const std::string name = "module" + std::to_string(i) + ".dll";
      const fs::path file = system32 / name;
      switch (i % 3) {
        case 0:
          Write(file, Image("Display Helper", "(C) NVIDIA Corporation", i));
          break;
        case 1: {
          const fs::path plain = f->dir.path() / "unsigned" / name;
          Write(plain, Image("Kalvo Helper", "(C) Kalvo", i));
          if (!ca || !zc::testing::SignPeFile(plain, file, ca->leaf_cert_path(), ca->leaf_key_path(), false)) {
            fs::copy_file(plain, file);
          }
          break;
        }
        default:
          Write(file, Image("Shell Part", "", i));
          catalog += win::FileSha256Hex(file) + "\n";
      }
      f->found.emplace("c:\\windows\\system32\\" + name, "C:\\Windows\\System32\\" + name);
      f->files.push_back(file.string());
    }
    Write(f->dir.path() / "catroot/oem.cat", std::vector<uint8_t>(catalog.begin(), catalog.end()));
    ModuleBlock::Options block_options;
    block_options.db.config_dir = f->dir.path() / "config";
    f->block = std::make_unique<ModuleBlock>(block_options);
    return f;
  }();
  return *fixture;
}

void BM_ClassifyModules(benchmark::State& state) {
  Fixture& f = Get();
  size_t reported = 0;
  for (auto _ : state) reported = f.block->ClassifyModules(f.found, "").size();
  state.counters["reported"] = static_cast<double>(reported);
}

void BM_Sha256sum(benchmark::State& state) {
  Fixture& f = Get();
  std::vector<std::string> argv = {"sha256sum"};
  argv.insert(argv.end(), f.files.begin(), f.files.end());
  for (auto _ : state) {
    std::string output;
    if (!base::GetAppOutput(argv, &output)) state.SkipWithError("sha256sum failed");
    benchmark::DoNotOptimize(output);
  }
}

// One native module on this machine: every lookup reads dpkg's lists whole.
void BM_PackageDatabaseLookup(benchmark::State& state) {
  const std::string libc = "/usr/lib/x86_64-linux-gnu/libc.so.6";
  if (!fs::exists(libc)) return state.SkipWithError("no libc.so.6 here");
  bool listed = false;
  for (auto _ : state) listed = win::IsFileInPackageDatabase(libc);
  state.counters["listed"] = listed;
}

BENCHMARK(BM_PackageDatabaseLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyModules)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
