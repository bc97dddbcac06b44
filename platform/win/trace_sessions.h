// The machine's named event-trace sessions. A session is system-wide: one
// process starts it and any other may stop it. Each lives as a file in
// <machine root>/trace_sessions, read and changed under flock. A session may
// name an owner process; once that process has ended the session is gone
// (as a real-time session ends with its consumer). Sessions without an owner
// stay until they are stopped. Names compare without regard to case.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/error_codes.h"

namespace win {

struct TraceSession {
  std::string name;      // as started
  std::string log_file;  // the file it writes; empty for a real-time session
  std::string settings;  // the starter's own text, kept as given
  pid_t owner_pid = 0;   // 0: no owner

  bool operator==(const TraceSession&) const = default;
};

std::filesystem::path TraceSessionDirectory();

// 0; ERROR_ALREADY_EXISTS when a live session has that name;
// ERROR_INVALID_PARAMETER for an empty or overlong name or an owner that is
// not running; else the file system's error (5 when the folder is not ours).
DWORD StartTraceSession(const TraceSession& session);
// 0 with the stopped session in *stopped; ERROR_WMI_INSTANCE_NOT_FOUND when
// no live session has that name.
DWORD StopTraceSession(std::string_view name, TraceSession* stopped = nullptr);
std::optional<TraceSession> QueryTraceSession(std::string_view name);
// Live sessions, ordered by name without regard to case.
std::vector<TraceSession> ListTraceSessions();

}  // namespace win
