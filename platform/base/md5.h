#ifndef BASE_MD5_H_
#define BASE_MD5_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

using MD5Digest = std::array<uint8_t, 16>;

// The MD5 digest of the bytes of `data`.
MD5Digest MD5Sum(std::string_view data);
// 32 lower-case hexadecimal digits.
std::string MD5DigestToBase16(const MD5Digest& digest);
// MD5DigestToBase16(MD5Sum(data)).
std::string MD5String(std::string_view data);

}  // namespace base

#endif  // BASE_MD5_H_
