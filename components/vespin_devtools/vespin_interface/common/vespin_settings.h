#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_COMMON_VESPIN_SETTINGS_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_COMMON_VESPIN_SETTINGS_H_

#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace vespin_interface {

struct VespinTimingDefaults {
  int32_t ping_timeout_ms = 3000;
  int32_t ping_interval_ms = 500;
  int32_t traceroute_probe_timeout_ms = 2000;
  int32_t traceroute_interval_ms = 500;
  int32_t traceroute_probes_per_hop = 3;
  int32_t tcp_connect_timeout_ms = 1500;
  int32_t host_check_long_step_timeout_ms = 10000;
  int32_t host_check_step_timeout_ms = 5000;
};

// What the tasks read: written by the library's set-up and teardown, read
// from any of its threads, hence the lock.
class VespinSettings {
 public:
  static VespinSettings& Get();

  std::string access_key() const;
  void set_access_key(const std::string& key);
  std::string log_dir() const;
  void set_log_dir(const std::string& dir);
  std::string launch_time() const;
  void set_launch_time(const std::string& text);
  VespinTimingDefaults timing_defaults() const;
  // Tests shorten the time-outs; a reset brings the defaults back.
  void set_timing_defaults_for_testing(const VespinTimingDefaults& timing);
  // The host checks' step time-outs in percent of their fixed values (100
  // outside tests), so slow-host tests end quickly.
  int32_t time_scale_percent_for_testing() const;
  void set_time_scale_percent_for_testing(int32_t percent);

  // Empties the strings and restores the timing defaults.
  void Reset();

 private:
  mutable std::mutex mutex_;
  std::string access_key_;
  std::string log_dir_;
  std::string launch_time_;
  VespinTimingDefaults timing_;
  int32_t time_scale_percent_ = 100;
};

// A fixed time-out of the host checks and the single probes (ms) as it
// applies now: scaled by the test percentage.
int32_t ScaledStepTimeoutMs(int32_t ms);

// The Osprel-environment flag, process-wide.
void SetOsprelEnv();
bool IsOsprelEnv();
void ClearOsprelEnv();

// Configuration pushed to the library; nothing fills it here, so every
// lookup answers 0.
class VespinConfigList {
 public:
  static VespinConfigList& Get();
  void Append(nlohmann::json object);
  void Clear();
  // First object → object `section` → integer `key`; any missing step is 0.
  int32_t GetInt(const std::string& section, const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> list_;
};

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_COMMON_VESPIN_SETTINGS_H_
