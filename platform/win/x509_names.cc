/*
 * Turns OpenSSL name structures into UTF-8 strings. Both public functions start from the
 * certificate's subject, which the certificate keeps owning, and pass its entries through one
 * converter. The display name turns to the alternative name extension only after the subject
 * fields it tries have come back empty.
 */
#include "win/x509_names.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace win::internal {
namespace {

std::string Utf8(ASN1_STRING* data) {
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the buffer, so the text is copied before the buffer is freed. A negative
  // length means the conversion failed.
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return out;
}

// The first entry of `nid` in a name; empty when there is none.
std::string NameEntry(X509_NAME* name, int nid) {
  int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  return Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::string SanEmail(X509* cert) {
  // The decoded list belongs to this function. It is null when the extension is absent, which both
  // the loop condition and GENERAL_NAMES_free accept.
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

}  // namespace

std::string X509SimpleDisplayName(x509_st* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    // An entry that is present but converts to an empty string counts as absent, so the next field
    // is tried.
    std::string name = NameEntry(subject, nid);
    if (!name.empty()) return name;
  }
  return SanEmail(cert);
}

std::vector<std::string> X509SubjectValues(x509_st* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  std::vector<std::string> values;
  for (int i = 0; subject && i < X509_NAME_entry_count(subject); ++i)
    values.push_back(Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i))));
  return values;
}

}  // namespace win::internal
