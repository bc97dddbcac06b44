// Builds /proc-like trees for the process table's tests and benchmark.
#ifndef PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_TEST_PROC_FIXTURE_H_
#define PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_TEST_PROC_FIXTURE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/system_info/process_detector/proc_info_nt_gpu.h"

namespace zel::proc_detector::test {

struct FakeProcess {
  uint32_t pid = 0;
  uint32_t parent_pid = 1;
  std::string comm = "proc";
  uint64_t start_ticks = 100;
  uint64_t utime = 0, stime = 0;  // clock ticks
  uint64_t minflt = 0, majflt = 0;
  uint64_t resident = 0, shared = 0, data = 0;  // pages
  uint64_t swap_kb = 0;                          // VmSwap of status
  uint64_t rchar = 0, wchar = 0, syscr = 0, syscw = 0;
  bool readable_io = true;
  std::string exe;                 // target of the exe link; none when empty
  std::vector<std::string> argv;   // cmdline
  std::string maps;
};

// A counter source that never opens: no GPU figures.
std::unique_ptr<GpuCounterSource> NoGpuSource();

class ProcFixture {
 public:
  explicit ProcFixture(std::filesystem::path root);

  // The "cpu" line in clock ticks, the processor count and the boot time.
  void SetSystem(uint64_t user, uint64_t system, uint64_t idle, int processors, uint64_t boot_time_s = 1700000000);
  // The text of uptime; "100.00 100.00" until set.
  void SetUptime(const std::string& text);
  // meminfo's swap lines; no swap until set.
  void SetSwap(uint64_t total_kb, uint64_t free_kb);
  void Write(const FakeProcess& process);
  void Remove(uint32_t pid);

  std::string root() const { return root_.string(); }

 private:
  std::filesystem::path root_;
};

}  // namespace zel::proc_detector::test

#endif  // PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_TEST_PROC_FIXTURE_H_
