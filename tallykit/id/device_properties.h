// Device properties for the common header. The values are taken from the
// text of the Windows inventory commands; on Linux the same text is
// rendered from the system's own sources, so parsing is the same.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "tallykit/util/json.h"

namespace tallyer {

class DeviceSources {
 public:
  virtual ~DeviceSources() = default;
  // Standard output of `cmd /C command_text`, or a failure text.
  virtual std::expected<std::string, std::string> RunCommand(const std::string& command_text) = 0;
  // First non-zero adapter address as "00:1A:2B:3C:4D:5E".
  virtual std::optional<std::string> FirstMac() = 0;
  virtual int64_t TzOffsetSecs() = 0;
  virtual uint64_t UptimeMs() = 0;
  virtual int64_t NowSecs() = 0;
};

std::expected<std::string, std::string> RunPowershell(DeviceSources& src, const std::string& script);

// Members whose names are not in known.
std::map<std::string, Json> DeviceProperties(const std::set<std::string>& known, DeviceSources& src);

// Reads /sys, /proc and uname.
class LinuxDeviceSources final : public DeviceSources {
 public:
  std::expected<std::string, std::string> RunCommand(const std::string& command_text) override;
  std::optional<std::string> FirstMac() override;
  int64_t TzOffsetSecs() override;
  uint64_t UptimeMs() override;
  int64_t NowSecs() override;
};

}  // namespace tallyer
