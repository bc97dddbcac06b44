// Packing a log folder with this code and with Debian's zip, and a full dump
// of a process with 1 GiB of touched memory beside a bare copy of the same
// memory into a file.
//   tools_kit_bench [--benchmark_filter=...]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "plugins/tools_kit/zip_package.h"
#include "win/minidump.h"
#include "win/dump_test_support.h"

namespace {

namespace fs = std::filesystem;
using zel::plugin::tools_kit::PacketLogDirParam;

// Made on first use and shared by the benchmarks; the pid in the name keeps runs at the same time
// apart. main removes the whole tree at the end.
const fs::path& Root() {
  static const fs::path root = [] {
    fs::path dir = fs::temp_directory_path() / ("tools_kit_bench." + std::to_string(getpid()));
    fs::create_directories(dir / "logs");
    return dir;
  }();
  return root;
}

// 200 MiB of log-like lines in 4000 files of 50 KiB, in 40 folders.
void MakeLogs() {
  // Both packing benchmarks call this, but only the first call writes, so they pack the same
  // files.
  static bool made = false;
  if (made) return;
  made = true;
  // The fixed seed repeats the same number sequence in each run, which keeps the zip sizes
  // comparable.
  std::mt19937 random(7);
  const char* words[] = {"INFO", "WARNING", "request", "finished", "module", "loaded", "0x7ffd", "timeout",
                         "connection", "retry", "user", "session", "started", "kernel", "thread", "exit"};
  for (int f = 0; f < 4000; ++f) {
    fs::path dir = Root() / "logs" / ("d" + std::to_string(f % 40));
    fs::create_directories(dir);
    std::string text;
    // The size is tested between lines, so a file ends with the line that reaches 51200 bytes and
    // can be a little longer.
    while (text.size() < 50 * 1024) {
      text += "[" + std::to_string(random() % 100000) + ":" + std::to_string(random()) + "] ";
      for (int w = 0; w < 8; ++w) text += std::string(words[random() % 16]) + " ";
      text += "\n";
    }
    std::ofstream(dir / ("f" + std::to_string(f) + ".log"), std::ios::binary) << text;
  }
}

void BM_PackOurs(benchmark::State& state) {
  MakeLogs();
  // The archive is written beside the logs folder, not into it, so it does not become part of its
  // own input.
  PacketLogDirParam param{(Root() / "ours.zip").string(), {{"", Root().string(), {(Root() / "logs").string()}}}};
  for (auto _ : state) zel::plugin::tools_kit::PackLogDirs(param);
  state.counters["zip_bytes"] = static_cast<double>(fs::file_size(param.packet_full_path));
}

void BM_PackDebianZip(benchmark::State& state) {
  MakeLogs();
  std::string zip = (Root() / "debian.zip").string();
  for (auto _ : state) {
    // zip updates an archive that already exists, so the old one has to go for each pass to pack
    // from nothing. The removal is inside the timed loop.
    fs::remove(zip);
    // Changing into the root first makes zip store names such as logs/d0/f0.log instead of
    // absolute ones.
    std::string command = "cd '" + Root().string() + "' && zip -r -q -6 '" + zip + "' logs";
    if (system(command.c_str()) != 0) state.SkipWithError("zip failed");
  }
  state.counters["zip_bytes"] = static_cast<double>(fs::file_size(zip));
}

using Target = win::testing::DumpTarget;

// Started on the first call and reused, so both memory benchmarks look at the same process and its
// start-up stays outside the timed loops.
Target& BigTarget() {
  static Target t = win::testing::StartDumpTarget(1024);
  return t;
}

void BM_FullDump(benchmark::State& state) {
  Target& t = BigTarget();
  std::string path = (Root() / "full.dmp").string();
  for (auto _ : state) {
    win::ProcessHandle process = win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, false, t.pid);
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    // SkipWithError does not leave the loop body, so the descriptor is still closed after a failed
    // dump.
    if (!win::MiniDumpWriteDump(process, t.pid, fd, 0x61826)) state.SkipWithError("dump failed");
    close(fd);
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
}

// The readable regions copied with process_vm_readv, nothing else.
void BM_BareCopy(benchmark::State& state) {
  Target& t = BigTarget();
  std::string path = (Root() / "bare.bin").string();
  std::vector<char> buffer(1 << 20);
  uint64_t readable = 0;
  for (auto _ : state) {
    readable = 0;
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    std::ifstream maps("/proc/" + std::to_string(t.pid) + "/maps");
    uint64_t offset = 0;
    for (std::string line; std::getline(maps, line);) {
      uint64_t start = 0, end = 0;
      char perms[8] = {};
      if (sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[0] != 'r') continue;
      readable += end - start;
      for (uint64_t at = start; at < end;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(end - at, buffer.size()));
        iovec local{buffer.data(), want}, remote{reinterpret_cast<void*>(at), want};
        ssize_t got = process_vm_readv(t.pid, &local, 1, &remote, 1, 0);
        // A region can be listed as readable and still refuse the copy; the rest of it is given up
        // and the next line of maps is tried. readable_bytes can therefore exceed file_bytes.
        if (got <= 0) break;
        if (pwrite(fd, buffer.data(), static_cast<size_t>(got), static_cast<off_t>(offset)) != got) break;
        // Both positions move by what was really copied, since a read can come back short. offset
        // runs on across regions, so the file holds them back to back without the gaps between
        // their addresses.
        offset += static_cast<uint64_t>(got);
        at += static_cast<uint64_t>(got);
      }
    }
    close(fd);
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
  state.counters["readable_bytes"] = static_cast<double>(readable);
}

BENCHMARK(BM_PackOurs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PackDebianZip)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FullDump)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (BigTarget().pid > 0) BigTarget().process.Terminate();
  std::error_code ec;
  fs::remove_all(Root(), ec);
  return 0;
}
