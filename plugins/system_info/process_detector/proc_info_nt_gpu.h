// Per-process GPU engine usage from counter samples.
#ifndef PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_PROC_INFO_NT_GPU_H_
#define PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_PROC_INFO_NT_GPU_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugins/system_info/public/records.h"
#include "plugins/system_info/common/text_file.h"

namespace zel::proc_detector {

// Engine types, in the order of the figures.
enum class EngineType { k3D, kCopy, kVideoEncode, kVideoDecode, kOther };

// Engines per type, in the order 3D, copy, video encode, video decode, other.
using EngineCounts = std::array<uint32_t, 5>;

// One reply of the counter source, already split by process, adapter (the
// low part of its LUID) and engine type.
struct GpuCounterSample {
  struct Engine {
    uint32_t instance_id = 0;  // the same engine of the same client in every sample
    uint32_t pid = 0;
    uint32_t adapter = 0;
    EngineType type = EngineType::kOther;
    uint64_t running_time = 0;  // 100 ns, cumulative
    uint64_t sample_time = 0;
  };
  struct Process {
    uint32_t pid = 0;
    uint32_t adapter = 0;
    uint64_t counter5 = 0;
    uint64_t counter4 = 0;
    uint64_t counter1 = 0;
  };
  uint64_t timestamp = 0;  // 100 ns
  std::vector<Engine> engines;
  std::vector<Process> processes;
};

// Where the counters come from: the DRM client statistics of the machine,
// or a fixture.
class GpuCounterSource {
 public:
  virtual ~GpuCounterSource() = default;
  virtual bool Open() = 0;
  virtual bool Query(GpuCounterSample* sample) = 0;
  // Hardware adapters by the low part of their LUID.
  virtual std::map<uint32_t, EngineCounts> Adapters() = 0;
};

// Reads drm-engine-* figures from /proc/<pid>/fdinfo for the DRM cards
// under <sys>/class/drm.
std::unique_ptr<GpuCounterSource> CreateDrmCounterSource(const sysinfo::SystemRoots& roots);

// The type of a DRM engine name (render, copy, video, ...); unknown names
// count as other.
EngineType EngineTypeOf(std::string_view drm_engine);

class GpuEngineSampler {
 public:
  explicit GpuEngineSampler(std::unique_ptr<GpuCounterSource> source);

  void Sample();
  std::vector<sysinfo::GpuUsage> GetUsage(uint32_t pid) const;

 private:
  struct AdapterNode {
    uint32_t adapter_id = 0;
    std::array<uint64_t, 5> running{};
    std::array<uint64_t, 5> previous{};
    std::array<uint64_t, 5> busy{};
    std::array<uint64_t, 3> counters{};
    std::array<uint64_t, 3> counter_changes{};
  };
  struct ProcessEntry {
    uint64_t last_sample_time = 0;
    uint64_t interval = 0;
    std::map<uint32_t, AdapterNode> adapters;
  };

  bool EnsureOpen();
  void Compute(const GpuCounterSample& sample);
  ProcessEntry& Entry(uint32_t pid);
  // The process's node of `adapter`; null when the adapter is not a known one.
  AdapterNode* Node(uint32_t pid, uint32_t adapter);

  std::unique_ptr<GpuCounterSource> source_;
  bool open_ = false;
  int open_attempts_ = 0;
  std::unordered_map<uint32_t, std::shared_ptr<ProcessEntry>> processes_;
  std::map<uint32_t, EngineCounts> adapters_;
  std::unordered_map<uint32_t, uint64_t> previous_running_;
  GpuCounterSample last_;
};

}  // namespace zel::proc_detector

#endif  // PLUGINS_SYSTEM_INFO_PROCESS_DETECTOR_PROC_INFO_NT_GPU_H_
