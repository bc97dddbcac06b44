#include "base/rand_util.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace base {

void RandBytes(void* output, size_t size) {
  auto* p = static_cast<uint8_t*>(output);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's source there is nothing safe to fall back on.
      std::abort();
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

uint64_t RandUint64() {
  uint64_t value;
  RandBytes(&value, sizeof(value));
  return value;
}

uint64_t RandGenerator(uint64_t range) {
  if (range == 0) std::abort();
  // Values at or above the largest multiple of range would favour the low
  // results; draw again for those.
  const uint64_t limit = std::numeric_limits<uint64_t>::max() -
                         (std::numeric_limits<uint64_t>::max() % range + 1) % range;
  uint64_t value;
  do {
    value = RandUint64();
  } while (value > limit);
  return value % range;
}

int RandInt(int min, int max) {
  if (min > max) std::abort();
  const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(max) - min) + 1;
  return static_cast<int>(min + static_cast<int64_t>(RandGenerator(range)));
}

}  // namespace base
