/*
 * Turns the cumulative engine times that the kernel reports for open DRM files into usage
 * percentages per process, adapter and engine type. DrmCounterSource walks the proc tree and
 * returns one timestamped sample. GpuEngineSampler::Sample opens the source when needed, takes a
 * sample and hands it to Compute, which stores the growth since the sample before and the time
 * between the two. GetUsage only divides these stored figures, so it shows nothing new until
 * Sample runs again.
 */
#include "plugins/system_info/process_detector/proc_info_nt_gpu.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>

#include "base/logging.h"
#include "plugins/system_info/common/drm_cards.h"
#include "plugins/system_info/common/luid.h"

namespace zel::proc_detector {

using sysinfo::ParseUint64;

namespace {

constexpr int kMaxOpenAttempts = 3;
constexpr uint64_t kLongInterval = 600000000;  // 60 s in 100 ns
constexpr uint64_t kOneSecond = 10000000;

bool ParsePid(std::string_view word, uint32_t* pid) {
  uint64_t value = 0;
  // Names that are not numbers are not processes. Larger values are refused because the cast would
  // turn 4294967297 into pid 1.
  if (!ParseUint64(word, &value) || value > UINT32_MAX) return false;
  *pid = static_cast<uint32_t>(value);
  return true;
}

// The monotonic clock does not jump when the wall clock is set, so the differences between samples
// stay usable.
uint64_t MonotonicNow100ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kOneSecond + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// DRM client statistics (drm-engine-<name>: <ns> ns) of every open DRM file.
class DrmCounterSource : public GpuCounterSource {
 public:
  explicit DrmCounterSource(sysinfo::SystemRoots roots) : roots_(std::move(roots)) {}

  bool Open() override {
    // Without a hardware adapter there is nothing to count.
    if (Adapters().empty()) {
      LOG(INFO) << "open perf handle failed, status " << ENOENT;
      return false;
    }
    return true;
  }

  std::map<uint32_t, EngineCounts> Adapters() override {
    std::map<uint32_t, EngineCounts> adapters;
    for (const sysinfo::DrmCard& card : sysinfo::ListDrmCards(roots_.sys)) {
      // One engine of each type, so Compute divides by 1. Software cards are left out, and the
      // sampler then ignores their figures.
      if (!card.software) adapters[card.luid.low] = EngineCounts{1, 1, 1, 1, 1};
    }
    return adapters;
  }

  // Goes through processes, then descriptors, then engine lines. What cannot be read is skipped,
  // and the result is true even when nothing was found.
  bool Query(GpuCounterSample* sample) override {
    sample->engines.clear();
    sample->processes.clear();
    sample->timestamp = MonotonicNow100ns();
    std::string text;
    char target[256];
    for (const std::string& pid_name : sysinfo::ListDirectory(roots_.proc)) {
      uint32_t pid = 0;
      if (!ParsePid(pid_name, &pid) || pid == 0) continue;
      std::string base = roots_.proc + "/" + pid_name;
      std::set<std::string> clients;
      std::set<uint32_t> adapters_seen;
      for (const std::string& fd : sysinfo::ListDirectory(base + "/fd")) {
        ssize_t n = ::readlink((base + "/fd/" + fd).c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        std::string_view link(target, static_cast<size_t>(n));
        if (!link.starts_with("/dev/dri/")) continue;
        if (!sysinfo::ReadTextFileInto(base + "/fdinfo/" + fd, &text)) continue;
        std::optional<std::string_view> client = sysinfo::FindKeyValue(text, "drm-client-id", ':');
        // Duplicated descriptors of one DRM client repeat the same totals; counting the client
        // once per process avoids adding them twice.
        if (!client || !clients.insert(std::string(*client)).second) continue;
        std::optional<std::string_view> pdev = sysinfo::FindKeyValue(text, "drm-pdev", ':');
        // Without drm-pdev the address is looked up by node name, which is the link without its
        // first 9 characters: /dev/dri/card0 gives card0.
        std::string address = pdev ? std::string(*pdev)
                                   : sysinfo::BusAddressOfDrmNode(roots_.sys, std::string(link.substr(9)));
        const uint32_t luid = sysinfo::LuidForDevice(address).low;
        // The last value is counter1. Being nonzero, it makes Compute create a node on a known
        // adapter, so a process with a client but no engine time still shows up with 0.
        if (adapters_seen.insert(luid).second) sample->processes.push_back({pid, luid, 0, 0, 1});
        std::string_view rest(text);
        while (!rest.empty()) {
          size_t nl = rest.find('\n');
          std::string_view line = rest.substr(0, nl);
          rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
          // Capacity lines share the prefix but hold no running time.
          if (!line.starts_with("drm-engine-") || line.starts_with("drm-engine-capacity-")) continue;
          size_t colon = line.find(':');
          if (colon == std::string_view::npos) continue;
          // The prefix is 11 characters long: "drm-engine-render: 1500 ns" gives render and 1500,
          // stored as 15 units of 100 ns.
          std::string_view engine = line.substr(11, colon - 11);
          std::vector<std::string_view> value = sysinfo::SplitWhitespace(line.substr(colon + 1));
          uint64_t ns = 0;
          if (value.empty() || !ParseUint64(value[0], &ns)) continue;
          // Built from parts that stay the same between samples, so Compute can find the earlier
          // total of the same engine.
          const uint32_t instance =
              sysinfo::StableId(pid_name + "/" + address + "/" + std::string(*client) + "/" + std::string(engine));
          sample->engines.push_back({instance, pid, luid, EngineTypeOf(engine), ns / 100, sample->timestamp});
        }
      }
    }
    return true;
  }

 private:
  sysinfo::SystemRoots roots_;
};

}  // namespace

// Names must match exactly, apart from encoders, where names such as enc_0 count too.
EngineType EngineTypeOf(std::string_view drm_engine) {
  if (drm_engine == "render" || drm_engine == "gfx" || drm_engine == "rcs") return EngineType::k3D;
  if (drm_engine == "copy" || drm_engine == "bcs" || drm_engine == "sdma") return EngineType::kCopy;
  if (drm_engine == "enc" || drm_engine.starts_with("enc_")) return EngineType::kVideoEncode;
  if (drm_engine == "video" || drm_engine == "dec" || drm_engine == "vcs") return EngineType::kVideoDecode;
  return EngineType::kOther;
}

std::unique_ptr<GpuCounterSource> CreateDrmCounterSource(const sysinfo::SystemRoots& roots) {
  return std::make_unique<DrmCounterSource>(roots);
}

GpuEngineSampler::GpuEngineSampler(std::unique_ptr<GpuCounterSource> source) : source_(std::move(source)) {}

// A failed open is tried again on later calls, up to three in all; after that the sampler stays
// closed and GetUsage returns empty lists.
bool GpuEngineSampler::EnsureOpen() {
  if (open_) return true;
  if (!source_ || open_attempts_ >= kMaxOpenAttempts) return false;
  ++open_attempts_;
  open_ = source_->Open();
  return open_;
}

void GpuEngineSampler::Sample() {
  if (!EnsureOpen()) return;
  GpuCounterSample sample;
  if (!source_->Query(&sample)) return;
  if (adapters_.empty()) adapters_ = source_->Adapters();
  // Engines that did no work yet are left out, as empty instances.
  std::erase_if(sample.engines, [](const GpuCounterSample::Engine& e) { return e.running_time == 0; });
  // Compute takes the time of the whole sample from its first engine.
  for (GpuCounterSample::Engine& engine : sample.engines) engine.sample_time = sample.timestamp;
  last_ = std::move(sample);
  Compute(last_);
}

GpuEngineSampler::ProcessEntry& GpuEngineSampler::Entry(uint32_t pid) {
  std::shared_ptr<ProcessEntry>& entry = processes_[pid];
  if (!entry) entry = std::make_shared<ProcessEntry>();
  return *entry;
}

GpuEngineSampler::AdapterNode* GpuEngineSampler::Node(uint32_t pid, uint32_t adapter) {
  // Tested before Entry, which would otherwise create a process entry for an unknown adapter.
  if (!adapters_.contains(adapter)) return nullptr;
  AdapterNode& node = Entry(pid).adapters[adapter];
  node.adapter_id = adapter;
  return &node;
}

void GpuEngineSampler::Compute(const GpuCounterSample& sample) {
  for (const GpuCounterSample::Process& process : sample.processes) {
    if (process.counter1 == 0 && process.counter4 == 0 && process.counter5 == 0) continue;
    AdapterNode* node = Node(process.pid, process.adapter);
    if (!node) continue;
    std::array<uint64_t, 3> values{process.counter1, process.counter4, process.counter5};
    for (size_t i = 0; i < values.size(); ++i) {
      node->counter_changes[i] = values[i] - node->counters[i];
      node->counters[i] = values[i];
    }
  }

  // Holds only the engines of this sample and then replaces previous_running_, so ended clients
  // drop out.
  std::unordered_map<uint32_t, uint64_t> running;
  for (const GpuCounterSample::Engine& engine : sample.engines) {
    AdapterNode* node = Node(engine.pid, engine.adapter);
    if (!node) continue;
    running[engine.instance_id] = engine.running_time;
    auto old = previous_running_.find(engine.instance_id);
    uint64_t value = engine.running_time;
    if (old != previous_running_.end()) value = engine.running_time - old->second;
    // Adds growth rather than totals, so a closing client cannot make the sum fall. Two render
    // clients going from 100 to 150 and from 300 to 320 add 50 + 20 = 70.
    node->running[static_cast<size_t>(engine.type)] += value;
  }
  previous_running_ = std::move(running);

  // front() needs at least one engine; without one the earlier figures stay.
  if (sample.engines.empty()) return;
  uint64_t t = sample.engines.front().sample_time;
  // Processes without engines in this sample are covered too: their running equals previous, so
  // busy becomes 0.
  for (auto& [pid, entry] : processes_) {
    entry->interval = t - entry->last_sample_time;
    entry->last_sample_time = t;
    if (entry->interval > kLongInterval) entry->interval = kOneSecond;
    for (auto& [adapter, node] : entry->adapters) {
      auto counts = adapters_.find(adapter);
      if (counts == adapters_.end()) {
        LOG(INFO) << "no find luid in gpu engine ?";
        continue;
      }
      for (size_t type = 0; type < 5; ++type) {
        if (counts->second[type] == 0) continue;
        node.busy[type] = (node.running[type] - node.previous[type]) / counts->second[type];
        node.previous[type] = node.running[type];
      }
    }
  }
}

std::vector<sysinfo::GpuUsage> GpuEngineSampler::GetUsage(uint32_t pid) const {
  std::vector<sysinfo::GpuUsage> list;
  auto it = processes_.find(pid);
  if (it == processes_.end()) return list;
  const ProcessEntry& entry = *it->second;
  for (const auto& [adapter, node] : entry.adapters) {
    sysinfo::GpuUsage usage;
    usage.adapter_luid = adapter;
    // Without an interval yet there is no rate: 0, not a division by zero.
    auto percent = [&](size_t type) {
      // Busy time over elapsed time: 2,500,000 units in 10,000,000 give 25 percent.
      return entry.interval == 0 ? 0.0f
                                 : static_cast<float>(static_cast<double>(node.busy[type]) * 100.0 /
                                                      static_cast<double>(entry.interval));
    };
    // The indexes follow the order of EngineType.
    usage.gpu_usage_3d_percent = percent(0);
    usage.gpu_usage_copy_percent = percent(1);
    usage.gpu_usage_encode_percent = percent(2);
    usage.gpu_usage_decode_percent = percent(3);
    usage.gpu_usage_other_percent = percent(4);
    list.push_back(usage);
  }
  return list;
}

}  // namespace zel::proc_detector
