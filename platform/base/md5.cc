#include "base/md5.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace base {

MD5Digest MD5Sum(std::string_view data) {
  MD5Digest digest{};
  unsigned int size = 0;
  // EVP_Digest only fails when the library cannot allocate; a digest of
  // zeros would then pass for a real one, so stop instead.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 ||
      size != digest.size())
    std::abort();
  return digest;
}

std::string MD5DigestToBase16(const MD5Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

std::string MD5String(std::string_view data) { return MD5DigestToBase16(MD5Sum(data)); }

}  // namespace base
