// The encrypted envelope around every request body:
// header(6) || R(32) || AES-128-CBC(K, SHA-512(Z) || Z), with
// K = SHA-512(SHA-512(R) || secret), key K[0,16), IV K[16,32).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyer {

struct EnvelopeKeys {
  std::array<uint8_t, 6> header{};
  std::array<uint8_t, 64> secret{};  // table_a XOR table_b
};

std::string Sha512(std::string_view data);

// Nothing when randomness or the cipher fails.
std::optional<std::string> SealEnvelope(const EnvelopeKeys& keys, std::string_view z);
// With a given R (32 bytes), for tests and benchmarks.
std::optional<std::string> SealEnvelopeWith(const EnvelopeKeys& keys, std::string_view r,
                                            std::string_view z);

}  // namespace tallyer
