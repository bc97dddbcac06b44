// Starts the program on a private Xvfb server with its own data root: the
// window comes up (a PNG of it is kept), a second start of the same brand
// exits 1 and hands over its command line, after which the first shows its
// first tab again, and closing the window ends the run with its end line
// and exit code 0, also for runs closed as soon as their window shows.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "curavel/app/program_under_xvfb.h"

namespace curavel::testing {
namespace {

using zc::testing::SaveWindowPng;
using zc::testing::WindowPixel;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ZelCuravelTest, WindowHandOffAndCloseUnderXvfb) {
  ProgramUnderXvfb run("xvfbtest");
  if (!run.skip_reason().empty()) GTEST_SKIP() << run.skip_reason();
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(run.WaitForWindow()) << "no window of the brand's class\n" << run.Diagnostics();
  EXPECT_TRUE(run.WaitForPixel(kTabX, TabY(0), kSelectedRow));
  std::filesystem::create_directories(ZC_ARTEFACTS);
  EXPECT_TRUE(SaveWindowPng(run.display(), run.window(), ZC_ARTEFACTS "/zel_curavel_xvfb.png"));

  // The user opens the network tab; a product then asks for a diagnosis.
  ASSERT_TRUE(run.OpenTab(2)) << run.Diagnostics();
  pid_t second = run.Spawn({ZEL_CURAVEL, "--brand=" + run.brand(), "--msg-handle=4660", "--msg-id=1025"});
  int second_exit = ProgramUnderXvfb::WaitExit(second, 60);
  if (second_exit == -1000) {
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
  }
  EXPECT_EQ(second_exit, 1) << run.Diagnostics();
  EXPECT_TRUE(run.WaitForPixel(kTabX, TabY(0), kSelectedRow));
  EXPECT_NE(WindowPixel(run.display(), run.window(), kTabX, TabY(2)), kSelectedRow);

  EXPECT_EQ(run.Close(), 0) << run.Diagnostics();
  std::string logs = run.Logs();
  EXPECT_EQ(Count(logs, "====== begin [1.10.0.12] ======"), 1u) << logs;
  EXPECT_EQ(Count(logs, "====== end ======"), 1u) << logs;
  EXPECT_EQ(Count(logs, "Receive WM_COPYDATA, dwData = 171"), 1u) << logs;
  EXPECT_LT(logs.find("Exit application"), logs.find("====== end ======"));
}

// Closed as soon as its window shows, while its plug-ins, engine threads
// and first requests are still starting: every run ends with exit code 0,
// never with a signal of a thread caught at exit.
TEST(ZelCuravelTest, RunsClosedAtOnceAfterStartEndCleanly) {
  constexpr int kParallel = 4;
  constexpr int kRunsEach = 25;
  {
    ProgramUnderXvfb probe("exitprobe");
    if (!probe.skip_reason().empty()) GTEST_SKIP() << probe.skip_reason();
  }
  std::vector<std::string> failures[kParallel];
  std::vector<std::thread> threads;
  for (int t = 0; t < kParallel; ++t) {
    threads.emplace_back([t, &failures] {
      for (int k = 0; k < kRunsEach; ++k) {
        ProgramUnderXvfb run("exitloop" + std::to_string(t));
        if (!run.Start() || !run.WaitForWindow()) {
          failures[t].push_back("no window\n" + run.Diagnostics());
          continue;
        }
        if (int code = run.Close(); code != 0) {
          failures[t].push_back("exit code " + std::to_string(code) + "\n" + run.Diagnostics());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& list : failures) {
    for (const std::string& failure : list) ADD_FAILURE() << failure.substr(0, 4000);
  }
}

}  // namespace
}  // namespace curavel::testing
