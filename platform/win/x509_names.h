// Names read from X.509 certificates as the system shows them; inside the
// layer (the signer names and the certificate stores share them).
#pragma once

#include <string>
#include <vector>

struct x509_st;

namespace win::internal {

// The simple display name: CN, else OU, else O, else an e-mail address (the
// subject's, then the alternative name's). UTF-8; empty when there is none.
std::string X509SimpleDisplayName(x509_st* cert);
// Every value of the subject's relative distinguished names, in order, UTF-8.
std::vector<std::string> X509SubjectValues(x509_st* cert);

}  // namespace win::internal
