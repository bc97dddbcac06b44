// Device registration: asks the service for the device and install ids
// until it gets a valid answer, pausing between attempts on timers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "tallykit/util/json.h"

namespace tallyer {

class Context;

struct DeviceIdInfo {
  uint64_t device_id = 0;
  std::optional<std::string> device_id_str;
  uint64_t install_id = 0;
  std::optional<std::string> install_id_str;
};

// Nothing when the reply is not an object or a listed member has another type.
std::optional<DeviceIdInfo> DecodeDeviceIdInfo(const Json& reply);

inline constexpr std::array<int64_t, 10> kRetryDelaysMs = {100,    15000,  20000,  20000,  60000,
                                                           60000,  180000, 180000, 540000, 540000};
inline constexpr int64_t kMaxRetryDelayMs = 540000;

class Registrar {
 public:
  explicit Registrar(Context& ctx) : ctx_(ctx) {}
  // Runs attempts on the worker runtime until one succeeds.
  void Start(std::function<void(uint64_t)> on_registered);
  uint64_t retry_count() const { return retry_count_.load(); }

 private:
  void Attempt();
  // The failure text of one attempt, or nothing on success.
  std::optional<std::string> TryOnce();
  void ScheduleRetry();

  Context& ctx_;
  std::function<void(uint64_t)> on_registered_;
  std::atomic<uint64_t> retry_count_{0};
};

}  // namespace tallyer
