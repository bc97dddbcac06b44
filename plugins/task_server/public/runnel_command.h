// The command line of the task host runnel: blank-separated key=value items
// that runnel splits by the Windows rules. Written by the task proxy, read by
// runnel; both take the names from here.
#ifndef PLUGINS_TASK_SERVER_PUBLIC_RUNNEL_COMMAND_H_
#define PLUGINS_TASK_SERVER_PUBLIC_RUNNEL_COMMAND_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel::plugin::task_proxy {

// runnel lies beside the main program under this name.
inline constexpr char kRunnelProgramName[] = "runnel";

inline constexpr char16_t kStartProcessMethod[] = u"StartProcess";
inline constexpr char16_t kCleanupMethod[] = u"CleanupRunningResource";

// The longest command line ("\"<runnel path>\" <items>") in UTF-16 units.
inline constexpr size_t kMaxRunnelCommandLine = 2046;

// What goes between the double quotes of a quoted value so that the splitter
// gives the value back: 2n+1 backslashes before an inner quote, trailing
// backslashes doubled.
std::u16string EscapeQuotedValue(std::u16string_view value);

// method=StartProcess shell=0|1 show=0|1 operation=<verb> args="…" file="…"
// work_dir="…"; the verb is quoted only when it holds a blank, tab or quote.
std::u16string BuildStartProcessArgs(bool is_shell, bool is_show, std::u16string_view operation,
                                     std::u16string_view args, std::u16string_view file,
                                     std::u16string_view work_dir);
// method=CleanupRunningResource pid=<decimal> trace_dir="…"
std::u16string BuildCleanupArgs(uint32_t pid, std::u16string_view trace_dir);

// "\"<path>\" <items>", as the system would be handed it; its length is what
// kMaxRunnelCommandLine limits.
std::u16string BuildRunnelCommandLine(std::u16string_view runnel_path, std::u16string_view items);

// runnel's result text of a start: empty when the program was started or the
// target handed to the opener, else "error=<code>" (ShellExecute's value of 32
// or less, or the Win32 code of a failed start).
std::string BuildStartResult(uint32_t error);
// The code of a failed start; 0 for a start that worked or a text that is not
// a result.
uint32_t ParseStartResult(std::string_view result);

}  // namespace zel::plugin::task_proxy

#endif  // PLUGINS_TASK_SERVER_PUBLIC_RUNNEL_COMMAND_H_
