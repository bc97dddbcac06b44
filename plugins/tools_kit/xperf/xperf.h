// Records a system-wide event trace by driving the xperf program: a kernel
// session and the user session "usersession", each writing its own file in a
// trace folder, merged into one file when saved. Linked by the tools kit
// plug-in and by runnel (which stops a trace whose tool has ended).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/tools_kit/xperf/xperf_trace_config.h"

namespace zel::plugin::tools_kit {

// Name of the program beside the running one.
inline constexpr char kXperfProgramName[] = "xperf";
inline constexpr char kUserSessionName[] = "usersession";
// How long one xperf run may take.
inline constexpr std::chrono::milliseconds kXperfWaitLimit{1200000};

// <program folder>/xperf, or the test override; empty when the program's
// folder cannot be found.
std::string GetXperfPath();
// nullopt returns to the program folder.
void SetXperfPathForTesting(std::optional<std::string> path);

// <trace_dir>/kernel.etl and <trace_dir>/user.etl.
std::string GetKernelTracePath(std::string_view trace_dir);
std::string GetUserTracePath(std::string_view trace_dir);
// The sessions a stop ends, in order: "usersession", then "" (the kernel's).
std::vector<std::string> GetXperfSessionNames();

// The start command line for both sessions; also stored in *args when given.
// The file paths are quoted so that each stays one argument.
std::string BuildXperfStartArgs(const XperfTraceConfig& config, std::string_view kernel_file,
                                std::string_view user_file, int32_t min_buffers,
                                int32_t max_buffers, int32_t buffer_size,
                                std::string* args = nullptr);

// Whether a flags or providers text stays one argument of the start command
// line and cannot be read as an option there: not empty, no leading "-", no
// blank, control character or double quote (without a quote the splitter
// keeps backslashes as they are). Provider syntax such as
// "Name:::'stack'+{guid}" passes.
bool IsXperfFlagText(std::string_view text);

// Codes are Win32 codes (0 success), E_INVALIDARG (0x80070057) for a flags
// text that is refused, or xperf's exit code (8 bits on this system).
class Xperf {
 public:
  // The path from GetXperfPath, the elevation of the own process.
  Xperf();
  Xperf(std::string xperf_path, bool elevated);
  virtual ~Xperf();

  // Starts both sessions; retries once after 183 (already exists) with the
  // sessions stopped, then with half and a quarter of the buffers while the
  // answer is 8 (not enough memory). *args gets the command line built last
  // (empty when nothing ran). 5 when not elevated.
  uint32_t StartXperf(const XperfTraceConfig& config, std::string* args);
  // Runs xperf with the argument text (split by the Windows rules) and waits
  // for it: its exit code, the start's Win32 code, or 1460 (time-out) after
  // the child has been killed.
  uint32_t RunXperf(std::string_view args);
  // Stops both sessions; deletes kernel.etl and user.etl of a trace folder
  // that is not empty. Always 0.
  uint32_t CancelXperf(std::string_view trace_dir);
  // Stops both sessions and merges the folder's files into etl_path (deleted
  // first). 0 when the merge answered 0 and made the file; only then are the
  // folder's files deleted. Else the merge's code, or 2, and the files stay.
  uint32_t SaveXperf(std::string_view etl_path, std::string_view trace_dir);

  const std::string& xperf_path() const { return xperf_path_; }
  bool elevated() const { return elevated_; }
  void set_wait_limit_for_testing(std::chrono::milliseconds limit) { wait_limit_ = limit; }

 private:
  std::string xperf_path_;
  bool elevated_ = false;
  std::chrono::milliseconds wait_limit_ = kXperfWaitLimit;
};

}  // namespace zel::plugin::tools_kit
