// The xperf stand-in: the command lines the trace recorder sends, sessions in
// the machine's trace-session registry, trace files as small text records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "win/error_codes.h"

namespace xperf {

// Registry name of the kernel session ("-stop" without a name).
inline constexpr char kKernelSessionName[] = "Kernel Logger";
inline constexpr char kSettingsFileName[] = "xperf.json";

struct SessionRequest {
  std::string name;  // kKernelSessionName for the kernel group
  std::string on;    // kernel flags or user providers
  std::string stackwalk;
  int32_t min_buffers = 0;
  int32_t max_buffers = 0;
  int32_t buffer_size = 0;  // KiB per buffer
  std::string file;

  bool operator==(const SessionRequest&) const = default;
};

struct Command {
  enum class Kind { kStart, kStop, kMerge };
  Kind kind = Kind::kStop;
  std::vector<SessionRequest> sessions;  // start: the kernel's, then "usersession"
  std::string stop_name;                 // stop
  std::vector<std::string> inputs;       // merge
  std::string output;                    // merge

  bool operator==(const Command&) const = default;
};

// The arguments after the program name. nullopt for anything else than
//   -on F -minbuffers N -maxbuffers N -buffersize N -stackwalk S -f K
//       -start NAME -on P -minbuffers N -maxbuffers N -buffersize N -f U
//   -stop [NAME]
//   -merge IN... OUT
// (options of a session in any order, each once; numbers 0 or more).
std::optional<Command> ParseCommand(const std::vector<std::string>& args);

struct Settings {
  std::filesystem::path machine_root;    // default: the program's machine root
  uint64_t memory_limit_kb = 1u << 20;   // max_buffers x buffer_size may not pass it
  std::filesystem::path invocation_log;  // tests: one JSON line per run
  std::vector<uint32_t> exit_codes;      // tests: each run takes the first instead of working
  uint32_t delay_ms = 0;                 // tests: a wait before each run works
};

// xperf.json in the folder; defaults for what it lacks or when it is missing
// or not JSON.
Settings LoadSettings(const std::filesystem::path& folder);
// Takes the first queued exit code out of the folder's xperf.json (under
// its flock).
std::optional<uint32_t> TakeQueuedExitCode(const std::filesystem::path& folder);

// Does the work against the trace-session registry of the machine root in
// force. 0, 183 (a session exists), 8 (over the memory limit), 4201 (no such
// session), 2 (a merge input missing), 87 (arguments), or a file system code.
win::DWORD RunCommand(const Command& command, const Settings& settings);

// The whole program: log, delay, queued code or the work; the full code
// (the exit status keeps its low 8 bits).
win::DWORD Main(const std::vector<std::string>& args, const std::filesystem::path& program_dir);

}  // namespace xperf
