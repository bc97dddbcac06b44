// The installed-software query over this machine's dpkg status (the status
// read and the package keys made anew each time, the Uninstall keys read,
// the reply's JSON written), next to one run of dpkg-query over the same
// status.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/process.h"
#include "plugins/system_info/public/querier_records.h"
#include "plugins/system_info/system_info_querier/installed_software_querier.h"
#include "testing/temp_dir.h"
#include "win/machine_root.h"

namespace {

using zel::plugin::system_info_querier::CollectInstalledSoftware;
using zel::plugin::system_info_querier::InstalledSoftwareInfo;

void BM_InstalledSoftwareQuery(benchmark::State& state) {
  zc::testing::ScopedTempDir machine;  // an empty machine root: only the packages
  std::vector<InstalledSoftwareInfo> list;
  std::string text;
  for (auto _ : state) {
    win::UseProgramRoots(machine.path());  // drops the cached registry and package keys
    CollectInstalledSoftware(&list);
    text = base::WriteJsonText(zel::plugin::system_info_querier::ToJsonArray(list));
    benchmark::DoNotOptimize(text.data());
  }
  win::UseProgramRoots();
  state.counters["entries"] = static_cast<double>(list.size());
}
BENCHMARK(BM_InstalledSoftwareQuery)->Unit(benchmark::kMillisecond);

void BM_DpkgQueryCommand(benchmark::State& state) {
  std::string output;
  int code = 0;
  for (auto _ : state) {
    if (!base::GetAppOutputWithExitCode({"dpkg-query", "-W"}, &output, &code) || code != 0) {
      state.SkipWithError("dpkg-query failed");
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.counters["lines"] = static_cast<double>(std::count(output.begin(), output.end(), '\n'));
}
BENCHMARK(BM_DpkgQueryCommand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
