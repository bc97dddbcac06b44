// When the machine booted and when its processes started, to the clock
// tick. The kernel counts a process's start in clock ticks after boot, and
// the "btime" line of /proc/stat is cut to whole seconds, which would make
// every running time up to a second long; the boot is taken from the uptime
// against the clock instead. Every start time is built here.
#ifndef BASE_BOOT_TIME_H_
#define BASE_BOOT_TIME_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace base {

// `now` less the uptime that opens `uptime_text` (the first field of
// /proc/uptime, seconds with a fraction); nullopt when it does not parse.
// The kernel cuts the uptime down to a hundredth, so the boot is taken a
// hundredth earlier: no start time lands after the real start, and a process
// that lives a few milliseconds never has a negative running time.
std::optional<Time> BootTimeFromUptime(std::string_view uptime_text, Time now);

// The boot from `<proc_root>/uptime` against the clock `now`.
std::optional<Time> ReadBootTime(const std::string& proc_root, const std::function<Time()>& now);

// This machine's boot from /proc, read once so that every start time built
// from it in this process agrees; the Unix epoch when /proc is unreadable.
Time MachineBootTime();

// The kernel's clock ticks per second (_SC_CLK_TCK).
uint64_t ClockTicksPerSecond();

// A process or thread that started `start_ticks` clock ticks (field 22 of
// /proc/<pid>/stat) after `boot`.
Time StartTimeFromTicks(Time boot, uint64_t start_ticks);

}  // namespace base

#endif  // BASE_BOOT_TIME_H_
