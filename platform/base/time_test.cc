/*
 * Checks time arithmetic, calendar conversion, zone offsets, text formatting, FILETIME conversion
 * and clock overriding. Several tests compare local-time results with fixed numbers, so they
 * depend on the process running with TZ=UTC; the zone test changes that variable and puts UTC back
 * at its end. The clock test swaps in two fixed clocks for the length of a scope and then reads
 * the real one again.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace base {
namespace {

TEST(TimeTest, DeltaUnits) {
  EXPECT_EQ(Seconds(2).InMilliseconds(), 2000);
  // Plain conversion drops the fraction, so 1500 ms gives 1, while the rounded-up form below takes
  // 1001 us to 2 ms.
  EXPECT_EQ(Milliseconds(1500).InSeconds(), 1);
  EXPECT_EQ(Microseconds(1001).InMillisecondsRoundedUp(), 2);
  EXPECT_EQ(Minutes(1) + Seconds(1), Seconds(61));
  EXPECT_EQ((Hours(1) - Minutes(30)).InMinutes(), 30);
  EXPECT_DOUBLE_EQ(Milliseconds(250).InSecondsF(), 0.25);
  EXPECT_TRUE(TimeDelta().is_zero());
  EXPECT_LT(Milliseconds(-1), TimeDelta());
}

TEST(TimeTest, ExplodeAndBackInLocalTime) {
  // Tests run with TZ=UTC, so local time equals UTC here.
  Time::Exploded e;
  e.year = 2024;
  e.month = 3;
  e.day_of_month = 5;
  e.hour = 7;
  e.minute = 8;
  e.second = 9;
  e.millisecond = 123;
  Time t;
  ASSERT_TRUE(Time::FromLocalExploded(e, &t));
  EXPECT_EQ(t.InMillisecondsSinceUnixEpoch(), 1709622489123);
  Time::Exploded back;
  t.LocalExplode(&back);
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.month, 3);
  EXPECT_EQ(back.day_of_month, 5);
  EXPECT_EQ(back.day_of_week, 2);  // a Tuesday
  EXPECT_EQ(back.hour, 7);
  EXPECT_EQ(back.minute, 8);
  EXPECT_EQ(back.second, 9);
  EXPECT_EQ(back.millisecond, 123);
  // 07:08:09.123 is 25689123 ms into the day, and 1709622489123 - 25689123 = 1709596800000.
  EXPECT_EQ(t.LocalMidnight().InMillisecondsSinceUnixEpoch(), 1709596800000);
}

TEST(TimeTest, LocalOffsetFollowsTheZoneAndDaylightSaving) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "tzdata is not installed";
  struct Case {
    const char* zone;
    int64_t seconds;
    // Seconds east of UTC, so -12600 means three and a half hours behind.
    int64_t offset;
  } cases[] = {
      {"UTC", 1709622489, 0},
      {"Europe/Berlin", 1774745999, 3600},  // 2026-03-29 01:59:59 CET
      {"Europe/Berlin", 1774746000, 7200},  // 03:00:00 CEST
      {"America/St_Johns", 1767225600, -12600},
      {"Asia/Kathmandu", -86399, 19800},  // before the epoch, and before +05:45
  };
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    // Changing the variable alone need not reach the C library's zone state; tzset makes it read
    // TZ again.
    tzset();
    EXPECT_EQ(Time::FromTimeT(c.seconds).LocalOffset().InSeconds(), c.offset) << c.zone << " " << c.seconds;
  }
  // Later tests in this process expect local time to equal UTC. The loop uses EXPECT, not ASSERT,
  // so a failed row still gets here.
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(TimeTest, ExplodedValuesThatNameNoTimeAreRefused) {
  struct Case {
    int month, day, hour;
  } cases[] = {{2, 30, 0}, {4, 31, 0}, {13, 1, 0}, {0, 1, 0}, {1, 1, 24}};
  for (const auto& c : cases) {
    Time::Exploded e;
    e.year = 2023;
    e.month = c.month;
    e.day_of_month = c.day;
    e.hour = c.hour;
    // Starts from a non-null time, so the null check below shows that the failed conversion reset
    // the output.
    Time t = Time::Now();
    EXPECT_FALSE(Time::FromUTCExploded(e, &t)) << c.month << "/" << c.day;
    EXPECT_TRUE(t.is_null());
  }
}

TEST(TimeTest, BeforeEpochExplodesToThePreviousSecond) {
  // One millisecond before the epoch is second -1 plus 999 ms, that is 23:59:59.999 on the last
  // day of 1969. Rounding toward zero would give second 0 and a negative millisecond.
  Time t = Time::FromMillisecondsSinceUnixEpoch(-1);
  Time::Exploded e;
  t.UTCExplode(&e);
  EXPECT_EQ(e.year, 1969);
  EXPECT_EQ(e.second, 59);
  EXPECT_EQ(e.millisecond, 999);
}

TEST(TimeTest, TextsOfAnExplodedTime) {
  Time::Exploded t;
  t.year = 2026;
  t.month = 1;
  t.day_of_month = 2;
  t.hour = 3;
  t.minute = 4;
  t.second = 5;
  EXPECT_EQ(FileTimeStamp(t), "2026-01-02T03-04-05");
  EXPECT_EQ(FormatExploded(t, "%Y/%m/%d %H:%M:%S"), "2026/01/02 03:04:05");
  EXPECT_EQ(FormatExploded(t, "%H:%M:%S"), "03:04:05");
  EXPECT_EQ(FormatExploded(t, "%Y%m%d"), "20260102");
  EXPECT_EQ(FormatLocalTime(1700000000, "%Y/%m/%d %H:%M:%S"), "2023/11/14 22:13:20");  // the tests run in UTC
  // This many seconds reaches a year too large for the int in struct tm, and the expected answer
  // is empty text.
  EXPECT_EQ(FormatLocalTime(std::numeric_limits<int64_t>::max(), "%Y"), "");
}

TEST(TimeTest, WindowsFileTimeRoundTrip) {
  // 2024-03-05 07:08:09.123 UTC as a FILETIME.
  const uint64_t ft = 133540960891230000ULL;
  // FILETIME counts 100 ns steps from 1601, so ft / 10000 = 13354096089123 ms, and taking off the
  // 11644473600000 ms up to 1970 leaves the value below.
  Time t = Time::FromWindowsFileTime(ft);
  EXPECT_EQ(t.InMillisecondsSinceUnixEpoch(), 1709622489123);
  EXPECT_EQ(t.ToWindowsFileTime(), ft);
}

Time FakeNow() { return Time::FromMillisecondsSinceUnixEpoch(1000); }
TimeTicks FakeTicks() { return TimeTicks::FromMicroseconds(77); }

TEST(TimeTest, ClockOverridesNestAndRestore) {
  TimeTicks before = TimeTicks::Now();
  {
    subtle::ScopedTimeClockOverrides o(&FakeNow, &FakeTicks);
    EXPECT_EQ(Time::Now(), FakeNow());
    EXPECT_EQ(TimeTicks::Now(), FakeTicks());
    {
      // Null functions give the inner scope the real clock, not the enclosing fake one. When it
      // ends, the fake must come back, which the next check confirms.
      subtle::ScopedTimeClockOverrides only_time(nullptr, nullptr);
      EXPECT_NE(Time::Now(), FakeNow());
    }
    EXPECT_EQ(Time::Now(), FakeNow());
  }
  EXPECT_GE(TimeTicks::Now(), before);
  // Max() has to absorb additions; a plain 64-bit sum would overflow.
  EXPECT_EQ(TimeTicks::Max() + Seconds(1), TimeTicks::Max());
}

}  // namespace
}  // namespace base
