/*
 * Gives spans, wall-clock times and monotonic times separate types, each wrapping one signed
 * 64-bit count of microseconds. Subtracting two points of the same kind yields a span, and adding
 * a span to a point yields a point; the two clocks cannot be mixed by accident, because no
 * conversion joins them. Raw numbers enter through factories that name their unit. Arithmetic is
 * plain integer arithmetic, except that adding a span to a monotonic time saturates. The clock
 * functions can be replaced process-wide for tests.
 */
#ifndef BASE_TIME_H_
#define BASE_TIME_H_

#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <ostream>
#include <string>

namespace base {

// A span of time with microsecond resolution.
class TimeDelta {
 public:
  constexpr TimeDelta() = default;

  // The factories for whole units multiply without a range check, so the product has to fit in 64
  // bits; for days that means at most 106,751,991.
  static constexpr TimeDelta FromDays(int64_t d) { return TimeDelta(d * 86400000000LL); }
  static constexpr TimeDelta FromHours(int64_t h) { return TimeDelta(h * 3600000000LL); }
  static constexpr TimeDelta FromMinutes(int64_t m) { return TimeDelta(m * 60000000LL); }
  static constexpr TimeDelta FromSeconds(int64_t s) { return TimeDelta(s * 1000000); }
  static constexpr TimeDelta FromMilliseconds(int64_t ms) { return TimeDelta(ms * 1000); }
  static constexpr TimeDelta FromMicroseconds(int64_t us) { return TimeDelta(us); }
  // The fraction below a microsecond is cut off towards zero, and the scaled value must fit in an
  // int64_t.
  static constexpr TimeDelta FromSecondsD(double s) { return TimeDelta(static_cast<int64_t>(s * 1e6)); }
  static constexpr TimeDelta FromMillisecondsD(double ms) { return TimeDelta(static_cast<int64_t>(ms * 1e3)); }
  // Serves as "no limit" when added to a TimeTicks, which saturates. The operators of TimeDelta
  // itself do not, so test is_max() before calculating with it.
  static constexpr TimeDelta Max() { return TimeDelta(std::numeric_limits<int64_t>::max()); }
  static constexpr TimeDelta Min() { return TimeDelta(std::numeric_limits<int64_t>::min()); }

  template <typename Rep, typename Period>
  static constexpr TimeDelta FromChrono(std::chrono::duration<Rep, Period> d) {
    // Finer units are cut towards zero: 1500 ns become 1 microsecond.
    return TimeDelta(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  }
  constexpr std::chrono::microseconds ToChrono() const { return std::chrono::microseconds(us_); }

  // The whole-unit readers drop the remainder towards zero: 36 hours are 1 day, and -36 hours are
  // -1 day.
  constexpr int64_t InDays() const { return us_ / 86400000000LL; }
  // Narrowed to int, as are the minutes, so these two suit ordinary spans and not Max().
  constexpr int InHours() const { return static_cast<int>(us_ / 3600000000LL); }
  constexpr int InMinutes() const { return static_cast<int>(us_ / 60000000LL); }
  constexpr int64_t InSeconds() const { return us_ / 1000000; }
  constexpr double InSecondsF() const { return static_cast<double>(us_) / 1e6; }
  constexpr int64_t InMilliseconds() const { return us_ / 1000; }
  // For waits that must not end early: 1 microsecond gives 1, 1000 give 1 and 1001 give 2. A
  // negative value is already rounded up by truncation, so -1500 gives -1.
  constexpr int64_t InMillisecondsRoundedUp() const {
    return us_ >= 0 ? (us_ + 999) / 1000 : us_ / 1000;
  }
  constexpr double InMillisecondsF() const { return static_cast<double>(us_) / 1e3; }
  constexpr int64_t InMicroseconds() const { return us_; }

  constexpr bool is_zero() const { return us_ == 0; }
  constexpr bool is_positive() const { return us_ > 0; }
  constexpr bool is_negative() const { return us_ < 0; }
  constexpr bool is_max() const { return *this == Max(); }
  // Not for Min(), whose positive counterpart does not fit in 64 bits.
  constexpr TimeDelta magnitude() const { return TimeDelta(us_ < 0 ? -us_ : us_); }

  constexpr TimeDelta operator+(TimeDelta o) const { return TimeDelta(us_ + o.us_); }
  constexpr TimeDelta operator-(TimeDelta o) const { return TimeDelta(us_ - o.us_); }
  constexpr TimeDelta operator-() const { return TimeDelta(-us_); }
  constexpr TimeDelta& operator+=(TimeDelta o) { us_ += o.us_; return *this; }
  constexpr TimeDelta& operator-=(TimeDelta o) { us_ -= o.us_; return *this; }
  constexpr TimeDelta operator*(int64_t n) const { return TimeDelta(us_ * n); }
  constexpr TimeDelta operator/(int64_t n) const { return TimeDelta(us_ / n); }
  // How many whole times `o` fits: 10 s by 3 s gives 3. `o` must not be zero.
  constexpr int64_t IntDiv(TimeDelta o) const { return us_ / o.us_; }
  // Compares the signed count, so negative spans sort before zero. It also supplies the == that
  // is_max() uses.
  constexpr auto operator<=>(const TimeDelta&) const = default;

 private:
  // Private and explicit, so a bare number cannot become a span without naming its unit.
  constexpr explicit TimeDelta(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

constexpr TimeDelta Days(int64_t n) { return TimeDelta::FromDays(n); }
constexpr TimeDelta Hours(int64_t n) { return TimeDelta::FromHours(n); }
constexpr TimeDelta Minutes(int64_t n) { return TimeDelta::FromMinutes(n); }
constexpr TimeDelta Seconds(int64_t n) { return TimeDelta::FromSeconds(n); }
constexpr TimeDelta Milliseconds(int64_t n) { return TimeDelta::FromMilliseconds(n); }
constexpr TimeDelta Microseconds(int64_t n) { return TimeDelta::FromMicroseconds(n); }

std::ostream& operator<<(std::ostream& os, TimeDelta d);

// Wall-clock time, microseconds since the Unix epoch (UTC).
class Time {
 public:
  // Broken-down time. month is 1-12, day_of_week 0 (Sunday) to 6.
  struct Exploded {
    // Month and day start at 0, which is out of range, so an Exploded that nobody filled in fails
    // HasValidValues.
    int year = 0;
    int month = 0;
    // Ignored when a Time is made from the fields, but read when they are formatted, so a pattern
    // with a weekday needs it set.
    int day_of_week = 0;
    int day_of_month = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    bool HasValidValues() const;
  };

  constexpr Time() = default;

  static Time Now();
  static constexpr Time UnixEpoch() { return Time(0); }
  static constexpr Time FromMillisecondsSinceUnixEpoch(int64_t ms) { return Time(ms * 1000); }
  static constexpr Time FromMicrosecondsSinceUnixEpoch(int64_t us) { return Time(us); }
  // Whole seconds are scaled without a range check; FormatLocalTime limits its input before
  // calling this.
  static constexpr Time FromTimeT(time_t t) { return Time(static_cast<int64_t>(t) * 1000000); }
  static constexpr Time FromSecondsSinceUnixEpoch(double s) { return Time(static_cast<int64_t>(s * 1e6)); }
  // Windows FILETIME values: 100 ns units since 1601-01-01 UTC.
  static constexpr Time FromWindowsFileTime(uint64_t ft) {
    // Dividing by 10 turns 100 ns units into microseconds and always leaves a value that fits in
    // int64_t. For example, 116444736000000000 / 10 - 11644473600000000 = 0, the Unix epoch.
    return Time(static_cast<int64_t>(ft / 10) - kWindowsEpochDeltaMicroseconds);
  }
  static constexpr Time Max() { return Time(std::numeric_limits<int64_t>::max()); }

  // Rounds towards zero, unlike the exploding functions: one microsecond before the epoch gives 0
  // here, but explodes to the last millisecond of 1969.
  constexpr int64_t InMillisecondsSinceUnixEpoch() const { return us_ / 1000; }
  constexpr int64_t InMicrosecondsSinceUnixEpoch() const { return us_; }
  constexpr time_t ToTimeT() const { return static_cast<time_t>(us_ / 1000000); }
  constexpr double InSecondsFSinceUnixEpoch() const { return static_cast<double>(us_) / 1e6; }
  // The result is a multiple of 10, so a FILETIME's last digit is lost on a round trip. Times
  // before 1601 have no unsigned value and must not be passed.
  constexpr uint64_t ToWindowsFileTime() const {
    return static_cast<uint64_t>(us_ + kWindowsEpochDeltaMicroseconds) * 10;
  }

  // Local time follows TZ. FromLocalExploded and FromUTCExploded answer false
  // for values that name no time.
  void LocalExplode(Exploded* out) const;
  void UTCExplode(Exploded* out) const;
  static bool FromLocalExploded(const Exploded& e, Time* out);
  static bool FromUTCExploded(const Exploded& e, Time* out);

  // Midnight of this day in local time.
  Time LocalMidnight() const;
  // How far local time is ahead of UTC at this time.
  TimeDelta LocalOffset() const;

  // A default Time equals the Unix epoch, so the epoch itself also counts as null.
  constexpr bool is_null() const { return us_ == 0; }
  constexpr TimeDelta operator-(Time o) const { return TimeDelta::FromMicroseconds(us_ - o.us_); }
  constexpr Time operator+(TimeDelta d) const { return Time(us_ + d.InMicroseconds()); }
  constexpr Time operator-(TimeDelta d) const { return Time(us_ - d.InMicroseconds()); }
  constexpr Time& operator+=(TimeDelta d) { us_ += d.InMicroseconds(); return *this; }
  constexpr Time& operator-=(TimeDelta d) { us_ -= d.InMicroseconds(); return *this; }
  constexpr auto operator<=>(const Time&) const = default;

  // The seconds from 1601-01-01 to 1970-01-01: 134,774 days of 86,400 seconds each.
  static constexpr int64_t kWindowsEpochDeltaMicroseconds = 11644473600LL * 1000000;

 private:
  constexpr explicit Time(int64_t us) : us_(us) {}
  // The shared body of both public forms; on failure `out` is set to a null Time, not left as it
  // was.
  static bool FromExploded(bool local, const Exploded& e, Time* out);
  void Explode(bool local, Exploded* out) const;
  int64_t us_ = 0;
};

// Monotonic clock for intervals and deadlines; the origin is arbitrary.
class TimeTicks {
 public:
  constexpr TimeTicks() = default;
  static TimeTicks Now();
  static constexpr TimeTicks FromMicroseconds(int64_t us) { return TimeTicks(us); }
  static constexpr TimeTicks Max() { return TimeTicks(std::numeric_limits<int64_t>::max()); }

  constexpr bool is_null() const { return us_ == 0; }
  constexpr bool is_max() const { return *this == Max(); }
  // Useful as a plain number, but since the origin is arbitrary it says nothing about the date.
  constexpr TimeDelta since_origin() const { return TimeDelta::FromMicroseconds(us_); }
  constexpr TimeDelta operator-(TimeTicks o) const { return TimeDelta::FromMicroseconds(us_ - o.us_); }
  constexpr TimeTicks operator+(TimeDelta d) const { return TimeTicks(Add(d)); }
  // Subtracting does not saturate, so taking a span from Max() gives an ordinary time that
  // is_max() no longer recognises.
  constexpr TimeTicks operator-(TimeDelta d) const { return TimeTicks(us_ - d.InMicroseconds()); }
  constexpr TimeTicks& operator+=(TimeDelta d) { us_ = Add(d); return *this; }
  constexpr TimeTicks& operator-=(TimeDelta d) { us_ -= d.InMicroseconds(); return *this; }
  constexpr auto operator<=>(const TimeTicks&) const = default;

 private:
  constexpr explicit TimeTicks(int64_t us) : us_(us) {}
  // Saturates so that "now + TimeDelta::Max()" stays the latest time.
  constexpr int64_t Add(TimeDelta d) const {
    int64_t v = d.InMicroseconds();
    // Written as a subtraction so that the test cannot overflow itself: with us_ = 5 and v at the
    // maximum, the right side is 0, 5 is greater, and the maximum is returned. A negative `v`
    // skips the test and is simply added.
    if (v > 0 && us_ > std::numeric_limits<int64_t>::max() - v) return std::numeric_limits<int64_t>::max();
    return us_ + v;
  }
  int64_t us_ = 0;
};

// Date and time texts: `pattern` is a strftime pattern of the caller's
// ("%Y/%m/%d %H:%M:%S"); the one way the program writes an exploded time.
std::string FormatExploded(const Time::Exploded& t, const char* pattern);

// The local time `seconds` after the Unix epoch in `pattern`; empty for a
// time the clock cannot name.
std::string FormatLocalTime(int64_t seconds, const char* pattern);

// "YYYY-MM-DDTHH-MM-SS": the stamp in the names of the files the program
// writes, which may hold no colon.
std::string FileTimeStamp(const Time::Exploded& t);

namespace subtle {

using TimeNowFunction = Time (*)();
using TimeTicksNowFunction = TimeTicks (*)();

// Replaces Time::Now and TimeTicks::Now process-wide while alive (a null
// function keeps the real clock). For tests with a fake clock.
class ScopedTimeClockOverrides {
 public:
  // Both clocks are replaced together, so passing null for one puts the real clock back even
  // inside an outer override.
  ScopedTimeClockOverrides(TimeNowFunction time_now,
                           TimeTicksNowFunction ticks_now);
  ~ScopedTimeClockOverrides();
  ScopedTimeClockOverrides(const ScopedTimeClockOverrides&) = delete;
  ScopedTimeClockOverrides& operator=(const ScopedTimeClockOverrides&) = delete;

 private:
  // What was installed before, possibly null; the destructor puts it back, so nested overrides
  // must end innermost first.
  TimeNowFunction old_time_;
  TimeTicksNowFunction old_ticks_;
};

// Read the real clocks even while an override is active, so a replacement function can call them
// without calling itself.
Time TimeNowIgnoringOverride();
TimeTicks TimeTicksNowIgnoringOverride();

}  // namespace subtle

}  // namespace base

#endif  // BASE_TIME_H_
