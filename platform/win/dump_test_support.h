// The dump tests' target process: started with a known library loaded and
// waited for until it is ready.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "win/process.h"

namespace win::testing {

struct DumpTarget {
  Process process;
  pid_t pid = 0;
  uint64_t marker = 0;  // address of the first marker text in its memory
};

// Starts the target with mib MiB of marked memory; pid 0 when it did not
// come up within the time-out.
DumpTarget StartDumpTarget(int mib = 1, int timeout_ms = 60000);
// The program and its library, for module checks.
std::string DumpTargetProgram();
std::string DumpTargetLibrary();

}  // namespace win::testing
