/*
 * Compresses a whole buffer into one gzip member in a single deflate call.
 */
#include "tallykit/util/gzip.h"

#include <zlib.h>

namespace tallyer {

std::expected<std::string, std::string> Gzip(std::string_view data) {
  z_stream zs{};
  // 15 is the largest window; adding 16 selects the gzip wrapper instead of zlib's.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(std::string("gzip init failed: ") + (zs.msg ? zs.msg : "deflateInit2"));
  }
  std::string out;
  // Room for the worst case, so one Z_FINISH call can reach the stream end.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END) {
    std::string msg = zs.msg ? zs.msg : "deflate";
    deflateEnd(&zs);
    return std::unexpected("gzip write failed: " + msg);
  }
  // Cuts the buffer to the bytes written.
  out.resize(zs.total_out);
  if (deflateEnd(&zs) != Z_OK) return std::unexpected(std::string("gzip failed: deflateEnd"));
  return out;
}

}  // namespace tallyer
