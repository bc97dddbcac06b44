// Starts the program on a private Xvfb server with its own data root: the
// window comes up (a PNG of it is kept), a second start of the same brand
// exits 1 and hands over its command line, after which the first shows its
// first tab again, and closing the window ends the run with its end line
// and exit code 0.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace curavel::testing
