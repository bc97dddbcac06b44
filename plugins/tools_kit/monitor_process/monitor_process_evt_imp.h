// The silent-exit entries of the Application log that belong to one stop of
// the watched program.
#ifndef PLUGINS_TOOLS_KIT_MONITOR_PROCESS_MONITOR_PROCESS_EVT_IMP_H_
#define PLUGINS_TOOLS_KIT_MONITOR_PROCESS_MONITOR_PROCESS_EVT_IMP_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "plugins/tools_kit/public/process_exit_info.h"
#include "win/event_log.h"

namespace zel::plugin::monitor_process {

inline constexpr char kProcessExitMonitorProvider[] = "Microsoft-Windows-ProcessExitMonitor";

// The matching entries, newest first; raises last_record_id to the highest
// accepted record id.
std::vector<ProcessExitInfo> QueryProcessExitEvents(uint64_t& last_record_id, const ProcessExitInfo& stop);

// The value at `path` when it renders with the expected type (an empty text
// renders as none).
std::optional<win::EvtVariant> RenderEventValue(const win::EventLogEntry& entry, std::string_view path,
                                                win::EvtVariantType expected);

// One entry as an exit record; nullopt when it is not 3000/3001 or 10 s old
// or older. *record_id gets the entry's record id.
std::optional<ProcessExitInfo> ReadExitEvent(const win::EventLogEntry& entry, uint64_t* record_id);

// Entries of the stop's program within 10 s of it, the list walked backwards.
std::vector<ProcessExitInfo> MatchExitEvents(const std::vector<ProcessExitInfo>& list, const ProcessExitInfo& stop);

}  // namespace zel::plugin::monitor_process

#endif  // PLUGINS_TOOLS_KIT_MONITOR_PROCESS_MONITOR_PROCESS_EVT_IMP_H_
