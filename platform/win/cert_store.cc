#include "win/cert_store.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "base/outside_file.h"
#include "win/machine_root.h"
#include "win/messages.h"
#include "win/utf.h"
#include "win/x509_names.h"

namespace win {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509* FirstOfPkcs7(PKCS7* p7) {
  if (!p7) return nullptr;
  X509* out = nullptr;
  if (PKCS7_type_is_signed(p7) && p7->d.sign && p7->d.sign->cert &&
      sk_X509_num(p7->d.sign->cert) > 0)
    out = X509_dup(sk_X509_value(p7->d.sign->cert, 0));
  PKCS7_free(p7);
  return out;
}

X509Ptr ParseAny(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  const auto size = static_cast<long>(bytes.size());
  const unsigned char* p = bytes.data();
  if (X509* x = d2i_X509(nullptr, &p, size); x && p == bytes.data() + bytes.size())
    return X509Ptr(x);
  else
    X509_free(x);
  p = bytes.data();
  if (X509* x = FirstOfPkcs7(d2i_PKCS7(nullptr, &p, size))) return X509Ptr(x);
  // PEM: the first block that is a certificate or a PKCS #7 message.
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  if (!bio) return nullptr;
  X509Ptr out;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) break;
    const std::string_view kind(name);
    const unsigned char* q = data;
    if (kind == PEM_STRING_X509 || kind == PEM_STRING_X509_OLD || kind == PEM_STRING_X509_TRUSTED) {
      out.reset(kind == PEM_STRING_X509_TRUSTED ? d2i_X509_AUX(nullptr, &q, length)
                                                : d2i_X509(nullptr, &q, length));
    } else if (kind == PEM_STRING_PKCS7 || kind == PEM_STRING_PKCS7_SIGNED) {
      out.reset(FirstOfPkcs7(d2i_PKCS7(nullptr, &q, length)));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (out) break;
  }
  BIO_free(bio);
  return out;
}

std::optional<CertContext> FromX509(X509* x) {
  unsigned char* der = nullptr;
  int length = i2d_X509(x, &der);
  if (length <= 0) return std::nullopt;
  CertContext cert;
  cert.der.assign(der, der + length);
  OPENSSL_free(der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (!EVP_Digest(cert.der.data(), cert.der.size(), digest, &digest_length, EVP_sha1(), nullptr))
    return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned int i = 0; i < digest_length; ++i) {
    cert.thumbprint.push_back(kHex[digest[i] >> 4]);
    cert.thumbprint.push_back(kHex[digest[i] & 15]);
  }
  return cert;
}

X509Ptr ToX509(const CertContext& cert) {
  const unsigned char* p = cert.der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(cert.der.size())));
}

std::u16string Folded(std::string_view text) { return FoldUpper(Utf8ToUtf16(text)); }

bool IsThumbprint(const std::string& text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::optional<CertContext> CertCreateContext(std::span<const uint8_t> bytes) {
  X509Ptr x = ParseAny(bytes);
  if (!x) return std::nullopt;
  return FromX509(x.get());
}

std::string CertGetSimpleDisplayName(const CertContext& cert) {
  X509Ptr x = ToX509(cert);
  return x ? internal::X509SimpleDisplayName(x.get()) : std::string();
}

bool CertSubjectContains(const CertContext& cert, std::string_view text) {
  X509Ptr x = ToX509(cert);
  if (!x) return false;
  const std::u16string needle = Folded(text);
  for (const std::string& value : internal::X509SubjectValues(x.get())) {
    if (Folded(value).find(needle) != std::u16string::npos) return true;
  }
  return false;
}

std::filesystem::path CurrentUserCertStorePath(std::string_view name) {
  if (name.empty()) return {};
  std::string upper;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return {};
    upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return UserRoot() / "certstores" / "CurrentUser" / upper;
}

std::unique_ptr<CertStore> CertStore::OpenCurrentUser(std::string_view name, OpenMode mode,
                                                      DWORD* error) {
  DWORD unused = 0;
  DWORD& code = error ? *error : unused;
  code = ERROR_SUCCESS;
  std::filesystem::path dir = CurrentUserCertStorePath(name);
  if (dir.empty()) {
    code = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return std::unique_ptr<CertStore>(new CertStore(dir));
  if (std::filesystem::exists(dir, ec)) {
    code = ERROR_PATH_NOT_FOUND;  // something else in its place
    return nullptr;
  }
  if (mode == OpenMode::kOpenExisting) {
    code = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (!EnsureUserRoot()) {
    code = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    code = Win32FromErrno(ec.value());
    return nullptr;
  }
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  return std::unique_ptr<CertStore>(new CertStore(dir));
}

std::vector<std::pair<std::filesystem::path, CertContext>> CertStore::Files() const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    if (entry.path().extension() == ".cer" && entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::filesystem::path, CertContext>> out;
  for (const auto& file : files) {
    // A DER certificate is a few kilobytes.
    const std::string bytes = base::ReadOutsideFile(file, {.max_size = 1 << 20, .follow_links = true}).data;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
    if (!x) continue;
    if (std::optional<CertContext> cert = FromX509(x.get())) out.emplace_back(file, std::move(*cert));
  }
  return out;
}

std::vector<CertContext> CertStore::Certificates() const {
  std::vector<CertContext> out;
  for (auto& [file, cert] : Files()) out.push_back(std::move(cert));
  return out;
}

DWORD CertStore::Add(const CertContext& cert) {
  if (!IsThumbprint(cert.thumbprint) || cert.der.empty()) return ERROR_INVALID_PARAMETER;
  const std::filesystem::path target = dir_ / (cert.thumbprint + ".cer");
  std::error_code ec;
  // Fixture files may carry other names, so the contents decide.
  for (const auto& [file, held] : Files()) {
    if (held.thumbprint == cert.thumbprint) return static_cast<DWORD>(CRYPT_E_EXISTS);
  }
  // Written aside and renamed, so a reader never sees half a certificate.
  const std::filesystem::path temp = dir_ / (cert.thumbprint + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(cert.der.data()), static_cast<std::streamsize>(cert.der.size()));
    out.close();
    if (!out) {
      const int err = errno;
      std::filesystem::remove(temp, ec);
      return Win32FromErrno(err ? err : EIO);
    }
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return Win32FromErrno(ec.value());
  }
  return ERROR_SUCCESS;
}

DWORD CertStore::Delete(const CertContext& cert) {
  for (const auto& [file, held] : Files()) {
    if (held.thumbprint != cert.thumbprint) continue;
    std::error_code ec;
    if (!std::filesystem::remove(file, ec)) return ec ? Win32FromErrno(ec.value()) : static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    return ERROR_SUCCESS;
  }
  return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
}

std::optional<CertContext> CertStore::FindBySubjectString(std::string_view text) const {
  for (CertContext& cert : Certificates()) {
    if (CertSubjectContains(cert, text)) return std::move(cert);
  }
  return std::nullopt;
}

}  // namespace win
