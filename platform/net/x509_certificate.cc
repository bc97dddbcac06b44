/*
 * Parses DER or PEM certificates with OpenSSL and copies out the names, the validity times and the
 * raw bytes, so no OpenSSL object outlives the call. PEM input is re-encoded as DER and takes the
 * DER path, which alone fills the fields. A failed parse gives null, while a missing name entry or
 * unreadable time leaves just that field at its default.
 */
#include "net/x509_certificate.h"

#include <openssl/asn1.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>

namespace net {
namespace {

std::string NameEntry(X509_NAME* name, int nid) {
  // Searching from -1 finds the first entry of this kind; further ones are ignored.
  int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return out;
}

CertPrincipal Principal(X509_NAME* name) {
  CertPrincipal p;
  if (!name) return p;
  p.common_name = NameEntry(name, NID_commonName);
  p.organization_name = NameEntry(name, NID_organizationName);
  p.organization_unit_name = NameEntry(name, NID_organizationalUnitName);
  return p;
}

base::Time ToTime(const ASN1_TIME* t) {
  struct tm tm = {};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return base::Time();
  // Certificate times are in UTC, so timegm is used; mktime would apply the local time zone.
  return base::Time::FromTimeT(timegm(&tm));
}

}  // namespace

std::string CertPrincipal::GetDisplayName() const {
  if (!common_name.empty()) return common_name;
  if (!organization_name.empty()) return organization_name;
  return organization_unit_name;
}

std::shared_ptr<const X509Certificate> X509Certificate::CreateFromDER(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 advances the pointer it is given, hence the separate p.
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!x) return nullptr;
  std::shared_ptr<X509Certificate> cert(new X509Certificate());
  cert->der_.assign(der.data(), der.size());
  cert->subject_ = Principal(X509_get_subject_name(x));
  cert->issuer_ = Principal(X509_get_issuer_name(x));
  cert->valid_start_ = ToTime(X509_get0_notBefore(x));
  cert->valid_expiry_ = ToTime(X509_get0_notAfter(x));
  // The names and times read above are borrowed from x, so it is freed only after they are copied.
  X509_free(x);
  return cert;
}

std::shared_ptr<const X509Certificate> X509Certificate::CreateFromPEM(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!x) return nullptr;
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the output, which is freed below once CreateFromDER has
  // copied it.
  int len = i2d_X509(x, &der);
  X509_free(x);
  if (len <= 0) return nullptr;
  auto cert = CreateFromDER(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(len)));
  OPENSSL_free(der);
  return cert;
}

}  // namespace net
