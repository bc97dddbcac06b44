// A shell command run for a test, with what it printed.
#ifndef ZC_TESTING_RUN_COMMAND_H_
#define ZC_TESTING_RUN_COMMAND_H_

#include <string>
#include <utility>

namespace zc::testing {

// Runs `command` through the shell (paths from the tests only): its exit
// status, or -1 when it did not exit, and its output with standard error.
std::pair<int, std::string> RunCommand(const std::string& command);

}  // namespace zc::testing

#endif  // ZC_TESTING_RUN_COMMAND_H_
