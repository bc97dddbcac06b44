// One publication of the process table (refresh, sort, product tree, JSON of
// every process) on fixture trees and on the real machine, next to one run
// of ps over the same machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/process.h"
#include "plugins/system_info/process_detector/proc_detector.h"
#include "plugins/system_info/process_detector/test/proc_fixture.h"
#include "testing/temp_dir.h"

namespace {

using zel::plugin::proc_detector::BuildPublication;
using zel::plugin::proc_detector::Publication;
using zel::proc_detector::ProcInfoNt;
using zel::proc_detector::test::FakeProcess;
using zel::proc_detector::test::ProcFixture;

// Fills `root` with a /proc of `count` processes.
void MakeTree(const std::filesystem::path& root, int count) {
  ProcFixture fixture(root);
  fixture.SetSystem(100000, 5000, 800000, 8);
  const std::string maps = "55d000000000-55d000010000 r-xp 00000000 fd:01 100 /usr/bin/app\n";
  for (int i = 0; i < count; ++i) {
    FakeProcess p;
    p.pid = static_cast<uint32_t>(100 + i);
    bool product = i % 10 == 0;
    p.parent_pid = product && i > 0 ? 100 : 1;
    p.comm = product ? "Kalvo" : "proc" + std::to_string(i);
    p.start_ticks = 1000 + static_cast<uint64_t>(i);
    p.utime = static_cast<uint64_t>(i % 97);
    p.resident = 1000 + static_cast<uint64_t>(i);
    p.shared = 100;
    p.data = 2000;
    p.rchar = static_cast<uint64_t>(i) * 4096;
    p.exe = product ? "/opt/kalvo/Kalvo" : "/usr/bin/" + p.comm;
    p.argv = {p.exe, product && i > 0 ? "--type=renderer" : "--flag", "--lang=en-US"};
    p.maps = maps;
    fixture.Write(p);
  }
}

void BM_PublishFixture(benchmark::State& state) {
  zc::testing::ScopedTempDir root;
  MakeTree(root.path(), static_cast<int>(state.range(0)));
  ProcInfoNt::Options options;
  options.roots.proc = root.path().string();
  options.gpu_source = zel::proc_detector::test::NoGpuSource();
  ProcInfoNt table(std::move(options));
  table.SetBrand({"Kalvo.exe", ""});
  Publication publication;
  for (auto _ : state) {
    if (!BuildPublication(table, {}, &publication)) state.SkipWithError("refresh failed");
    benchmark::DoNotOptimize(publication.top_n.data());
  }
  state.counters["processes"] = static_cast<double>(table.processes().size());
  state.counters["json_bytes"] = static_cast<double>(publication.top_n.size());
}
BENCHMARK(BM_PublishFixture)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// Argument: the length of the top list (the system-information page asks
// for 15, 0 is every process).
void BM_PublishRealProc(benchmark::State& state) {
  ProcInfoNt table(ProcInfoNt::Options{});
  table.SetBrand({"Kalvo.exe", ""});
  table.SetQuery({.sort_key = 2, .sort_info = 0, .top_n = static_cast<uint32_t>(state.range(0))});
  Publication publication;
  for (auto _ : state) {
    if (!BuildPublication(table, {}, &publication)) state.SkipWithError("refresh failed");
    benchmark::DoNotOptimize(publication.top_n.data());
  }
  state.counters["processes"] = static_cast<double>(table.processes().size());
}
BENCHMARK(BM_PublishRealProc)->Arg(0)->Arg(15)->Unit(benchmark::kMillisecond);

// The program's pass: a second apart, with the top 15, so the caches are as
// cold and the processes as changed as the loop finds them.
void BM_PublishRealProcOncePerSecond(benchmark::State& state) {
  ProcInfoNt table(ProcInfoNt::Options{});
  table.SetQuery({.sort_key = 2, .sort_info = 0, .top_n = 15});
  Publication publication;
  BuildPublication(table, {}, &publication);
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.ResumeTiming();
    if (!BuildPublication(table, {}, &publication)) state.SkipWithError("refresh failed");
  }
  state.counters["processes"] = static_cast<double>(table.processes().size());
}
BENCHMARK(BM_PublishRealProcOncePerSecond)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PsCommand(benchmark::State& state) {
  std::string output;
  int code = 0;
  for (auto _ : state) {
    if (!base::GetAppOutputWithExitCode({"ps", "-eo", "pid,ppid,rss,vsz,time,args"}, &output, &code) || code != 0) {
      state.SkipWithError("ps failed");
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.counters["lines"] = static_cast<double>(std::count(output.begin(), output.end(), '\n'));
}
BENCHMARK(BM_PsCommand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
