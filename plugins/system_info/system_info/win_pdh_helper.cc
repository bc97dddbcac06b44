/*
 * Keeps the last reading of each added counter and refreshes them all together in Collect.
 * GetCounterDouble only returns what is stored, so callers must collect first. The sources are
 * borrowed and must outlive the query.
 */
#include "plugins/system_info/system_info/win_pdh_helper.h"

#include "base/logging.h"
#include "plugins/system_info/system_info/machine_facts.h"

namespace zel::plugin::system_info {

namespace {
constexpr uint64_t kMinCollectIntervalMs = 500;
constexpr uint32_t kNoData = 0x800007D5;
constexpr uint32_t kNoObject = 0xC0000BB8;
}  // namespace

WinPdhQuery::WinPdhQuery(const MachineSources* sources) : sources_(sources) {
  last_collect_ms_ = sources_->tick_ms ? sources_->tick_ms() : 0;
}

bool WinPdhQuery::AddCounter(const std::string& path, int* handle) {
  if (path.find('*') != std::string::npos) {
    // No counter set here has instances to expand.
    LOG(INFO) << "expand counter name failed, status 0x" << std::hex << kNoObject;
    return false;
  }
  if (path != kCpuPerformanceCounter) {
    LOG(INFO) << "add counter failed, status 0x" << std::hex << kNoObject;
    return false;
  }
  // A new counter reports kNoData until a collection succeeds. Handles are the index plus one, so
  // the first is 1 and 0 is never valid.
  counters_.push_back({kNoData, 0});
  *handle = static_cast<int>(counters_.size());
  return true;
}

void WinPdhQuery::Collect() {
  uint64_t now = sources_->tick_ms ? sources_->tick_ms() : 0;
  // The constructor's time counts too: a query made at 1000 ignores calls until 1500.
  if (now - last_collect_ms_ < kMinCollectIntervalMs) return;
  last_collect_ms_ = now;
  for (CounterValue& counter : counters_) {
    double value = 0;
    counter = ReadProcessorPerformance(*sources_, &value) ? CounterValue{0, value} : CounterValue{kNoData, 0};
  }
}

CounterValue WinPdhQuery::GetCounterDouble(int handle) const {
  if (handle <= 0 || static_cast<size_t>(handle) > counters_.size()) return {0, 0.0};
  return counters_[static_cast<size_t>(handle) - 1];
}

}  // namespace zel::plugin::system_info
