/*
 * Turns the raw times, number texts and paths of process exits into the values an exit record
 * carries. Creation times, binary or hexadecimal text, end in ExitTimesFromFileTimes, which
 * computes in signed microseconds since 1601 and hands out seconds since 1970 and a running time
 * in milliseconds. The name comparisons first cut both sides down to the last path component.
 * Nothing here keeps state between calls; ExitTimesFromText depends on the system clock.
 */
#include "plugins/tools_kit/monitor_process/exit_info_util.h"

#include <signal.h>

#include <limits>

#include "win/messages.h"
#include "win/time.h"
#include "win/utf.h"

namespace zel::plugin::monitor_process {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// Microseconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochUs = 11644473600000000;

// The platform time: microseconds since 1601, 0 the null time.
int64_t ToMicroseconds(uint64_t file_time) {
  // Dividing by 10 turns 100 ns ticks into microseconds and leaves at most about 1.8e18, so the
  // signed cast cannot overflow.
  if (file_time == std::numeric_limits<uint64_t>::max()) return kMax;
  return static_cast<int64_t>(file_time / 10);
}

int64_t SaturatedSub(int64_t a, int64_t b) {
  int64_t r = 0;
  // The sign of b gives the direction of the overflow: taking away a negative number can only run
  // past the top.
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}

// Rounds toward minus infinity where plain division rounds toward zero: -500000 / 1000000 gives
// -1, so half a second before 1970 falls in second -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

ExitTimes ExitTimesFromFileTimes(uint64_t create, uint64_t end) {
  int64_t create_us = ToMicroseconds(create);
  int64_t end_us = ToMicroseconds(end);
  ExitTimes times;
  int64_t running_us = SaturatedSub(end_us, create_us);
  bool saturated = running_us == kMax || running_us == kMin;
  // An end before the creation gives a negative time that wraps in the unsigned field: one second
  // early is stored as the 64-bit pattern of -1000.
  times.running_time_ms = static_cast<uint64_t>(saturated ? running_us : running_us / 1000);
  // A null end leaves exit_time_s at 0 instead of a wrapped second in 1601.
  if (end_us != 0) {
    int64_t seconds = end_us == kMax ? kMax : FloorDiv(end_us - kUnixEpochUs, 1000000);
    times.exit_time_s = static_cast<uint64_t>(seconds);
  }
  return times;
}

ExitTimes ExitTimesFromText(std::u16string_view text) {
  if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) text.remove_prefix(2);
  uint64_t value = 0;
  for (char16_t c : text) {
    int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                : c >= u'a' && c <= u'f' ? c - u'a' + 10
                : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                         : -1;
    if (digit < 0) break;
    // A shift by four bits needs the top digit free. Sixteen hexadecimal digits fit; a further one
    // after a nonzero first digit saturates to all ones, which ToMicroseconds reads as the
    // maximum.
    if (value > (std::numeric_limits<uint64_t>::max() >> 4)) {
      value = std::numeric_limits<uint64_t>::max();
      break;
    }
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  // The exit time is therefore the moment of this call, not one taken from the text.
  return ExitTimesFromFileTimes(value, win::GetSystemTimeAsFileTime());
}

uint32_t LeadingDecimal(std::u16string_view text) {
  uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + (c - u'0');
    // Checking after each digit keeps the 64-bit value far from overflow, however long the text
    // is.
    if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

bool ReadDecimal(std::u16string_view text, uint32_t* value) {
  // Ten digits always fit 64 bits, so one range check at the end is enough. Longer texts fail even
  // when they are just zero-padded, and *value stays untouched on failure.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  if (v > std::numeric_limits<uint32_t>::max()) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

std::string FormatNtMessageUtf8(uint32_t code) { return win::FormatNtMessage(code); }

std::u16string_view LastPathComponent(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  // A path that ends in a separator gives an empty name.
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

bool SameFileName(std::u16string_view a, std::u16string_view b) {
  return win::EqualsNoCase(LastPathComponent(a), LastPathComponent(b));
}

namespace {

std::u16string_view WithoutExe(std::u16string_view name) {
  constexpr std::u16string_view kExe = u".exe";
  // The strict comparison leaves a file named just ".exe" whole instead of making it empty.
  if (name.size() > kExe.size() && win::EqualsNoCase(name.substr(name.size() - kExe.size()), kExe)) {
    name.remove_suffix(kExe.size());
  }
  return name;
}

}  // namespace

bool WatchedNameMatches(std::u16string_view image, std::u16string_view watched) {
  std::u16string_view a = WithoutExe(LastPathComponent(image));
  std::u16string_view b = WithoutExe(LastPathComponent(watched));
  // An image without a file name matches nothing, not even an empty watched name.
  return !a.empty() && win::EqualsNoCase(a, b);
}

int32_t ExitTypeOfStop(bool status_known, uint32_t exit_signal) {
  if (!status_known) return 0;
  switch (exit_signal) {
    // Signal 0 means the process exited without being killed by a signal.
    case 0:
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGABRT:
    case SIGTRAP:
    case SIGSYS:
      return 1;
    case SIGKILL:
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
      return 2;
    default:
      return 0;
  }
}

}  // namespace zel::plugin::monitor_process
