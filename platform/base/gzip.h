// Reading gzip data: the one inflate of the program and its tests.
#ifndef BASE_GZIP_H_
#define BASE_GZIP_H_

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace base {

enum class GunzipError {
  kDamaged,   // empty, damaged or cut off
  kTooLarge,  // the text would grow beyond the cap
};

// The text of gzip data (RFC 1952; every member, one after the other), at
// most `max_size` bytes of it, so a small file cannot make a huge text.
// With `whole` a longer text is kTooLarge; without, it is cut at the cap and
// inflating stops there.
std::expected<std::string, GunzipError> Gunzip(std::string_view data, size_t max_size, bool whole = true);

}  // namespace base

#endif  // BASE_GZIP_H_
