// The task host: reads key=value items from its command line and either
// starts a program for the tool (StartProcess) or watches the tool's process
// and stops its trace sessions once it has ended (CleanupRunningResource).
#ifndef RUNNEL_RUNNEL_H_
#define RUNNEL_RUNNEL_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace runnel {

// Exit codes; the process status keeps their low 8 bits (87 and 16).
inline constexpr uint32_t kExitInvalidArg = 0x80070057;   // no key=value item
inline constexpr uint32_t kExitWriteFailed = 0x80270110;  // standard output not written

// Ordered by code unit, case-sensitive.
using ArgumentMap = std::map<std::u16string, std::u16string>;

// Up to the first "=" and the rest; false without one.
bool SplitKeyValue(std::u16string_view item, std::u16string* key, std::u16string* value);
// Items without "=" are skipped; the first value of a key wins.
ArgumentMap ParseCommandLine(const std::vector<std::u16string>& items);
// Leading white space, an optional sign and digits; 0 without a number.
int ReadDecimal(std::u16string_view text);

// The methods; both answer empty text.
std::string StartProcess(ArgumentMap& args);
std::string CleanupRunningResource(ArgumentMap& args);

// "ZelCuravelRunnel8DC05A500F9B_<pid>".
std::string WatchdogMutexName(uint32_t pid);
// Stops both trace sessions with the xperf beside runnel and deletes the
// folder's trace files.
void CancelXperfTraces(std::u16string_view trace_dir);

// The result and its NUL in one write: 0, or kExitWriteFailed.
uint32_t WriteResultToStdout(const std::string& result, int fd = 1);

// Everything after start-up: splits the text by the Windows rules, runs the
// method and writes the result. The exit code.
uint32_t Run(std::u16string_view command_text);

// A fault ends the process at once and quietly with 128 + signal; SIGPIPE is
// ignored; every log line is dropped.
void InstallProcessHandlers();

}  // namespace runnel

#endif  // RUNNEL_RUNNEL_H_
