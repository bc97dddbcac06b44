/*
 * Inflates gzip data in 64 KiB steps, going on from member to member until the input ends, the cap
 * is passed or the data proves damaged.
 */
#include "base/gzip.h"

#include <zlib.h>

namespace base {

std::expected<std::string, GunzipError> Gunzip(std::string_view data, size_t max_size, bool whole) {
  if (data.empty()) return std::unexpected(GunzipError::kDamaged);
  z_stream z{};
  // 15 + 32: the largest window, with the header's kind found by zlib.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return std::unexpected(GunzipError::kDamaged);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  std::expected<void, GunzipError> result;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof(buf);
    const int r = inflate(&z, Z_NO_FLUSH);
    // Appended before r is looked at, because the last step of a member can bring bytes too. The
    // text may pass the cap by up to one buffer before the check.
    out.append(buf, sizeof(buf) - z.avail_out);
    if (out.size() > max_size) {
      if (whole) result = std::unexpected(GunzipError::kTooLarge);
      else out.resize(max_size);
      break;
    }
    if (r == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      if (inflateReset(&z) != Z_OK) {  // the next member
        result = std::unexpected(GunzipError::kDamaged);
        break;
      }
    } else if (r != Z_OK) {
      result = std::unexpected(GunzipError::kDamaged);  // damaged, or cut off (Z_BUF_ERROR, no input left)
      break;
    }
  }
  // Good and bad endings alike leave the loop by break, so zlib's state is released once, here.
  inflateEnd(&z);
  if (!result) return std::unexpected(result.error());
  return out;
}

}  // namespace base
