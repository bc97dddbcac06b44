#ifndef BASE_PLATFORM_THREAD_H_
#define BASE_PLATFORM_THREAD_H_

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/time.h"

namespace base {

using PlatformThreadId = pid_t;

class PlatformThread {
 public:
  static PlatformThreadId CurrentId();

  // Names the calling thread. The full name is kept here (for logs and
  // tests); the operating system sees at most its first 15 bytes.
  static void SetName(const std::string& name);
  // The calling thread's full name; empty when it was never named.
  static const std::string& GetName();
  // The full name of a live thread of this process, if it was named.
  static std::optional<std::string> GetNameOf(PlatformThreadId id);
  // What the operating system holds as the calling thread's name.
  static std::string GetOsName();

  static void Sleep(TimeDelta duration);
  static void YieldCurrentThread();
};

}  // namespace base

#endif  // BASE_PLATFORM_THREAD_H_
