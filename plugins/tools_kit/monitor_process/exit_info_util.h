// Helpers shared by the monitor's session, its log lookup and the plug-in:
// exit times, the number forms of the event texts, code messages, names.
#ifndef PLUGINS_TOOLS_KIT_MONITOR_PROCESS_EXIT_INFO_UTIL_H_
#define PLUGINS_TOOLS_KIT_MONITOR_PROCESS_EXIT_INFO_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::plugin::monitor_process {

struct ExitTimes {
  uint64_t exit_time_s = 0;
  uint64_t running_time_ms = 0;

  bool operator==(const ExitTimes&) const = default;
};

// FILETIMEs: 0 is the null time, all ones the maximum; a running time that
// saturates is kept saturated rather than divided.
ExitTimes ExitTimesFromFileTimes(uint64_t create, uint64_t end);
// A creation FILETIME written in hexadecimal ("0x" optional), measured up to
// the current system time.
ExitTimes ExitTimesFromText(std::u16string_view create_time);

// The value of the leading decimal digits (0 without any; saturates).
uint32_t LeadingDecimal(std::u16string_view text);
// True when the whole text is an unsigned decimal number that fits.
bool ReadDecimal(std::u16string_view text, uint32_t* value);

// The exit type of a kernel stop from its exit status: 1 for an exit or a
// crash signal (the process ended itself), 2 for a signal that another
// process sends (SIGKILL, SIGTERM, SIGINT, SIGHUP), 0 when the cause is not
// known (no status, or any other signal).
int32_t ExitTypeOfStop(bool status_known, uint32_t exit_signal);

// The system message of a code in UTF-8; empty for 0.
std::string FormatNtMessageUtf8(uint32_t code);

// The last component of a Windows or Linux path.
std::u16string_view LastPathComponent(std::u16string_view path);
bool SameFileName(std::u16string_view a, std::u16string_view b);
// The watched program's name against a stopped image: last components,
// ignoring case, and a name with ".exe" also matches one without it.
bool WatchedNameMatches(std::u16string_view image, std::u16string_view watched);

}  // namespace zel::plugin::monitor_process

#endif  // PLUGINS_TOOLS_KIT_MONITOR_PROCESS_EXIT_INFO_UTIL_H_
