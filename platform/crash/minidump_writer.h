// Writes a minidump of the crashed process. Runs on the handler thread while
// the crashed thread and every other thread wait; it allocates nothing and
// uses plain system calls, since the crash may have left the heap locked.
#ifndef CRASH_MINIDUMP_WRITER_H_
#define CRASH_MINIDUMP_WRITER_H_

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "crash/minidump_format.h"

namespace crash {

inline constexpr size_t kMaxThreads = 512;

// One thread as it stood when it was stopped.
struct ThreadSnapshot {
  // Atomic: the stopped threads look their slot up from their handlers.
  std::atomic<pid_t> tid{0};
  // kWaiting until the thread answers; it claims the slot (kWriting) and
  // marks it kCaptured when context holds its registers. A slot not answered
  // in time is set to kAbandoned, so a late answer no longer writes it.
  enum Phase : int { kWaiting, kWriting, kCaptured, kAbandoned };
  std::atomic<int> phase{kWaiting};
  md::ContextAmd64 context{};
};

// What the signal handlers copy out of the process. threads[0] is the
// crashed thread.
struct CrashSnapshot {
  int signo = 0;
  int code = 0;
  uint64_t fault_address = 0;
  pid_t sender_pid = 0;  // for a signal sent by a process (code <= 0)
  uid_t sender_uid = 0;
  pid_t pid = 0;
  ThreadSnapshot threads[kMaxThreads];
  std::atomic<size_t> thread_count{0};
};

// Facts gathered at install time, when the process is still sound.
struct SystemFacts {
  uint16_t architecture = 0;
  uint16_t processor_level = 0;     // CPU family
  uint16_t processor_revision = 0;  // model << 8 | stepping
  uint8_t processors = 0;
  uint32_t major = 0, minor = 0, build = 0;
  uint64_t processor_features[2] = {0, 0};
  char16_t csd_version[256] = {};  // uname text
  uint32_t csd_length = 0;         // in code units
  // Start of the argument and environment strings on the main thread's
  // stack; its captured stack ends below them.
  uint64_t arg_start = 0;
};

void GatherSystemFacts(SystemFacts* facts);
// The same for another process: arg_start from its stat file.
void GatherSystemFacts(SystemFacts* facts, const char* stat_path);

// Fills an AMD64 context from a signal's (or getcontext's) ucontext.
void FillContext(const void* ucontext, md::ContextAmd64* context);

// Writes the whole file to fd (at offset 0). False when a write failed.
bool WriteMinidump(int fd, const CrashSnapshot& snapshot, const SystemFacts& facts);

// UTF-8 to UTF-16 without allocating; an invalid byte becomes U+FFFD.
// Answers the code units written (at most capacity).
size_t Utf8ToUtf16(const char* text, size_t length, char16_t* out, size_t capacity);

}  // namespace crash

#endif  // CRASH_MINIDUMP_WRITER_H_
