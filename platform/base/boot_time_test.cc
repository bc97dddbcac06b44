/*
 * Checks the parsing of uptime text, the conversion of ticks to time, and both together against a
 * real process. The first two tests use fixed instants, and the last forks a child and compares
 * its computed start with the clock read before and after the fork.
 */
#include "base/boot_time.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/file_path.h"
#include "base/file_util.h"

namespace base {
namespace {

TEST(BootTimeTest, UptimeTexts) {
  const Time now = Time::FromMicrosecondsSinceUnixEpoch(1'700'000'000'000'000);
  struct Case {
    const char* text;
    std::optional<int64_t> boot_us;  // since the Unix epoch, a hundredth before the reading
  };
  // The expected values include the extra hundredth: 12345.67 s is 12,345,670,000 microseconds,
  // and 10,000 more are taken off. In "7.1234567" the seventh digit is dropped, giving 7,123,456 +
  // 10,000.
  const Case cases[] = {
      {"12345.67 99999.00\n", 1'700'000'000'000'000 - 12'345'680'000},
      {"0.05 0.00\n", 1'700'000'000'000'000 - 60'000},
      {"7\n", 1'700'000'000'000'000 - 7'010'000},
      {"7.1234567 1", 1'700'000'000'000'000 - 7'133'456},
      {"", std::nullopt},
      {".5 1\n", std::nullopt},
      {"12x.0 1\n", std::nullopt},
      {"99999999999999999999 1\n", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Time> boot = BootTimeFromUptime(c.text, now);
    ASSERT_EQ(boot.has_value(), c.boot_us.has_value()) << c.text;
    if (boot) {
      EXPECT_EQ(boot->InMicrosecondsSinceUnixEpoch(), *c.boot_us) << c.text;
    }
  }
}

TEST(BootTimeTest, StartTicksCountFromTheBoot) {
  const long hz = sysconf(_SC_CLK_TCK);
  // A boot with a fraction of a second, which must carry through to the start time.
  const Time boot = Time::FromMicrosecondsSinceUnixEpoch(1'000'000'370'000);
  EXPECT_EQ(StartTimeFromTicks(boot, 0), boot);
  EXPECT_EQ(StartTimeFromTicks(boot, static_cast<uint64_t>(hz) * 3 + static_cast<uint64_t>(hz) / 2) - boot,
            Milliseconds(3500));
}

// A child started now must start now, not up to a second earlier as the
// whole-second btime would have it.
TEST(BootTimeTest, AChildsStartAgreesWithTheClock) {
  Time before = Time::Now();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Keeps the child alive, so that its /proc entry is there while the parent reads it.
    pause();
    _exit(0);
  }
  Time after = Time::Now();
  std::string stat;
  bool read = ReadFileToString(FilePath("/proc/" + std::to_string(child) + "/stat"), &stat);
  // The child is killed and reaped before the first assertion on the read, so a failure does not
  // leave it behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(read);
  // The name in parentheses may itself hold spaces or brackets, so the search is for the last ')'.
  // Two characters further on, field 3 begins.
  std::string rest = stat.substr(stat.rfind(')') + 2);
  // Each pass drops one field; 19 passes lead from field 3 to field 22.
  for (int field = 3; field < 22; ++field) rest = rest.substr(rest.find(' ') + 1);
  Time start = StartTimeFromTicks(MachineBootTime(), std::strtoull(rest.c_str(), nullptr, 10));
  // A clock tick and the uptime's hundredth either way.
  EXPECT_GE(start, before - Milliseconds(30));
  EXPECT_LE(start, after + Milliseconds(30));
}

}  // namespace
}  // namespace base
