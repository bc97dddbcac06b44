// Authenticode signatures of image files: the certificate table's first
// entry (a PKCS #7 SignedData) and the names of its direct signers. Names are
// read, not verified; nested signatures and countersigners are not read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace win {

inline constexpr uint16_t kWinCertRevision2 = 0x0200;
inline constexpr uint16_t kWinCertTypePkcsSignedData = 2;

// The bCertificate bytes of the first WIN_CERTIFICATE of an image file; the
// table's address is a file offset and entries are 8-byte aligned.
std::optional<std::vector<uint8_t>> ReadEmbeddedSignature(std::span<const uint8_t> file);

// The decoded message with its certificates (the store the crypt query gives).
class CryptMsg {
 public:
  // Null when the bytes are no PKCS #7 SignedData.
  static std::unique_ptr<CryptMsg> Decode(std::span<const uint8_t> der);
  // CryptQueryObject over a file with an embedded signature: null when the
  // file cannot be read, is no image or holds no signature.
  static std::unique_ptr<CryptMsg> QueryFile(const std::filesystem::path& file);
  ~CryptMsg();
  CryptMsg(const CryptMsg&) = delete;
  CryptMsg& operator=(const CryptMsg&) = delete;

  uint32_t SignerCount() const;

 private:
  friend std::string GetSignerNameFromCryptMsg(const CryptMsg& message, uint32_t index);
  explicit CryptMsg(void* pkcs7) : pkcs7_(pkcs7) {}
  void* pkcs7_;
};

// The simple display name of the certificate of signer `index`, found in the
// message's certificates by issuer and serial number: CN, else OU, else O,
// else an e-mail address. Empty on any failure.
std::string GetSignerNameFromCryptMsg(const CryptMsg& message, uint32_t index);

// The non-empty signer names of a file's embedded signature, in order.
std::vector<std::string> GetFileSignerNames(const std::filesystem::path& file);

}  // namespace win
