// Hosts that return from main right after reporting, while the library's
// threads register and seal packs: every one must end with its own status.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tallykit/testsupport/fake_service.h"
#include "tallykit/testsupport/harness.h"

extern char** environ;

namespace {

TEST(ProcessExit, HostsThatReturnAtOnceEndCleanly) {
  tallyer_test::TempDir dir;
  // The host takes the library beside it, with the settings of the fake
  // service it answers with.
  const std::filesystem::path host = dir / "tallykit_exit_host";
  std::filesystem::copy_file(TALLYKIT_EXIT_HOST, host);
  std::filesystem::copy_file(TALLYKIT_LIBRARY, dir / "libtallykit.so");
  std::ofstream(dir / "tallykit_settings.json")
      << tallyer_test::MakeTestKeys().SettingsJson("https://reg.test", "https://log.test", "https://rtlog.test");

  constexpr int kRuns = 120;
  constexpr int kParallel = 12;
  std::map<pid_t, int> running;
  std::vector<std::string> failures;
  auto reap_one = [&] {
    int status = 0;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid <= 0) return;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failures.push_back("run " + std::to_string(running[pid]) +
                         (WIFSIGNALED(status) ? " signal " + std::to_string(WTERMSIG(status))
                                              : " status " + std::to_string(WEXITSTATUS(status))));
    }
    running.erase(pid);
  };
  for (int i = 0; i < kRuns; ++i) {
    if (running.size() >= kParallel) reap_one();
    // Each run ends at another moment of the library's start.
    std::string store = dir / ("store_" + std::to_string(i));
    std::string wait_us = std::to_string((i * 1237) % 30000);
    std::string program = host.string();
    char* argv[] = {program.data(), store.data(), wait_us.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    running[pid] = i;
  }
  while (!running.empty()) reap_one();
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kRuns << " failed, first: " << failures.front();
}

}  // namespace
