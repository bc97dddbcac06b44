/*
 * Converts between FILETIME counts, SYSTEMTIME fields, Unix milliseconds and OLE dates, and reads
 * the clocks. Conversions to and from fields meet at days and seconds from 1970: two helpers turn
 * civil dates into day numbers and back, and FromUnixSeconds splits a second count into fields.
 * Filling fields rounds days and seconds down, so moments before 1970 keep non-negative
 * remainders. The current time comes from the real clock unless a replacement source is set, which
 * a mutex guards.
 */
#include "win/time.h"

#include <time.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "base/time.h"

namespace win {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last, so no other month shifts with it.
  // 1970-01-01 becomes day 306 of year 1969: era 4, year 369 of the era, day 135080 of the era,
  // and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0, with 153 days to five months; 10 and 11 are January and
  // February, which belong to the next civil year.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Fills st from seconds since 1970 plus milliseconds.
void FromUnixSeconds(int64_t secs, unsigned ms, SYSTEMTIME* st) {
  // Rounds down: -1 gives day -1 and remainder 86399, thus 23:59:59 on 1969-12-31, where plain
  // division would leave a negative remainder.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  st->wYear = static_cast<uint16_t>(y);
  st->wMonth = static_cast<uint16_t>(m);
  st->wDay = static_cast<uint16_t>(d);
  // 1970-01-01 was a Thursday.
  st->wDayOfWeek = static_cast<uint16_t>(((days % 7) + 7 + 4) % 7);
  st->wHour = static_cast<uint16_t>(rem / 3600);
  st->wMinute = static_cast<uint16_t>(rem / 60 % 60);
  st->wSecond = static_cast<uint16_t>(rem % 60);
  st->wMilliseconds = static_cast<uint16_t>(ms);
}

bool ValidFields(const SYSTEMTIME& st) {
  // The month is tested before the day because DaysInMonth indexes its table with it.
  return st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 &&
         st.wSecond < 60 && st.wMilliseconds < 1000;
}

constexpr int64_t kOleEpochDays = -25569;  // 1899-12-30 relative to 1970-01-01

// Guards the source, which is called with the lock held, so a source must not itself read or
// replace this clock.
std::mutex g_clock_mutex;
std::function<uint64_t()>& ClockSource() {
  static std::function<uint64_t()> source;
  return source;
}

}  // namespace

int64_t FileTimeToUnixMs(uint64_t file_time) {
  const int64_t v = static_cast<int64_t>(file_time);
  if (v == 0) return 0;
  if (v == -1) return std::numeric_limits<int64_t>::max();
  const int64_t u = v / 10;
  // Without this, 5 units would come out as the year 1601 in Unix milliseconds instead of 0.
  if (u == 0) return 0;
  __int128 r = (static_cast<__int128>(u) - kFileTimeUnixEpoch / 10) / 1000;
  if (r > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (r < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

uint64_t UnixMsToFileTime(int64_t unix_ms) {
  // INT64_MAX milliseconds times 10000 does not fit 64 bits, so the clamps below need the wider
  // type.
  __int128 v = static_cast<__int128>(unix_ms) * 10000 + kFileTimeUnixEpoch;
  if (v < 0) return 0;
  if (v > static_cast<__int128>(std::numeric_limits<uint64_t>::max()))
    return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, uint64_t* file_time) {
  if (st.wYear < 1601 || st.wYear > 30827 || !ValidFields(st)) return false;
  int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
  int64_t secs = days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  __int128 v = static_cast<__int128>(secs) * 10000000 + st.wMilliseconds * 10000 +
               kFileTimeUnixEpoch;
  if (v < 0 || v > std::numeric_limits<int64_t>::max()) return false;
  *file_time = static_cast<uint64_t>(v);
  return true;
}

bool FileTimeToSystemTime(uint64_t file_time, SYSTEMTIME* st) {
  if (file_time > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  int64_t since = static_cast<int64_t>(file_time) - kFileTimeUnixEpoch;
  // Rounded down, so the rest stays within 0..9999999 and its milliseconds within 0..999 even
  // before 1970.
  int64_t secs = since >= 0 ? since / 10000000 : -((-since + 9999999) / 10000000);
  int64_t rem = since - secs * 10000000;
  FromUnixSeconds(secs, static_cast<unsigned>(rem / 10000), st);
  return true;
}

bool FileTimeToLocalSystemTime(uint64_t file_time, SYSTEMTIME* st) {
  if (file_time > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  int64_t since = static_cast<int64_t>(file_time) - kFileTimeUnixEpoch;
  int64_t secs = since >= 0 ? since / 10000000 : -((-since + 9999999) / 10000000);
  int64_t rem = since - secs * 10000000;
  // The offset is taken for the converted moment, not for now, and added before the split so that
  // it can carry into another day.
  const int64_t offset = base::Time::FromTimeT(static_cast<time_t>(secs)).LocalOffset().InSeconds();
  FromUnixSeconds(secs + offset, static_cast<unsigned>(rem / 10000), st);
  return true;
}

bool VariantTimeToSystemTime(double ole_date, SYSTEMTIME* st) {
  if (!std::isfinite(ole_date) || ole_date < -657434.0 || ole_date >= 2958466.0) return false;
  double whole = std::trunc(ole_date);
  // The fraction loses its sign: -1.25 is day -1 plus 21600 seconds, six in the morning of
  // 1899-12-29.
  double frac = std::fabs(ole_date - whole);
  int64_t secs = static_cast<int64_t>(std::llround(frac * 86400.0));
  int64_t total = (static_cast<int64_t>(whole) + kOleEpochDays) * 86400 + secs;
  FromUnixSeconds(total, 0, st);
  // Rounding can carry the last half second of 9999 into year 10000; st is already filled by then.
  if (st->wYear > 9999) return false;
  return true;
}

// Before 1899-12-30 the time of day is subtracted: day -1 at 06:00 gives -1 - 0.25 = -1.25.
bool SystemTimeToVariantTime(const SYSTEMTIME& st, double* ole_date) {
  if (st.wYear < 100 || st.wYear > 9999 || !ValidFields(st)) return false;
  int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kOleEpochDays;
  double frac = (st.wHour * 3600 + st.wMinute * 60 + st.wSecond) / 86400.0;
  *ole_date = days >= 0 ? days + frac : days - frac;
  return true;
}

uint64_t GetSystemTimeAsFileTime() {
  {
    std::lock_guard lock(g_clock_mutex);
    if (ClockSource()) return ClockSource()();
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + kFileTimeUnixEpoch;
}

void GetSystemTime(SYSTEMTIME* st) { FileTimeToSystemTime(GetSystemTimeAsFileTime(), st); }

void GetLocalTime(SYSTEMTIME* st) { FileTimeToLocalSystemTime(GetSystemTimeAsFileTime(), st); }

void SetSystemTimeSourceForTesting(std::function<uint64_t()> source) {
  std::lock_guard lock(g_clock_mutex);
  ClockSource() = std::move(source);
}

uint64_t GetTickCount64() {
  timespec ts{};
  // CLOCK_BOOTTIME also counts time spent suspended.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace win
