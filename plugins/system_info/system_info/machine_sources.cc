/*
 * Connects the collectors to the real machine by filling each function of MachineSources with a
 * system call or instruction. The file roots and the X server switch keep their defaults.
 */
#include "plugins/system_info/system_info/machine_sources.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zel::plugin::system_info {

// Block counts are in units of f_frsize. With 4096-byte units and 50 available blocks, free is
// 204800 bytes, even if more blocks are held back for root.
void VolumeSpaceOf(const struct statvfs& st, int64_t* capacity, int64_t* free) {
  *capacity = static_cast<int64_t>(st.f_blocks * st.f_frsize);
  // What the volume can still take: the blocks held back for root are not
  // free to anyone else, and the Windows figure holds none back.
  *free = static_cast<int64_t>(st.f_bavail * st.f_frsize);
}

MachineSources DefaultMachineSources() {
  MachineSources sources;
  sources.cpuid = [](uint32_t leaf, std::array<uint32_t, 4>* regs) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Returns 0 for a leaf above the processor's highest, in which case regs is left untouched.
    if (!__get_cpuid(leaf, &a, &b, &c, &d)) return false;
    *regs = {a, b, c, d};
    return true;
#else
    (void)leaf;
    (void)regs;
    return false;
#endif
  };
  sources.kernel_release = [] {
    utsname name{};
    return uname(&name) == 0 ? std::string(name.release) : std::string();
  };
  sources.volume_space = [](const std::string& mount_point, int64_t* capacity, int64_t* free) {
    struct statvfs st {};
    if (statvfs(mount_point.c_str(), &st) != 0) return false;
    VolumeSpaceOf(st, capacity, free);
    return true;
  };
  sources.tick_ms = [] {
    // A monotonic clock, so setting the system time cannot stretch or cut the interval between
    // collections. 12 s and 345678901 ns give 12345.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  };
  sources.now = [] { return base::Time::Now(); };
  return sources;
}

}  // namespace zel::plugin::system_info
