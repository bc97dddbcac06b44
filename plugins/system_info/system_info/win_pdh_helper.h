// A performance-counter query: counters are read when the query collects,
// at most every 500 ms whatever the callers' rate.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_WIN_PDH_HELPER_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_WIN_PDH_HELPER_H_

#include <cstdint>
#include <functional>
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
  explicit WinPdhQuery(const MachineSources* sources) : sources_(sources) {}

  // Opens the query and collects once.
  bool Open();
  bool is_open() const { return open_; }
  // The handle of the added counter through `handle`.
  bool AddCounter(const std::string& path, int* handle);
  bool Collect();
  CounterValue GetCounterDouble(int handle) const;

 private:
  struct Counter {
    std::string path;
    std::function<bool(double*)> read;
    CounterValue value;
  };

  const MachineSources* sources_;
  bool open_ = false;
  bool collected_ = false;
  uint64_t last_collect_ms_ = 0;
  std::vector<Counter> counters_;
};

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_WIN_PDH_HELPER_H_
