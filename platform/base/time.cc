/*
 * Reads the system clocks, converts between microsecond counts and calendar fields, and formats
 * those fields as text. The current time comes from a process-wide replacement function if one is
 * installed, and otherwise from the chrono clocks. Calendar work goes through the C library's
 * struct tm, with one shared path for local time and UTC in each direction. Divisions round down
 * there, so that times before 1970 get correct fields.
 */
#include "base/time.h"

#include <atomic>
#include <cstring>
#include <ctime>

namespace base {

namespace {
// Null means the real clock. Atomic because other threads may ask for the time while an override
// is put in or taken out.
std::atomic<subtle::TimeNowFunction> g_time_now{nullptr};
std::atomic<subtle::TimeTicksNowFunction> g_ticks_now{nullptr};

// Rounds towards minus infinity, where C++ division rounds towards zero: -1500 / 1000 gives -1
// with remainder -500, the signs differ, and the result becomes -2. `b` must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The calendar fields of `e`; mktime and timegm ignore the day of the week,
// strftime reads it.
struct tm ToTm(const Time::Exploded& e) {
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  tm.tm_year = e.year - 1900;
  tm.tm_mon = e.month - 1;
  tm.tm_mday = e.day_of_month;
  tm.tm_wday = e.day_of_week;
  tm.tm_hour = e.hour;
  tm.tm_min = e.minute;
  tm.tm_sec = e.second;
  return tm;
}
}  // namespace

std::ostream& operator<<(std::ostream& os, TimeDelta d) {
  return os << d.InSecondsF() << " s";
}

namespace subtle {

Time TimeNowIgnoringOverride() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return Time::FromMicrosecondsSinceUnixEpoch(
      std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

TimeTicks TimeTicksNowIgnoringOverride() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return TimeTicks::FromMicroseconds(
      std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

ScopedTimeClockOverrides::ScopedTimeClockOverrides(
    TimeNowFunction time_now, TimeTicksNowFunction ticks_now)
    : old_time_(g_time_now.exchange(time_now)),
      old_ticks_(g_ticks_now.exchange(ticks_now)) {}

ScopedTimeClockOverrides::~ScopedTimeClockOverrides() {
  g_time_now.store(old_time_);
  g_ticks_now.store(old_ticks_);
}

}  // namespace subtle

Time Time::Now() {
  // Loaded once into `f`, so an override removed between the test and the call cannot lead to a
  // call through null.
  if (auto f = g_time_now.load(std::memory_order_relaxed)) return f();
  return subtle::TimeNowIgnoringOverride();
}

TimeTicks TimeTicks::Now() {
  if (auto f = g_ticks_now.load(std::memory_order_relaxed)) return f();
  return subtle::TimeTicksNowIgnoringOverride();
}

bool Time::Exploded::HasValidValues() const {
  // Checks each field by itself: 60 leaves room for a leap second, and day 31 passes in every
  // month. Whether the day exists in its month is settled in FromExploded.
  return month >= 1 && month <= 12 && day_of_week >= 0 && day_of_week <= 6 &&
         day_of_month >= 1 && day_of_month <= 31 && hour >= 0 && hour <= 23 &&
         minute >= 0 && minute <= 59 && second >= 0 && second <= 60 &&
         millisecond >= 0 && millisecond <= 999;
}

void Time::Explode(bool local, Exploded* out) const {
  // One microsecond before the epoch gives ms = -1, secs = -1 and millis = -1 + 1000 = 999, that
  // is 23:59:59.999 on 31 December 1969 UTC. Truncation would give the epoch itself.
  int64_t ms = FloorDiv(us_, 1000);
  time_t secs = static_cast<time_t>(FloorDiv(ms, 1000));
  int millis = static_cast<int>(ms - static_cast<int64_t>(secs) * 1000);
  struct tm tm;
  // If the conversion fails and leaves the fields alone, the day stays 0, which HasValidValues
  // rejects. FormatLocalTime relies on that.
  std::memset(&tm, 0, sizeof(tm));
  if (local) {
    localtime_r(&secs, &tm);
  } else {
    gmtime_r(&secs, &tm);
  }
  out->year = tm.tm_year + 1900;
  out->month = tm.tm_mon + 1;
  out->day_of_week = tm.tm_wday;
  out->day_of_month = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
  out->millisecond = millis;
}

void Time::LocalExplode(Exploded* out) const { Explode(true, out); }
void Time::UTCExplode(Exploded* out) const { Explode(false, out); }

bool Time::FromExploded(bool local, const Exploded& e, Time* out) {
  // The day of the week is not needed to name a time; a caller may leave it.
  Exploded check = e;
  check.day_of_week = 0;
  if (!check.HasValidValues()) {
    *out = Time();
    return false;
  }
  struct tm tm = ToTm(e);
  // Minus one asks mktime to work out for itself whether daylight saving time applies on that
  // date.
  tm.tm_isdst = -1;
  time_t secs = local ? mktime(&tm) : timegm(&tm);
  // mktime/timegm normalise out-of-range days (31 April); such input names
  // no time, so the round trip must give back what was asked for.
  if (tm.tm_mday != e.day_of_month || tm.tm_mon != e.month - 1 ||
      tm.tm_year != e.year - 1900) {
    *out = Time();
    return false;
  }
  *out = Time(static_cast<int64_t>(secs) * 1000000 +
              static_cast<int64_t>(e.millisecond) * 1000);
  return true;
}

bool Time::FromLocalExploded(const Exploded& e, Time* out) {
  return FromExploded(true, e, out);
}
bool Time::FromUTCExploded(const Exploded& e, Time* out) {
  return FromExploded(false, e, out);
}

Time Time::LocalMidnight() const {
  Exploded e;
  LocalExplode(&e);
  // Clears the calendar fields instead of rounding to 24 hours, since a local day can last 23 or
  // 25 hours.
  e.hour = e.minute = e.second = e.millisecond = 0;
  Time t;
  FromLocalExploded(e, &t);
  return t;
}

TimeDelta Time::LocalOffset() const {
  time_t secs = static_cast<time_t>(FloorDiv(us_, 1000000));
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  if (!localtime_r(&secs, &tm)) return TimeDelta();
  // tm_gmtoff is in seconds east of UTC and includes daylight saving time: two hours ahead gives
  // 7200.
  return TimeDelta::FromSeconds(tm.tm_gmtoff);
}

std::string FormatExploded(const Time::Exploded& t, const char* pattern) {
  const struct tm tm = ToTm(t);
  char text[256];
  // strftime returns 0 when the text does not fit, and the buffer's contents are then undefined;
  // building the string from `n` gives an empty one.
  const size_t n = strftime(text, sizeof(text), pattern, &tm);
  return std::string(text, n);
}

std::string FormatLocalTime(int64_t seconds, const char* pattern) {
  // Microseconds of a few hundred thousand years still fit.
  constexpr int64_t kLargest = int64_t{1} << 43;
  // 2^43 seconds are about 8.8e18 microseconds, just below the int64_t limit of about 9.2e18, so
  // FromTimeT cannot overflow past this check.
  if (seconds > kLargest || seconds < -kLargest) return std::string();
  Time::Exploded local;
  Time::FromTimeT(static_cast<time_t>(seconds)).LocalExplode(&local);
  return local.HasValidValues() ? FormatExploded(local, pattern) : std::string();
}

std::string FileTimeStamp(const Time::Exploded& t) { return FormatExploded(t, "%Y-%m-%dT%H-%M-%S"); }

}  // namespace base
