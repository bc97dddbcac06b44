#include "plugins/tools_kit/public/process_exit_info.h"

#include "base/json_text.h"
#include "plugins/common/record_reader.h"

namespace zel::plugin::monitor_process {

void to_json(nlohmann::json& json, const ProcessExitInfo& info) {
  json = {{"exit_type", info.exit_type},
          {"exit_code", info.exit_code},
          {"exit_process_id", info.exit_process_id},
          {"terminate_process_id", info.terminate_process_id},
          {"exit_time_s", info.exit_time_s},
          {"running_time_ms", info.running_time_ms},
          {"process_name", info.process_name},
          {"terminate_process_name", info.terminate_process_name},
          {"exit_code_text", info.exit_code_text}};
}

bool ReadRecord(const nlohmann::json& json, ProcessExitInfo* info) {
  using record_reader::Member;
  return json.is_object() && Member(json, "exit_type", &info->exit_type) &&
         Member(json, "exit_code", &info->exit_code) && Member(json, "exit_process_id", &info->exit_process_id) &&
         Member(json, "terminate_process_id", &info->terminate_process_id) &&
         Member(json, "exit_time_s", &info->exit_time_s) && Member(json, "running_time_ms", &info->running_time_ms) &&
         Member(json, "process_name", &info->process_name) &&
         Member(json, "terminate_process_name", &info->terminate_process_name) &&
         Member(json, "exit_code_text", &info->exit_code_text);
}

std::optional<ProcessExitInfo> ParseProcessExitInfo(std::string_view text) {
  ProcessExitInfo info;
  if (!ReadRecord(base::ParseJsonText(text), &info)) return std::nullopt;
  return info;
}

void to_json(nlohmann::json& json, const MonitorProcessResult& result) {
  json = {{"error_code", result.error_code}, {"error_code_text", result.error_code_text}};
}

bool ReadRecord(const nlohmann::json& json, MonitorProcessResult* result) {
  using record_reader::Member;
  return json.is_object() && Member(json, "error_code", &result->error_code) &&
         Member(json, "error_code_text", &result->error_code_text);
}

std::optional<MonitorProcessResult> ParseMonitorProcessResult(std::string_view text) {
  MonitorProcessResult result;
  if (!ReadRecord(base::ParseJsonText(text), &result)) return std::nullopt;
  return result;
}

}  // namespace zel::plugin::monitor_process
