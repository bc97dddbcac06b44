// Settings the collection service sends: timer period, pack budget,
// real-time events and a block list; kept in the cache store.
#pragma once

#include <shared_mutex>
#include <string>
#include <vector>

#include "tallykit/util/json.h"

namespace tallyer {

class Context;

inline constexpr const char* kSettingsKey = "log_settings_config";

class ServerSettings {
 public:
  explicit ServerSettings(Context& ctx) : ctx_(ctx) {}

  void ApplyCached();
  // Runs once the device is registered.
  void Fetch();
  void Apply(const Json& config);

  bool IsRealtime(const std::string& name);
  std::vector<std::string> realtime_events();

 private:
  Context& ctx_;
  std::shared_mutex rt_mu_;
  std::vector<std::string> realtime_;
};

}  // namespace tallyer
