// The current user's certificate stores ("ROOT", "CA", ...): one directory a
// store under the user root, <user root>/certstores/CurrentUser/<NAME>/, one
// DER certificate a file named by its SHA-1 thumbprint (<hex>.cer), listed in
// file-name order. Store names compare without case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win/error_codes.h"

namespace win {

// One certificate: its DER bytes and SHA-1 thumbprint (40 upper-case hex digits).
struct CertContext {
  std::vector<uint8_t> der;
  std::string thumbprint;
};

// X.509 or PKCS #7 (its first certificate), DER or PEM, as the system's
// object query takes them. Null when the bytes hold no certificate.
std::optional<CertContext> CertCreateContext(std::span<const uint8_t> bytes);
// CN, else OU, else O, else an e-mail address; UTF-8, empty when none.
std::string CertGetSimpleDisplayName(const CertContext& cert);
// The subject-string search: `text` is a substring of one of the subject's
// RDN values, without regard to case.
bool CertSubjectContains(const CertContext& cert, std::string_view text);

class CertStore {
 public:
  enum class OpenMode { kOpenAlways, kOpenExisting };

  // The store of that name of the current user. kOpenAlways makes it when it
  // is missing; kOpenExisting answers ERROR_FILE_NOT_FOUND then; a file in
  // the store's place is ERROR_PATH_NOT_FOUND. A name that is not letters and
  // digits is ERROR_INVALID_PARAMETER. Null on failure,
  // with the code in `error`.
  static std::unique_ptr<CertStore> OpenCurrentUser(std::string_view name, OpenMode mode,
                                                    DWORD* error = nullptr);

  // Every readable certificate, in file-name order.
  std::vector<CertContext> Certificates() const;
  // Add-new: 0, CRYPT_E_EXISTS for an equal thumbprint (the store unchanged),
  // else the Win32 code of the failed write.
  DWORD Add(const CertContext& cert);
  // 0, CRYPT_E_NOT_FOUND when the store does not hold it, else a Win32 code.
  DWORD Delete(const CertContext& cert);
  // The first certificate, in store order, whose subject contains `text`.
  std::optional<CertContext> FindBySubjectString(std::string_view text) const;

  const std::filesystem::path& directory() const { return dir_; }

 private:
  explicit CertStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::vector<std::pair<std::filesystem::path, CertContext>> Files() const;
  std::filesystem::path dir_;
};

// The store directory of a current-user store name (upper-cased); empty for
// a name that is not letters and digits.
std::filesystem::path CurrentUserCertStorePath(std::string_view name);

}  // namespace win
