// The pages in the real window on a private Xvfb server, with the real
// engine and plug-ins: the system-information tab after three samples, and
// the advanced diagnostics over a fixture machine with a blue-screen and a
// recently-run row expanded. The PNGs are kept for a look.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "curavel/app/program_under_xvfb.h"
#include "curavel/ui/page/advanced_diagnostics/test/fixture_machine.h"

namespace curavel::testing {
namespace {

namespace fs = std::filesystem;
using zc::testing::Click;
using zc::testing::SaveWindowPng;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The advanced page's sub tabs and a row's expand button, where the layout
// puts them in the window.
constexpr int kSubTabY = 88;
constexpr int kBlueScreenTabX = 561;
constexpr int kRecentlyRunTabX = 670;
constexpr int kFirstRowExpandX = 252;
constexpr int kFirstRowExpandY = 208;

constexpr int kHardwareTab = 1;
constexpr int kAdvancedTab = 4;

// Voluntary context switches of every thread of the process so far: each
// is a wait that a wake-up ends. A loaded machine's preemptions are not
// counted.
uint64_t ContextSwitches(pid_t pid) {
  uint64_t total = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      constexpr std::string_view kKey = "voluntary_ctxt_switches:";
      if (line.starts_with(kKey)) total += std::stoull(line.substr(kKey.size()));
    }
  }
  return total;
}

TEST(PagesUnderXvfbTest, SystemInformationAfterThreeSamples) {
  ProgramUnderXvfb run("hwpage");
  if (!run.skip_reason().empty()) GTEST_SKIP() << run.skip_reason();
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(run.WaitForWindow()) << run.Diagnostics();
  ASSERT_TRUE(run.OpenTab(kHardwareTab)) << run.Diagnostics();
  Sleep(3500);  // the usage samples come once a second
  fs::create_directories(ZC_ARTEFACTS);
  EXPECT_TRUE(SaveWindowPng(run.display(), run.window(), ZC_ARTEFACTS "/hardware_page_xvfb.png"));
  EXPECT_EQ(run.Close(), 0) << run.Diagnostics();
}


// A tool that waits for its user wakes seldom: after a visit to every tab
// (the advanced one has a loading animation, the system-information one
// live curves), on a tab without live figures the process wakes only for
// its once-a-second samplers and their events, seven or eight times a
// second; a hidden animation's repaints make that twenty.
TEST(PagesUnderXvfbTest, WaitingOnATabWithoutLiveFiguresWakesSeldom) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Instrumented code blocks on its own locks far more often; the count is
  // the normal build's.
  GTEST_SKIP() << "wake-ups are counted in the normal build";
#endif
  ProgramUnderXvfb run("idle");
  if (!run.skip_reason().empty()) GTEST_SKIP() << run.skip_reason();
  // Its window in a runtime folder of its own: other runs on the machine
  // that look for their windows would otherwise knock at this one too.
  fs::path runtime = run.root() / "run";
  fs::create_directories(runtime);
  run.AddEnvironment("XDG_RUNTIME_DIR=" + runtime.string());
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(run.WaitForWindow()) << run.Diagnostics();
  for (int tab : {kAdvancedTab, kHardwareTab, 2, 3, 0}) {
    ASSERT_TRUE(run.OpenTab(tab)) << run.Diagnostics();
    Sleep(500);
  }
  Sleep(2000);  // what the start and the tab changes began has settled
  constexpr int kSeconds = 4;
  uint64_t before = ContextSwitches(run.pid());
  Sleep(kSeconds * 1000);
  uint64_t wakeups = ContextSwitches(run.pid()) - before;
  EXPECT_LT(wakeups, 12u * kSeconds) << wakeups << " context switches in " << kSeconds << " s";
  EXPECT_EQ(run.Close(), 0) << run.Diagnostics();
}

// The machine root is the program's fixed folder: the run gets its own
// user and mount namespace with the fixture mounted there, and is root
// inside it, as the page's queries need.
TEST(PagesUnderXvfbTest, AdvancedDiagnosticsOverAFixtureMachine) {
  ProgramUnderXvfb run("advpage");
  if (!run.skip_reason().empty()) GTEST_SKIP() << run.skip_reason();
  fs::path machine = run.root() / "machine";
  curavel_test::WriteFixtureMachine(machine);
  pid_t probe = run.Spawn({"unshare", "-rm", "true"});
  if (probe < 0 || ProgramUnderXvfb::WaitExit(probe, 20) != 0) GTEST_SKIP() << "user namespaces are refused here";

  const char* script =
      "mount -t tmpfs tmpfs /var/lib && mkdir -p /var/lib/zel_curavel/machine && "
      "mount --bind \"$0\" /var/lib/zel_curavel/machine && exec \"$@\"";
  pid_t pid = run.Spawn({"unshare", "-rm", "sh", "-c", script, machine.string(), ZEL_CURAVEL,
                         "--brand=" + run.brand()});
  ASSERT_GT(pid, 0);
  run.Adopt(pid);
  ASSERT_TRUE(run.WaitForWindow()) << run.Diagnostics();
  ASSERT_TRUE(run.OpenTab(kAdvancedTab)) << run.Diagnostics();
  Sleep(1000);
  fs::create_directories(ZC_ARTEFACTS);

  Click(run.display(), run.window(), kBlueScreenTabX, kSubTabY);
  Sleep(1000);
  Click(run.display(), run.window(), kFirstRowExpandX, kFirstRowExpandY);
  Sleep(500);
  EXPECT_TRUE(SaveWindowPng(run.display(), run.window(), ZC_ARTEFACTS "/advanced_page_xvfb_blue_screen.png"));

  Click(run.display(), run.window(), kRecentlyRunTabX, kSubTabY);
  Sleep(1000);
  Click(run.display(), run.window(), kFirstRowExpandX, kFirstRowExpandY);
  Sleep(500);
  EXPECT_TRUE(SaveWindowPng(run.display(), run.window(), ZC_ARTEFACTS "/advanced_page_xvfb.png"));
  EXPECT_EQ(run.Close(), 0) << run.Diagnostics();

  std::string logs = run.Logs();
  EXPECT_NE(logs.find("parse dump under dir C:\\Windows\\MiniDump"), std::string::npos) << logs;
  EXPECT_NE(logs.find("parse prefetch under dir C:\\Windows\\Prefetch"), std::string::npos) << logs;
}

}  // namespace
}  // namespace curavel::testing
