// FILETIME, SYSTEMTIME and OLE date conversions.
#pragma once

#include <cstdint>
#include <functional>

namespace win {

// 100-nanosecond intervals since 1601-01-01 UTC.
using FILETIME = uint64_t;
inline constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;  // 1970-01-01

struct SYSTEMTIME {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

// Milliseconds since 1970 from a FILETIME read as signed: 0 stays 0, all bits
// set gives INT64_MAX, a value below 10 units gives 0; otherwise truncation
// toward zero, saturating at the 64-bit limits.
int64_t FileTimeToUnixMs(uint64_t file_time);
// The other way; saturates at 0 and UINT64_MAX.
uint64_t UnixMsToFileTime(int64_t unix_ms);

// False for a date outside 1601..30827 or a field out of range; the day of
// the week is ignored.
bool SystemTimeToFileTime(const SYSTEMTIME& st, uint64_t* file_time);
// False above 0x7FFFFFFFFFFFFFFF.
bool FileTimeToSystemTime(uint64_t file_time, SYSTEMTIME* st);
// The FILETIME (UTC) as local time of the process's time zone.
bool FileTimeToLocalSystemTime(uint64_t file_time, SYSTEMTIME* st);

// VariantTimeToSystemTime: an OLE date (days since 1899-12-30; for negative
// dates the fraction counts forward from midnight) rounded to whole seconds.
// False outside 0100-01-01 .. 9999-12-31.
bool VariantTimeToSystemTime(double ole_date, SYSTEMTIME* st);
// SystemTimeToVariantTime: milliseconds are ignored.
bool SystemTimeToVariantTime(const SYSTEMTIME& st, double* ole_date);

// GetSystemTimeAsFileTime with a replaceable source for tests.
uint64_t GetSystemTimeAsFileTime();
void GetSystemTime(SYSTEMTIME* st);
void GetLocalTime(SYSTEMTIME* st);
// An empty function restores the real clock.
void SetSystemTimeSourceForTesting(std::function<uint64_t()> source);

// Milliseconds since boot (CLOCK_BOOTTIME).
uint64_t GetTickCount64();

}  // namespace win
