// Running runnel and the recorder helper in tests (a run to its end is
// zc::testing::RunCommand).
#ifndef RUNNEL_TEST_TEST_SUPPORT_H_
#define RUNNEL_TEST_TEST_SUPPORT_H_

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace runnel::testing {

// Starts argv with standard output and error on /dev/null; its pid, for
// zc::testing::WaitChild.
pid_t Spawn(const std::vector<std::string>& argv);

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
