// The tool's process (engine and task proxy) asks for runnel's watchdog while
// two trace sessions run, then ends; runnel must stop both sessions and
// delete their files whether the process exited or was killed.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runnel/test/test_support.h"
#include "testing/run_command.h"
#include "testing/wait.h"
#include "xperf/test_support.h"

namespace {

namespace fs = std::filesystem;
using Runs = std::vector<std::vector<std::string>>;

std::vector<std::string> StartArgs(const fs::path& kernel_file, const fs::path& user_file) {
  return {"-on",         "PROC_THREAD+LOADER", "-minbuffers", "16",          "-maxbuffers",   "64",
          "-buffersize", "1024",               "-stackwalk",  "ProcessCreate", "-f",          kernel_file.string(),
          "-start",      "usersession",        "-on",         "Provider-A:0x1:5", "-minbuffers", "16",
          "-maxbuffers", "64",                 "-buffersize", "1024",        "-f",            user_file.string()};
}

struct Case {
  const char* name;
  const char* how;  // the host's switch
  int status;       // the host's exit status
};

class TaskHostTest : public ::testing::TestWithParam<Case> {};

TEST_P(TaskHostTest, WatchdogStopsBothSessionsAndDeletesTheirFilesOnceTheHostEnds) {
  const Case& c = GetParam();
  xperf::testing::StandinForTest standin;
  runnel::testing::CopyProgram(runnel::testing::RunnelProgram(), standin.dir());
  const fs::path host = runnel::testing::CopyProgram(HOST_PROGRAM, standin.dir());
  const fs::path trace = standin.dir() / "trace dir";
  fs::create_directories(trace);
  std::ofstream(trace / "other.etl") << "x";
  ASSERT_EQ(standin.Run(StartArgs(trace / "kernel.etl", trace / "user.etl")), 0);
  ASSERT_TRUE(fs::exists(trace / "kernel.etl"));
  ASSERT_TRUE(fs::exists(trace / "user.etl"));
  const size_t started = standin.Invocations().size();

  auto new_runs = [&] {
    Runs runs;
    std::vector<xperf::testing::Invocation> all = standin.Invocations();
    for (size_t i = started; i < all.size(); ++i) runs.push_back(all[i].args);
    return runs;
  };

  // The host stays unreaped until the watchdog is done, so its pid cannot be
  // taken by another process meanwhile.
  pid_t pid = runnel::testing::Spawn({host.string(), standin.dir().string(), trace.string(), c.how});
  ASSERT_GT(pid, 0);
  // runnel deletes the files after both stops have ended; a safety limit ends the wait.
  zc::testing::WaitFor(
      [&] { return new_runs().size() >= 2 && !fs::exists(trace / "kernel.etl") && !fs::exists(trace / "user.etl"); },
      std::chrono::seconds(20), std::chrono::milliseconds(20));
  EXPECT_EQ(zc::testing::WaitChild(pid), c.status);

  EXPECT_EQ(new_runs(), (Runs{{"-stop", "usersession"}, {"-stop"}}));
  EXPECT_FALSE(fs::exists(trace / "kernel.etl"));
  EXPECT_FALSE(fs::exists(trace / "user.etl"));
  EXPECT_TRUE(fs::exists(trace / "other.etl"));
  // Neither session runs any more.
  EXPECT_EQ(standin.Run({"-stop", "usersession"}), 4201 & 0xFF);
  EXPECT_EQ(standin.Run({"-stop"}), 4201 & 0xFF);
}

INSTANTIATE_TEST_SUITE_P(HostEnds, TaskHostTest,
                         ::testing::Values(Case{"NormalExit", "exit", 0}, Case{"Sigkill", "kill", 128 + SIGKILL}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
