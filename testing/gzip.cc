/*
 * Compresses a text with one deflate call into a buffer sized beforehand, then trims it.
 */
#include "testing/gzip.h"

#include <zlib.h>

namespace zc::testing {

std::string Gzip(std::string_view text) {
  z_stream z{};
  // Adding 16 to the window bits selects gzip framing instead of zlib framing.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace zc::testing
