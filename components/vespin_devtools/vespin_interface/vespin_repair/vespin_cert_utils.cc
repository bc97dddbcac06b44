#include "components/vespin_devtools/vespin_interface/vespin_repair/vespin_cert_utils.h"

#include <filesystem>
#include <optional>

#include "base/logging.h"
#include "base/outside_file.h"
#include "win/cert_store.h"
#include "win/messages.h"

namespace vespin_interface {

namespace {

using win::CertStore;

// Certificate files (DER, PEM bundles, PKCS#7, PFX) are far smaller.
constexpr int64_t kMaxCertificateFileSize = int64_t{4} << 20;

// What the system's query answers for bytes that hold no certificate.
constexpr uint32_t kCryptNoMatch = 0x80092009u;

std::unique_ptr<CertStore> OpenStore(bool is_root, CertStore::OpenMode mode, win::DWORD* error) {
  return CertStore::OpenCurrentUser(is_root ? "ROOT" : "CA", mode, error);
}

}  // namespace

std::vector<std::string> ListCertificateNames(bool is_root) {
  std::vector<std::string> names;
  // Listing makes no store; one that was never written holds nothing.
  win::DWORD error = 0;
  std::unique_ptr<CertStore> store = OpenStore(is_root, CertStore::OpenMode::kOpenExisting, &error);
  if (!store) {
    if (error != win::ERROR_FILE_NOT_FOUND) LOG(INFO) << "open root cert store failed";
    return names;
  }
  for (const win::CertContext& cert : store->Certificates()) {
    names.push_back(win::CertGetSimpleDisplayName(cert));
  }
  return names;
}

void LogRootCertList() {
  std::vector<std::string> names = ListCertificateNames(true);
  if (names.empty()) return;
  LOG(INFO) << "current root cert list info begin:";
  for (const std::string& name : names) LOG(INFO) << "cert name " << name;
  LOG(INFO) << "current root cert list info end.";
}

bool ImportCertificateFile(const std::string& cert_path, bool is_root, bool* already_present,
                           bool delete_old) {
  LOG(INFO) << "cert file " << cert_path;
  // The user picked the file: a link to a certificate elsewhere is what they
  // meant, anything but a regular file within the cap is not read.
  base::OutsideFileContent content = base::ReadOutsideFile(
      std::filesystem::u8path(cert_path), {.max_size = kMaxCertificateFileSize, .follow_links = true});
  if (content.status.error == base::OutsideFileError::kNotFound) {
    LOG(INFO) << "cert file is not exist";
    return false;
  }
  if (!content.ok()) {
    LOG(INFO) << "cert file is not read: " << content.status.ToString();
    return false;
  }
  const std::vector<uint8_t> bytes(content.data.begin(), content.data.end());
  if (bytes.empty()) {
    LOG(INFO) << "cert file is empty";
    return false;
  }
  std::optional<win::CertContext> cert = win::CertCreateContext(bytes);
  if (!cert) {
    LOG(INFO) << "create cert contect failed " << cert_path << " LastError: " << win::HexCode(kCryptNoMatch);
    return false;
  }
  const std::string name = win::CertGetSimpleDisplayName(*cert);
  LOG(INFO) << "to be imported cert name " << name;
  if (delete_old) DeleteCertificateBySubject(name);

  win::DWORD error = 0;
  std::unique_ptr<CertStore> store = OpenStore(is_root, CertStore::OpenMode::kOpenAlways, &error);
  if (!store) {
    LOG(INFO) << "open cert root store failed " << cert_path;
    return false;
  }
  error = store->Add(*cert);
  if (error == 0) {
    LOG(INFO) << "import cert successfully " << cert_path;
    return true;
  }
  LOG(INFO) << "import cert failed " << cert_path << ", LastError " << win::HexCode(error);
  if (error == static_cast<win::DWORD>(win::CRYPT_E_EXISTS)) {
    if (already_present) *already_present = true;
    return true;
  }
  return false;
}

void DeleteCertificateBySubject(const std::string& name) {
  // The root store, whatever the import's target.
  std::unique_ptr<CertStore> store = OpenStore(true, CertStore::OpenMode::kOpenExisting, nullptr);
  if (!store) {
    LOG(INFO) << "open root cert store failed";
    return;
  }
  // Only the first certificate the subject search finds is looked at.
  std::optional<win::CertContext> found = store->FindBySubjectString(name);
  if (!found || win::CertGetSimpleDisplayName(*found) != name) return;
  LOG(INFO) << "prepare to delete cert: " << name;
  win::DWORD error = store->Delete(*found);
  if (error == 0) {
    LOG(INFO) << "delete cert succeeed";
  } else {
    LOG(INFO) << "delete cert failed " << win::HexCode(error);
  }
}

}  // namespace vespin_interface
