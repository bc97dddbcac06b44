// A performance-counter query over the machine's own figures: the one
// counter here is the processor's performance, read when the query
// collects, at most every 500 ms whatever the callers' rate.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_WIN_PDH_HELPER_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_WIN_PDH_HELPER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/system_info/system_info/machine_sources.h"

namespace zel::plugin::system_info {

inline constexpr char kCpuPerformanceCounter[] = "\\Processor Information(_Total)\\% Processor Performance";

struct CounterValue {
  uint32_t status = 0;
  double value = 0;
};

class WinPdhQuery {
 public:
  // An open query that has collected once.
  explicit WinPdhQuery(const MachineSources* sources);

  // The handle of the added counter through `handle`; false (logged) for a
  // path that names no counter here.
  bool AddCounter(const std::string& path, int* handle);
  void Collect();
  CounterValue GetCounterDouble(int handle) const;

 private:
  const MachineSources* sources_;
  uint64_t last_collect_ms_ = 0;
  std::vector<CounterValue> counters_;
};

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_WIN_PDH_HELPER_H_
