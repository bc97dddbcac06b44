#ifndef NET_X509_CERTIFICATE_H_
#define NET_X509_CERTIFICATE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace net {

// A certificate's distinguished name, the parts that are shown.
struct CertPrincipal {
  std::string common_name;
  std::string organization_name;
  std::string organization_unit_name;
  // Common name, else organisation, else organisational unit.
  std::string GetDisplayName() const;
};

// An immutable certificate with its DER bytes.
class X509Certificate {
 public:
  // Null when the bytes are no certificate.
  static std::shared_ptr<const X509Certificate> CreateFromDER(std::string_view der);
  // First certificate of a PEM text; null when there is none.
  static std::shared_ptr<const X509Certificate> CreateFromPEM(std::string_view pem);

  const std::string& der() const { return der_; }
  const CertPrincipal& subject() const { return subject_; }
  const CertPrincipal& issuer() const { return issuer_; }
  base::Time valid_start() const { return valid_start_; }
  base::Time valid_expiry() const { return valid_expiry_; }

 private:
  X509Certificate() = default;

  std::string der_;
  CertPrincipal subject_;
  CertPrincipal issuer_;
  base::Time valid_start_;
  base::Time valid_expiry_;
};

// What is known about the TLS side of a request.
struct SSLInfo {
  // The server's certificate (leaf) and what it sent beside it, leaf first.
  std::shared_ptr<const X509Certificate> cert;
  std::vector<std::shared_ptr<const X509Certificate>> chain;
  // Network error of the certificate check, 0 when it passed.
  int cert_status = 0;
  std::string tls_version;  // "TLSv1.3"
  std::string cipher_suite;

  bool is_valid() const { return cert != nullptr; }
};

}  // namespace net

#endif  // NET_X509_CERTIFICATE_H_
