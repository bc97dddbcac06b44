#include "win/authenticode.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "win/pe_image.h"

namespace win {
namespace {

PKCS7* Pkcs7(void* p) { return static_cast<PKCS7*>(p); }

// The first entry of `nid` in a name, as UTF-8; empty when there is none.
std::string NameEntry(X509_NAME* name, int nid) {
  int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return out;
}

std::string SanEmail(X509* cert) {
  GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  std::string out;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && out.empty(); ++i) {
    GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_EMAIL)
      out.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.rfc822Name)),
                 static_cast<size_t>(ASN1_STRING_length(name->d.rfc822Name)));
  }
  GENERAL_NAMES_free(names);
  return out;
}

std::string SimpleDisplayName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    std::string name = NameEntry(subject, nid);
    if (!name.empty()) return name;
  }
  return SanEmail(cert);
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadEmbeddedSignature(std::span<const uint8_t> file) {
  std::optional<PeImage> image = PeImage::Parse(file);
  if (!image) return std::nullopt;
  const PeDataDirectory table = image->directory(kImageDirectoryEntrySecurity);
  const uint64_t offset = table.address;
  const uint64_t size = table.size;
  if (!offset || size < 8 || offset > file.size() || size > file.size() - offset) return std::nullopt;
  auto u32 = [&](uint64_t at) {
    return static_cast<uint32_t>(file[at]) | (static_cast<uint32_t>(file[at + 1]) << 8) |
           (static_cast<uint32_t>(file[at + 2]) << 16) | (static_cast<uint32_t>(file[at + 3]) << 24);
  };
  const uint64_t length = u32(offset);
  const uint16_t revision = static_cast<uint16_t>(file[offset + 4] | (file[offset + 5] << 8));
  const uint16_t type = static_cast<uint16_t>(file[offset + 6] | (file[offset + 7] << 8));
  if (length <= 8 || length > size || revision != kWinCertRevision2 || type != kWinCertTypePkcsSignedData)
    return std::nullopt;
  return std::vector<uint8_t>(file.begin() + offset + 8, file.begin() + offset + length);
}

std::unique_ptr<CryptMsg> CryptMsg::Decode(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  PKCS7* pkcs7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  if (!pkcs7) return nullptr;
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
  X509* cert = X509_find_by_issuer_and_serial(certs, signer->issuer_and_serial->issuer,
                                              signer->issuer_and_serial->serial);
  if (!cert) return {};
  return SimpleDisplayName(cert);
}

std::vector<std::string> GetFileSignerNames(const std::filesystem::path& file) {
  std::vector<std::string> names;
  std::unique_ptr<CryptMsg> message = CryptMsg::QueryFile(file);
  if (!message) return names;
  const uint32_t count = message->SignerCount();
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = GetSignerNameFromCryptMsg(*message, i);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace win
