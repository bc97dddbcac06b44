// A program or shell command run for a test, with what it printed.
#ifndef ZC_TESTING_RUN_COMMAND_H_
#define ZC_TESTING_RUN_COMMAND_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace zc::testing {

struct CommandResult {
  int status = -1;  // exit code, 128 + signal, -1 when it did not start
  std::string out;
  std::string err;
};

struct CommandOptions {
  std::vector<std::string> env;  // NAME=value, replacing the test's own
  bool close_stdout = false;     // the program starts with standard output closed
};

// Runs argv[0] (searched in PATH when it holds no '/') with `argv` to its
// end, its standard output and error captured apart.
CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

// Waits for a child of the test: its exit code, 128 + signal, or -1.
int WaitChild(pid_t pid);

// Runs `command` through the shell (paths from the tests only): its exit
// status and its output with standard error.
std::pair<int, std::string> RunCommand(const std::string& command);

}  // namespace zc::testing

#endif  // ZC_TESTING_RUN_COMMAND_H_
