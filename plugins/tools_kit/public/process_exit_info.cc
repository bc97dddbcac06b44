/*
 * Converts a process exit report and the monitor's start reply to JSON and back. Each record has
 * one table pairing JSON keys with struct members, and its writer and parser share that table, so
 * a key renamed there changes in both directions at once. The parsers fill a local record and
 * return it only if the read succeeds.
 */
#include "plugins/tools_kit/public/process_exit_info.h"

#include "base/json_text.h"
#include "plugins/common/record_fields.h"

namespace zel::plugin::monitor_process {

using record_fields::Field;
using record_fields::kFailing;

namespace {

const auto kExitInfoFields = std::make_tuple(
    Field{"exit_type", &ProcessExitInfo::exit_type}, Field{"exit_code", &ProcessExitInfo::exit_code},
    Field{"exit_process_id", &ProcessExitInfo::exit_process_id},
    Field{"terminate_process_id", &ProcessExitInfo::terminate_process_id},
    Field{"exit_time_s", &ProcessExitInfo::exit_time_s}, Field{"running_time_ms", &ProcessExitInfo::running_time_ms},
    Field{"process_name", &ProcessExitInfo::process_name},
    Field{"terminate_process_name", &ProcessExitInfo::terminate_process_name},
    Field{"exit_code_text", &ProcessExitInfo::exit_code_text});

const auto kResultFields = std::make_tuple(Field{"error_code", &MonitorProcessResult::error_code},
                                           Field{"error_code_text", &MonitorProcessResult::error_code_text});

}  // namespace

void to_json(nlohmann::json& json, const ProcessExitInfo& info) { record_fields::Write(json, info, kExitInfoFields); }

std::optional<ProcessExitInfo> ParseProcessExitInfo(std::string_view text) {
  ProcessExitInfo info;
  // A missing key is no failure: "{}" gives a record with its defaults. A key that is present with
  // null or another wrong kind fails the whole text.
  if (!record_fields::Read(base::ParseJsonText(text), &info, kExitInfoFields, kFailing)) return std::nullopt;
  return info;
}

void to_json(nlohmann::json& json, const MonitorProcessResult& result) {
  record_fields::Write(json, result, kResultFields);
}

std::optional<MonitorProcessResult> ParseMonitorProcessResult(std::string_view text) {
  MonitorProcessResult result;
  if (!record_fields::Read(base::ParseJsonText(text), &result, kResultFields, kFailing)) return std::nullopt;
  return result;
}

}  // namespace zel::plugin::monitor_process
