/*
 * Cuts the PKCS #7 blob out of a PE image's certificate table, decodes it with OpenSSL and turns
 * its signers into display names. GetFileSignerNames drives the chain: QueryFile reads the file,
 * ReadEmbeddedSignature finds the blob, Decode parses it, and names are then looked up by signer
 * index. A CryptMsg owns its PKCS7 object from Decode until its destructor. A failure at any step
 * ends in a null, zero or empty result.
 */
#include "win/authenticode.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "win/pe_image.h"
#include "win/x509_names.h"

namespace win {
namespace {

// The header holds the pointer as void*, so it needs no OpenSSL types; uses here cast it back.
PKCS7* Pkcs7(void* p) { return static_cast<PKCS7*>(p); }

}  // namespace

std::optional<std::vector<uint8_t>> ReadEmbeddedSignature(std::span<const uint8_t> file) {
  std::optional<PeImage> image = PeImage::Parse(file);
  if (!image) return std::nullopt;
  const PeDataDirectory table = image->directory(kImageDirectoryEntrySecurity);
  const uint64_t offset = table.address;
  const uint64_t size = table.size;
  // The subtraction cannot wrap because offset was checked first. With 1000 bytes, offset 900 and
  // size 200, 200 > 100 is refused. At least 8 bytes must be there for the header reads below.
  if (!offset || size < 8 || offset > file.size() || size > file.size() - offset) return std::nullopt;
  auto u32 = [&](uint64_t at) {
    return static_cast<uint32_t>(file[at]) | (static_cast<uint32_t>(file[at + 1]) << 8) |
           (static_cast<uint32_t>(file[at + 2]) << 16) | (static_cast<uint32_t>(file[at + 3]) << 24);
  };
  const uint64_t length = u32(offset);
  const uint16_t revision = static_cast<uint16_t>(file[offset + 4] | (file[offset + 5] << 8));
  const uint16_t type = static_cast<uint16_t>(file[offset + 6] | (file[offset + 7] << 8));
  // The entry's length includes its 8-byte header, so 8 would mean no content.
  if (length <= 8 || length > size || revision != kWinCertRevision2 || type != kWinCertTypePkcsSignedData)
    return std::nullopt;
  return std::vector<uint8_t>(file.begin() + offset + 8, file.begin() + offset + length);
}

std::unique_ptr<CryptMsg> CryptMsg::Decode(std::span<const uint8_t> der) {
  // d2i_PKCS7 advances the pointer it is given, so it gets a local copy.
  const unsigned char* p = der.data();
  PKCS7* pkcs7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  if (!pkcs7) return nullptr;
  // d.sign can be null even for the signed type; GetSignerNameFromCryptMsg dereferences it
  // unchecked and relies on this test.
  if (!PKCS7_type_is_signed(pkcs7) || !pkcs7->d.sign) {
    PKCS7_free(pkcs7);
    return nullptr;
  }
  return std::unique_ptr<CryptMsg>(new CryptMsg(pkcs7));
}

std::unique_ptr<CryptMsg> CryptMsg::QueryFile(const std::filesystem::path& file) {
  std::vector<uint8_t> bytes;
  if (!ReadImageFile(file, &bytes)) return nullptr;
  std::optional<std::vector<uint8_t>> signature = ReadEmbeddedSignature(bytes);
  if (!signature) return nullptr;
  return Decode(*signature);
}

CryptMsg::~CryptMsg() { PKCS7_free(Pkcs7(pkcs7_)); }

uint32_t CryptMsg::SignerCount() const {
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(Pkcs7(pkcs7_));
  return signers ? static_cast<uint32_t>(sk_PKCS7_SIGNER_INFO_num(signers)) : 0;
}

std::string GetSignerNameFromCryptMsg(const CryptMsg& message, uint32_t index) {
  PKCS7* pkcs7 = Pkcs7(message.pkcs7_);
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(pkcs7);
  if (!signers || index >= static_cast<uint32_t>(sk_PKCS7_SIGNER_INFO_num(signers))) return {};
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, static_cast<int>(index));
  if (!signer || !signer->issuer_and_serial) return {};
  STACK_OF(X509)* certs = pkcs7->d.sign->cert;
  if (!certs) return {};
  // The signer entry carries only issuer and serial, so the certificate must come from the
  // message, which keeps owning it.
  X509* cert = X509_find_by_issuer_and_serial(certs, signer->issuer_and_serial->issuer,
                                              signer->issuer_and_serial->serial);
  if (!cert) return {};
  return internal::X509SimpleDisplayName(cert);
}

std::vector<std::string> GetFileSignerNames(const std::filesystem::path& file) {
  std::vector<std::string> names;
  std::unique_ptr<CryptMsg> message = CryptMsg::QueryFile(file);
  if (!message) return names;
  const uint32_t count = message->SignerCount();
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = GetSignerNameFromCryptMsg(*message, i);
    // Unnamed signers are dropped, so positions here need not equal signer indices.
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace win
