#include "plugins/system_info/system_info/win_pdh_helper.h"

#include "base/logging.h"
#include "plugins/system_info/system_info/machine_facts.h"

namespace zel::plugin::system_info {

namespace {
constexpr uint64_t kMinCollectIntervalMs = 500;
constexpr uint32_t kNoData = 0x800007D5;
constexpr uint32_t kNoObject = 0xC0000BB8;
}  // namespace

bool WinPdhQuery::Open() {
  open_ = true;
  if (!Collect()) {
    LOG(INFO) << "collect data first time failed";
    open_ = false;
    return false;
  }
  return true;
}

bool WinPdhQuery::AddCounter(const std::string& path, int* handle) {
  if (!open_) {
    LOG(INFO) << "add counter failed, query is null";
    return false;
  }
  if (path.find('*') != std::string::npos) {
    // No counter set here has instances to expand.
    LOG(INFO) << "expand counter name failed, status 0x" << std::hex << kNoObject;
    return false;
  }
  if (path != kCpuPerformanceCounter) {
    LOG(INFO) << "add counter failed, status 0x" << std::hex << kNoObject;
    return false;
  }
  const MachineSources* sources = sources_;
  counters_.push_back({path, [sources](double* v) { return ReadProcessorPerformance(*sources, v); }, {}});
  *handle = static_cast<int>(counters_.size());
  return true;
}

bool WinPdhQuery::Collect() {
  if (!open_) {
    LOG(INFO) << "collect data failed, query is null";
    return false;
  }
  uint64_t now = sources_->tick_ms ? sources_->tick_ms() : 0;
  if (collected_ && now - last_collect_ms_ < kMinCollectIntervalMs) return true;
  collected_ = true;
  last_collect_ms_ = now;
  for (Counter& counter : counters_) {
    double value = 0;
    counter.value = counter.read(&value) ? CounterValue{0, value} : CounterValue{kNoData, 0};
  }
  return true;
}

CounterValue WinPdhQuery::GetCounterDouble(int handle) const {
  if (handle <= 0 || static_cast<size_t>(handle) > counters_.size()) return {0, 0.0};
  return counters_[static_cast<size_t>(handle) - 1].value;
}

}  // namespace zel::plugin::system_info
