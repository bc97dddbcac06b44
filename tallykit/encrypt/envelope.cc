/*
 * Seals a request body so that a holder of the same secret can decrypt it and check it. Each call
 * draws a fresh R, derives key and IV from R and the secret, and encrypts the text behind its own
 * digest. R travels unencrypted in the result, so the receiver can derive the same key. A failing
 * step returns nothing instead of a partial envelope.
 */
#include "tallykit/encrypt/envelope.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

#include "tallykit/util/text.h"

namespace tallyer {

std::string Sha512(std::string_view data) {
  unsigned char out[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::optional<std::string> SealEnvelopeWith(const EnvelopeKeys& keys, std::string_view r,
                                            std::string_view z) {
  if (r.size() != 32) return std::nullopt;
  std::string k = Sha512(Sha512(r) + std::string(reinterpret_cast<const char*>(keys.secret.data()),
                                                 keys.secret.size()));
  std::string plain = Sha512(z);
  plain.append(z);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                       &EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  // The digest has 64 bytes: the first 16 are the key, the next 16 the IV, and the rest stay
  // unused.
  const auto* key = reinterpret_cast<const unsigned char*>(k.data());
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, key + 16) != 1) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(keys.header.data()), keys.header.size());
  out.append(r);
  size_t base = out.size();
  // Padding adds 1 to 16 bytes, so one spare block is enough: 74 plain bytes become 80. The last
  // resize cuts what was not used.
  out.resize(base + plain.size() + 16);
  int n1 = 0, n2 = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + base);
  if (EVP_EncryptUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + n1, &n2) != 1) {
    return std::nullopt;
  }
  out.resize(base + static_cast<size_t>(n1 + n2));
  return out;
}

std::optional<std::string> SealEnvelope(const EnvelopeKeys& keys, std::string_view z) {
  std::string r(32, '\0');
  if (!RandomBytes(r.data(), r.size())) return std::nullopt;
  return SealEnvelopeWith(keys, r, z);
}

}  // namespace tallyer
