#ifndef BASE_RAND_UTIL_H_
#define BASE_RAND_UTIL_H_

#include <cstddef>
#include <cstdint>

namespace base {

// All from the kernel's cryptographic source (getrandom).
void RandBytes(void* output, size_t size);
uint64_t RandUint64();
// Uniform over [0, range) without modulo bias; range > 0.
uint64_t RandGenerator(uint64_t range);
// Uniform over [min, max], both included; min <= max.
int RandInt(int min, int max);

}  // namespace base

#endif  // BASE_RAND_UTIL_H_
