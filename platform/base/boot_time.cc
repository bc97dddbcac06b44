/*
 * Works out when the machine booted and turns start ticks into clock times. ReadBootTime reads the
 * uptime text, samples the clock and lets BootTimeFromUptime subtract one from the other.
 * MachineBootTime keeps the first result for the life of the process, to serve as the base that
 * StartTimeFromTicks adds to.
 */
#include "base/boot_time.h"

#include <unistd.h>

#include "base/file_path.h"
#include "base/file_util.h"

namespace base {

std::optional<Time> BootTimeFromUptime(std::string_view uptime_text, Time now) {
  // Parsed by hand: a double would lose the hundredths after some years.
  size_t i = 0;
  int64_t seconds = 0;
  int64_t micros = 0;
  while (i < uptime_text.size() && uptime_text[i] >= '0' && uptime_text[i] <= '9') {
    if (seconds > 1'000'000'000'000) return std::nullopt;
    seconds = seconds * 10 + (uptime_text[i++] - '0');
  }
  // At least one digit must come before the point, so ".5" is refused.
  if (i == 0) return std::nullopt;
  if (i < uptime_text.size() && uptime_text[i] == '.') {
    ++i;
    // Weight of the next digit in microseconds: ".67" adds 600000 and 70000. After six digits it
    // is 0, so further digits are read but add nothing.
    int64_t scale = 100000;
    while (i < uptime_text.size() && uptime_text[i] >= '0' && uptime_text[i] <= '9') {
      micros += (uptime_text[i++] - '0') * scale;
      scale /= 10;
    }
  }
  if (i < uptime_text.size() && uptime_text[i] != ' ' && uptime_text[i] != '\n') return std::nullopt;
  return now - Microseconds(seconds * 1000000 + micros) - Milliseconds(10);
}

std::optional<Time> ReadBootTime(const std::string& proc_root, const std::function<Time()>& now) {
  std::string text;
  if (!ReadFileToStringWithMaxSize(FilePath(proc_root + "/uptime"), &text, 256)) return std::nullopt;
  // The clock after the uptime, so the boot is never taken later than it was.
  return BootTimeFromUptime(text, now());
}

Time MachineBootTime() {
  static const Time boot = ReadBootTime("/proc", &Time::Now).value_or(Time::UnixEpoch());
  return boot;
}

uint64_t ClockTicksPerSecond() {
  static const uint64_t hz = [] {
    long v = sysconf(_SC_CLK_TCK);
    // sysconf gives -1 on failure; the fallback also keeps the divisor below from being zero.
    return v > 0 ? static_cast<uint64_t>(v) : 100;
  }();
  return hz;
}

Time StartTimeFromTicks(Time boot, uint64_t start_ticks) {
  uint64_t hz = ClockTicksPerSecond();
  // Whole seconds and the rest are scaled apart, so a large tick count is not multiplied by a
  // million first. At 100 ticks per second, 350 ticks give 3000000 + 500000.
  uint64_t micros = start_ticks / hz * 1000000 + start_ticks % hz * 1000000 / hz;
  return boot + Microseconds(static_cast<int64_t>(micros));
}

}  // namespace base
