// One process exit as the process-exit monitor reports it (the payload of
// "event.monitor.process") and the monitor's start reply.
#ifndef PLUGINS_TOOLS_KIT_PUBLIC_PROCESS_EXIT_INFO_H_
#define PLUGINS_TOOLS_KIT_PUBLIC_PROCESS_EXIT_INFO_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zel::plugin::monitor_process {

struct ProcessExitInfo {
  int32_t exit_type = 0;  // 0 kernel stop, 1 ended itself, 2 ended by another process
  uint32_t exit_code = 0;
  uint32_t exit_process_id = 0;
  uint32_t terminate_process_id = 0;
  uint64_t exit_time_s = 0;
  uint64_t running_time_ms = 0;
  std::string process_name;
  std::string terminate_process_name;
  std::string exit_code_text;

  bool operator==(const ProcessExitInfo&) const = default;
};

// The reply of "action.monitor.process.start".
struct MonitorProcessResult {
  int32_t error_code = 0;       // 0 started, 5 access denied
  std::string error_code_text;  // the system's message when not 0

  bool operator==(const MonitorProcessResult&) const = default;
};

void to_json(nlohmann::json& json, const MonitorProcessResult& result);
// nullopt for text that is not a JSON object or has a member of another type.
std::optional<MonitorProcessResult> ParseMonitorProcessResult(std::string_view text);

void to_json(nlohmann::json& json, const ProcessExitInfo& info);
// nullopt for text that is not a JSON object or has a member of another type.
std::optional<ProcessExitInfo> ParseProcessExitInfo(std::string_view text);

}  // namespace zel::plugin::monitor_process

#endif  // PLUGINS_TOOLS_KIT_PUBLIC_PROCESS_EXIT_INFO_H_
