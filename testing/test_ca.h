#ifndef ZC_TESTING_TEST_CA_H_
#define ZC_TESTING_TEST_CA_H_

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace zc::testing {

// A certificate authority made at test time, with one server certificate it
// signed. The PEM files live in a temp dir of their own so clients can be
// pointed at the CA file (for example CURLOPT_CAINFO).
class TestCa {
 public:
  struct Options {
    std::string common_name = "Zel Curavel Test CA";
    // Names of the server certificate; an entry that parses as an IP
    // address becomes an IP subjectAltName.
    std::vector<std::string> leaf_names = {"localhost", "127.0.0.1"};
    // The leaf's subject as (field, value) pairs such as {"O", "Kalvo"}; when
    // empty the subject is CN = the first leaf name.
    std::vector<std::pair<std::string, std::string>> leaf_subject;
  };

  // Null when OpenSSL failed to make the keys or certificates.
  static std::unique_ptr<TestCa> Create();
  static std::unique_ptr<TestCa> Create(const Options& options);

  const std::string& ca_cert_pem() const { return ca_cert_pem_; }
  const std::string& leaf_cert_pem() const { return leaf_cert_pem_; }
  const std::string& leaf_key_pem() const { return leaf_key_pem_; }

  std::filesystem::path ca_cert_path() const { return dir_.path() / "ca.pem"; }
  std::filesystem::path leaf_cert_path() const { return dir_.path() / "leaf.pem"; }
  std::filesystem::path leaf_key_path() const { return dir_.path() / "leaf.key"; }

 private:
  TestCa() = default;

  ScopedTempDir dir_;
  std::string ca_cert_pem_;
  std::string leaf_cert_pem_;
  std::string leaf_key_pem_;
};

// The first certificate of a PEM text in DER; empty when there is none.
std::string CertPemToDer(const std::string& pem);
// A PKCS #7 SignedData without signers that carries the certificates of a
// PEM text (as "openssl crl2pkcs7 -nocrl" makes it), DER; empty on failure.
std::string CertPemToPkcs7Der(const std::string& pem);

}  // namespace zc::testing

#endif  // ZC_TESTING_TEST_CA_H_
