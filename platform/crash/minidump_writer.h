// Writes a minidump of the crashed thread. Runs on the handler thread while
// the crashed thread waits; it allocates nothing and uses plain system calls,
// since the crash may have left the heap locked.
#ifndef CRASH_MINIDUMP_WRITER_H_
#define CRASH_MINIDUMP_WRITER_H_

#include <sys/types.h>
#include <cstdint>

#include "crash/minidump_format.h"

namespace crash {

// What the signal handler copies out of the crashed thread.
struct CrashSnapshot {
  int signo = 0;
  int code = 0;
  uint64_t fault_address = 0;
  pid_t pid = 0;
  pid_t tid = 0;
  md::ContextAmd64 context{};
  uint64_t stack_pointer = 0;
  uint64_t instruction_pointer = 0;
};

// Facts gathered at install time, when the process is still sound.
struct SystemFacts {
  uint16_t architecture = 0;
  uint8_t processors = 0;
  uint32_t major = 0, minor = 0, build = 0;
  uint32_t vendor_id[3] = {0, 0, 0};
  uint32_t version_information = 0;
  uint32_t feature_information = 0;
  char16_t csd_version[256] = {};  // uname text
  uint32_t csd_length = 0;         // in code units
};

void GatherSystemFacts(SystemFacts* facts);

// Fills the context of the snapshot from a signal's ucontext.
void FillSnapshotContext(const void* ucontext, CrashSnapshot* snapshot);

// Writes the whole file to fd (at offset 0). False when a write failed.
bool WriteMinidump(int fd, const CrashSnapshot& snapshot, const SystemFacts& facts,
                   uint32_t minidump_type);

}  // namespace crash

#endif  // CRASH_MINIDUMP_WRITER_H_
