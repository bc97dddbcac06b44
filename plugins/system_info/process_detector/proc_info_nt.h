// The live process table behind the process detector.
#ifndef PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_PROC_INFO_NT_H_
#define PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_PROC_INFO_NT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "plugins/system_info/public/records.h"
#include "plugins/system_info/common/text_file.h"
#include "plugins/system_info/process_detector/proc_info_nt_gpu.h"
#include "plugins/system_info/process_detector/proc_info_nt_tools.h"

namespace zel::proc_detector {

// One process as it is carried from round to round; pid and start_ticks together identify it.
struct ProcEntry {
  uint64_t create_time = 0;  // 100 ns since the Unix epoch
  uint64_t start_ticks = 0;
  bool accessible = false;   // image and modules can be read
  // Set on every entry before a snapshot is applied and cleared for those found in it; entries
  // still marked are erased.
  bool stale = false;
  uint32_t pid = 0;
  uint32_t parent_pid = 0;
  uint64_t running_time = 0;  // microseconds
  uint64_t cpu_time = 0;
  // Growth of cpu_time between the last two samples, in the same 100 ns units as
  // interval_cpu_time_.
  uint64_t cpu_delta = 0;
  uint64_t private_bytes = 0;
  uint64_t working_set = 0;
  uint64_t private_working_set = 0;
  uint32_t page_faults = 0;
  uint64_t read_bytes = 0, write_bytes = 0, read_ops = 0, write_ops = 0;
  uint64_t read_bytes_delta = 0, write_bytes_delta = 0, read_ops_delta = 0, write_ops_delta = 0;
  std::string name;
  std::string path;
  std::string cmd_line;
};

// Descending order by the chosen quantity; equal ones keep their order.
bool ProcUsageBefore(const sysinfo::ProcUsageInfo& a, const sysinfo::ProcUsageInfo& b, uint8_t sort_key,
                     uint32_t sort_info);

class ProcInfoNt {
 public:
  struct Options {
    sysinfo::SystemRoots roots;
    std::function<base::Time()> now;               // default: base::Time::Now
    std::unique_ptr<GpuCounterSource> gpu_source;  // default: DRM statistics under the roots
  };

  // The program's table, reading the real machine.
  static ProcInfoNt& GetInstance();

  explicit ProcInfoNt(Options options);
  ProcInfoNt(const ProcInfoNt&) = delete;
  ProcInfoNt& operator=(const ProcInfoNt&) = delete;

  bool Refresh();
  // Null while no processor interval has been set. The GPU figures come from the last
  // gpu().Sample(), which Refresh does not call.
  std::shared_ptr<sysinfo::ProcUsageInfo> MakeUsageInfo(const ProcEntry& entry) const;
  // Refresh calls this itself. A separate call just before it can use up the interval, and that
  // Refresh then leaves the counters as they were.
  bool UpdateCpuInterval();
  float GetSystemCpuFraction();
  bool Restart(const sysinfo::ProcRestartParam& param);
  void TerminateIfNamed(const ProcEntry& entry, const std::string& name);

  const std::unordered_map<uint32_t, std::shared_ptr<ProcEntry>>& processes() const { return processes_; }
  // Rebuilt with new records by each successful Refresh, so a copied pointer keeps showing the old
  // round.
  const std::vector<std::shared_ptr<sysinfo::ProcUsageInfo>>& sorted() const { return sorted_; }
  uint64_t interval_ms() const { return interval_ms_; }
  uint64_t interval_cpu_time() const { return interval_cpu_time_; }
  GpuEngineSampler& gpu() { return gpu_; }
  const sysinfo::SystemRoots& roots() const { return roots_; }

  uint8_t sort_key() const { return sort_key_; }
  uint32_t sort_info() const { return sort_info_; }
  uint32_t top_n() const { return top_n_; }
  void SetQuery(const sysinfo::ProcQueryInfo& query);
  const std::string& brand_name() const { return brand_name_; }
  void SetBrand(const sysinfo::ProcPathInfo& brand);

 private:
  // Must stay ahead of reader_ and gpu_, which are built from it: members are initialised in the
  // order of declaration.
  sysinfo::SystemRoots roots_;
  std::function<base::Time()> now_;
  std::unordered_map<uint32_t, std::shared_ptr<ProcEntry>> processes_;
  std::vector<std::shared_ptr<sysinfo::ProcUsageInfo>> sorted_;
  uint64_t last_cpu_total_ = 0;
  uint64_t interval_cpu_time_ = 0;
  uint64_t interval_ms_ = 0;
  // Stays empty, and is asked for again, until a read succeeds; fixed after that.
  std::optional<base::Time> boot_time_;
  uint32_t processor_count_ = 0;  // read once
  ProcessSnapshotReader reader_;
  std::vector<ProcRecord> snapshot_;
  uint32_t top_n_ = 0;
  std::string brand_name_;
  std::string brand_path_;
  // No case of ProcUsageBefore takes 2, so the default order is by processor usage.
  uint8_t sort_key_ = 2;
  uint32_t sort_info_ = 255;
  // Totals of GetSystemCpuFraction alone, so that its calls do not shorten the interval Refresh
  // measures.
  uint64_t fraction_total_ = 0;
  uint64_t fraction_busy_ = 0;
  float fraction_ = 0;
  GpuEngineSampler gpu_;
};

}  // namespace zel::proc_detector

#endif  // PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_PROC_INFO_NT_H_
