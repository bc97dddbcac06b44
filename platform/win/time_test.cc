/*
 * Checks the time conversions against fixed values with known dates, then the replaceable clock.
 * One moment, FILETIME 132000000000000000 or 2019-04-17 18:40 UTC, recurs throughout, so results
 * can be compared between tests. The time zone and the clock source are process-wide, so the tests
 * that change them put them back at the end.
 */
#include "win/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace win {
namespace {

TEST(FileTimeTest, ToUnixMsFollowsTheSaturationRules) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    uint64_t in;
    int64_t want;
  } cases[] = {
      {0, 0},
      {~0ull, kMax},                                   // all bits set
      {5, 0},                                          // under one microsecond
      {9, 0},
      {10, (1 - 11644473600000000) / 1000},            // one microsecond after 1601
      {116444736000000000, 0},                         // 1970-01-01
      {116444736000009999, 0},                         // truncated, not rounded
      {116444736000010000, 1},
      {132000000000000000, 1555526400000},
      {static_cast<uint64_t>(-20), (-2 - 11644473600000000) / 1000},  // negative, toward zero
      {0x7FFFFFFFFFFFFFFFull, (0x7FFFFFFFFFFFFFFF / 10 - 11644473600000000) / 1000},
      {0x8000000000000000ull, (static_cast<int64_t>(0x8000000000000000ull) / 10 - 11644473600000000) / 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(FileTimeToUnixMs(c.in), c.want) << c.in;
  // The way back is exact for whole milliseconds, and the two extremes clamp instead of wrapping.
  EXPECT_EQ(UnixMsToFileTime(1555526400000), 132000000000000000u);
  EXPECT_EQ(UnixMsToFileTime(std::numeric_limits<int64_t>::min()), 0u);
  EXPECT_EQ(UnixMsToFileTime(kMax), ~0ull);
}

TEST(FileTimeTest, SystemTimeConversions) {
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(132000000000000000, &st));
  EXPECT_EQ(st.wYear, 2019);
  EXPECT_EQ(st.wMonth, 4);
  EXPECT_EQ(st.wDay, 17);
  EXPECT_EQ(st.wDayOfWeek, 3);  // a Wednesday
  EXPECT_EQ(st.wHour, 18);
  uint64_t ft = 0;
  // The round trip is exact because this value has no part below a millisecond.
  ASSERT_TRUE(SystemTimeToFileTime(st, &ft));
  EXPECT_EQ(ft, 132000000000000000u);
  ASSERT_TRUE(FileTimeToSystemTime(0, &st));
  EXPECT_EQ(st.wYear, 1601);
  EXPECT_EQ(st.wDayOfWeek, 1);  // 1601-01-01 was a Monday
  EXPECT_FALSE(FileTimeToSystemTime(0x8000000000000000ull, &st));

  // 2023 has no 29 February, while 2024 has one up to its last millisecond; 1600-12-31 is a real
  // date but lies one day before the accepted range.
  SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToFileTime(bad, &ft));
  SYSTEMTIME leap{2024, 2, 0, 29, 23, 59, 59, 999};
  EXPECT_TRUE(SystemTimeToFileTime(leap, &ft));
  SYSTEMTIME early{1600, 12, 0, 31, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToFileTime(early, &ft));
}

TEST(FileTimeTest, LocalSystemTimeUsesTheTimeZone) {
  const char* old = getenv("TZ");
  // Copied before setenv, which may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Shanghai", 1);
  // Makes the C library take up the changed TZ; the call at the end does the same for the old
  // value.
  tzset();
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToLocalSystemTime(132000000000000000, &st));
  EXPECT_EQ(st.wHour, 2);  // 18:40 UTC is 02:40 the next day in UTC+8
  EXPECT_EQ(st.wDay, 18);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(OleDateTest, RoundsToWholeSecondsAndHandlesNegativeDates) {
  struct Case {
    double date;
    int64_t unix_ms;
  } cases[] = {
      {25569.0, 0},                              // 1970-01-01
      {25569.5, 43200000},                       // noon
      {25569.0 + 1.4 / 86400, 1000},             // 1.4 s rounds down
      {25569.0 + 1.6 / 86400, 2000},             // 1.6 s rounds up
      {25569.0 + 86399.7 / 86400, 86400000},     // rounds into the next day
      {43572.77777777778, 1555526400000},        // 2019-04-17 18:40
  };
  // Going on through FILETIME to milliseconds checks date and time at once, including the carry
  // from 86399.7 seconds to the next midnight.
  for (const Case& c : cases) {
    SYSTEMTIME st;
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &st)) << c.date;
    EXPECT_EQ(st.wMilliseconds, 0);
    uint64_t ft = 0;
    ASSERT_TRUE(SystemTimeToFileTime(st, &ft));
    EXPECT_EQ(FileTimeToUnixMs(ft), c.unix_ms) << c.date;
  }
  // -1.25: the day before 1899-12-30, six hours after midnight.
  SYSTEMTIME st;
  ASSERT_TRUE(VariantTimeToSystemTime(-1.25, &st));
  EXPECT_EQ(st.wYear, 1899);
  EXPECT_EQ(st.wMonth, 12);
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wHour, 6);
  // Before 1601 the FILETIME step fails.
  uint64_t ft = 0;
  // The first day SystemTimeToFileTime accepts: 1970-01-01 is OLE day 25569 and lies 134774 days
  // after 1601-01-01, and 25569 - 134774 = -109205.
  ASSERT_TRUE(VariantTimeToSystemTime(-109205.0, &st));  // 1601-01-01
  EXPECT_TRUE(SystemTimeToFileTime(st, &ft));
  ASSERT_TRUE(VariantTimeToSystemTime(-109206.0, &st));
  EXPECT_FALSE(SystemTimeToFileTime(st, &ft));
  // One day past either end of the OLE range: -657434 is 0100-01-01 and 2958465 is 9999-12-31.
  EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &st));
  EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &st));
  double back = 0;
  SYSTEMTIME t{1899, 12, 0, 29, 6, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToVariantTime(t, &back));
  EXPECT_DOUBLE_EQ(back, -1.25);
}

TEST(SystemClockTest, SourceCanBeReplaced) {
  SetSystemTimeSourceForTesting([] { return uint64_t{132000000000000000}; });
  SYSTEMTIME st;
  GetSystemTime(&st);
  // EXPECT does not end the test on failure, so the real clock is restored either way.
  EXPECT_EQ(st.wYear, 2019);
  SetSystemTimeSourceForTesting(nullptr);
  EXPECT_GT(GetSystemTimeAsFileTime(), 132000000000000000u);
}

}  // namespace
}  // namespace win
