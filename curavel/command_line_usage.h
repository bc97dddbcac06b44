// What `zel_curavel --help` and `--version` print, before anything else
// starts (no single-instance check, no log, no window).
#ifndef CURAVEL_COMMAND_LINE_USAGE_H_
#define CURAVEL_COMMAND_LINE_USAGE_H_

#include <optional>
#include <string>

namespace base {
class CommandLine;
}

namespace curavel {

// The usage: one line per switch the program reads.
std::string UsageText();
// "zel_curavel <version>".
std::string VersionText();
// The text to print and exit with code 0 for, when the command line asks for
// the usage ("help") or the version ("version"); the usage wins when both are
// given. Nothing otherwise.
std::optional<std::string> EarlyExitText(const base::CommandLine& command_line);

}  // namespace curavel

#endif  // CURAVEL_COMMAND_LINE_USAGE_H_
