/*
 * Builds a self-signed CA and a server certificate signed by it with OpenSSL, keeps both as PEM
 * text and writes them to a temporary directory together with the server key. Create makes the
 * keys first, then the CA certificate, then the leaf, because the leaf copies the CA's name and
 * key identifier and is signed with its key. The CA's own key is neither stored nor written, so
 * nothing more can be signed after Create returns. Two free functions convert PEM certificates to
 * DER forms.
 */
#include "testing/test_ca.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zc::testing {
namespace {

struct KeyDeleter { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertDeleter { void operator()(X509* c) const { X509_free(c); } };
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key MakeKey() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

// The context tells OpenSSL where to look up values that depend on a certificate: "hash" reads the
// public key of cert, "keyid" the key identifier of issuer. Both must be set before the call.
bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext inserts a copy, so the extension made here is freed in either case.
  X509_EXTENSION_free(ext);
  return ok;
}

std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO, hence the copy before BIO_free.
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase are given, so the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

bool IsIp(const std::string& s) {
  // 16 bytes hold an IPv6 address, the larger of the two forms.
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

std::unique_ptr<TestCa> TestCa::Create() { return Create(Options()); }

std::unique_ptr<TestCa> TestCa::Create(const Options& options) {
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<TestCa> ca(new TestCa());
  if (!ca->dir_.IsValid()) return nullptr;

  Key ca_key = MakeKey();
  Key leaf_key = MakeKey();
  if (!ca_key || !leaf_key) return nullptr;

  // The CA signs itself; its extensions go on before signing.
  Cert ca_cert(X509_new());
  {
    X509* c = ca_cert.get();
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    // Validity runs from a day ago to 30 days ahead, so a clock that is some hours slow still
    // accepts the certificate.
    X509_gmtime_adj(X509_getm_notBefore(c), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 3600);
    X509_set_pubkey(c, ca_key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_UTF8,
        reinterpret_cast<const unsigned char*>(options.common_name.c_str()), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed root needs.
    X509_set_issuer_name(c, name);
    if (!AddExt(c, c, NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExt(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExt(c, c, NID_subject_key_identifier, "hash") ||
        !X509_sign(c, ca_key.get(), EVP_sha256()))
      return nullptr;
  }

  std::string leaf_cn = options.leaf_names.empty() ? "localhost" : options.leaf_names[0];
  Cert leaf(X509_new());
  {
    X509* c = leaf.get();
    X509_set_version(c, 2);
    // Serial numbers must differ within one issuer, and the CA certificate has taken 1.
    ASN1_INTEGER_set(X509_get_serialNumber(c), 2);
    X509_gmtime_adj(X509_getm_notBefore(c), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 3600);
    X509_set_pubkey(c, leaf_key.get());
    X509_NAME* name = X509_get_subject_name(c);
    std::vector<std::pair<std::string, std::string>> subject = options.leaf_subject;
    // An explicit subject is used as given, and leaf_cn then plays no part.
    if (subject.empty()) subject.push_back({"CN", leaf_cn});
    for (const auto& [field, value] : subject) {
      if (!X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0))
        return nullptr;
    }
    // A verifier finds the issuer by this name, so it has to equal the CA's subject.
    X509_set_issuer_name(c, X509_get_subject_name(ca_cert.get()));
    std::string san;
    for (const std::string& n : options.leaf_names) {
      if (!san.empty()) san += ",";
      san += (IsIp(n) ? "IP:" : "DNS:") + n;
    }
    // Signing comes last because the signature covers the extensions; one added later would
    // invalidate it. "keyid:always" fails unless the CA already carries its subject key
    // identifier.
    if (!AddExt(c, ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExt(c, ca_cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !AddExt(c, ca_cert.get(), NID_ext_key_usage, "serverAuth") ||
        (!san.empty() && !AddExt(c, ca_cert.get(), NID_subject_alt_name, san)) ||
        !AddExt(c, ca_cert.get(), NID_subject_key_identifier, "hash") ||
        !AddExt(c, ca_cert.get(), NID_authority_key_identifier, "keyid:always") ||
        !X509_sign(c, ca_key.get(), EVP_sha256()))
      return nullptr;
  }

  ca->ca_cert_pem_ = CertPem(ca_cert.get());
  ca->leaf_cert_pem_ = CertPem(leaf.get());
  ca->leaf_key_pem_ = KeyPem(leaf_key.get());
  if (ca->dir_.WriteFile("ca.pem", ca->ca_cert_pem_).empty() ||
      ca->dir_.WriteFile("leaf.pem", ca->leaf_cert_pem_).empty() ||
      ca->dir_.WriteFile("leaf.key", ca->leaf_key_pem_).empty())
    return nullptr;
  return ca;
}

std::string CertPemToDer(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  if (!cert) return {};
  // With a null pointer i2d_X509 allocates the buffer itself, and OPENSSL_free has to release it.
  unsigned char* der = nullptr;
  int length = i2d_X509(cert.get(), &der);
  if (length <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

std::string CertPemToPkcs7Der(const std::string& pem) {
  PKCS7* p7 = PKCS7_new();
  bool ok = p7 && PKCS7_set_type(p7, NID_pkcs7_signed) == 1 &&
            PKCS7_content_new(p7, NID_pkcs7_data) == 1;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int count = 0;
  // Certificates are read until the next read finds none. PKCS7_add_certificate takes its own
  // reference, so each Cert can release its own at the end of the round.
  while (ok) {
    Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    if (!cert) break;
    ok = PKCS7_add_certificate(p7, cert.get()) == 1;
    ++count;
  }
  BIO_free(bio);
  std::string out;
  unsigned char* der = nullptr;
  // A text without any certificate yields length 0 and so an empty result, not an empty container.
  int length = ok && count > 0 ? i2d_PKCS7(p7, &der) : 0;
  if (length > 0) out.assign(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  PKCS7_free(p7);
  return out;
}

}  // namespace zc::testing
