// Where the machine collectors read from: the real machine by default, a
// fixture tree in tests.
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_MACHINE_SOURCES_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_MACHINE_SOURCES_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>

struct statvfs;

#include "base/time.h"
#include "plugins/system_info/common/text_file.h"

namespace zel::plugin::system_info {

struct MachineSources {
  sysinfo::SystemRoots roots;
  // CPUID: registers EAX, EBX, ECX, EDX of a leaf; false when unsupported.
  std::function<bool(uint32_t leaf, std::array<uint32_t, 4>* regs)> cpuid;
  // The kernel release (uname -r).
  std::function<std::string()> kernel_release;
  // Size and free bytes of a mounted file system.
  std::function<bool(const std::string& mount_point, int64_t* capacity, int64_t* free)> volume_space;
  // Milliseconds of a monotonic clock (the counter query's rate limit).
  std::function<uint64_t()> tick_ms;
  // The wall clock, against which the uptime gives the boot.
  std::function<base::Time()> now;
  // Whether to ask the X server for screens before DRM.
  bool use_randr = true;
};

// The real machine.
MachineSources DefaultMachineSources();

// Size and free bytes (those a normal user may still fill) of a statvfs
// answer.
void VolumeSpaceOf(const struct statvfs& st, int64_t* capacity, int64_t* free);

}  // namespace zel::plugin::system_info

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_MACHINE_SOURCES_H_
