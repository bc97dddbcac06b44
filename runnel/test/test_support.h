// Running runnel and the recorder helper in tests.
#ifndef RUNNEL_TEST_TEST_SUPPORT_H_
#define RUNNEL_TEST_TEST_SUPPORT_H_

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace runnel::testing {

struct RunResult {
  int status = -1;  // exit code, 128 + signal, -1 when it did not start
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> extra_env;  // NAME=value, replacing the test's own
  bool close_stdout = false;
};

// Runs argv to its end with standard output and error captured.
RunResult RunCaptured(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts argv with standard output and error on /dev/null; its pid.
pid_t Spawn(const std::vector<std::string>& argv);
// Waits for a child started by Spawn: its exit code or 128 + signal.
int WaitChild(pid_t pid);

// The built runnel and recorder helper.
std::filesystem::path RunnelProgram();
std::filesystem::path RecorderProgram();
// Copies the program into dir under name (default: its own), runnable by all.
std::filesystem::path CopyProgram(const std::filesystem::path& program, const std::filesystem::path& dir,
                                  const std::string& name = "");

struct Record {
  std::vector<std::string> argv;
  std::string cwd;
  uid_t uid = 0;
};
// Waits until recorder.log in dir holds at least count lines (a safety limit
// of a minute ends the wait) and reads them.
std::vector<Record> WaitForRecords(const std::filesystem::path& dir, size_t count = 1);

}  // namespace runnel::testing

#endif  // RUNNEL_TEST_TEST_SUPPORT_H_
