#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_REPAIR_VESPIN_CERT_UTILS_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_REPAIR_VESPIN_CERT_UTILS_H_

#include <string>
#include <vector>

namespace vespin_interface {

// Simple display names (UTF-8) of the current user's "ROOT" (is_root) or
// "CA" certificates, in store order; empty when the store does not open.
std::vector<std::string> ListCertificateNames(bool is_root);

// Writes the root store's names to the log.
void LogRootCertList();

// Imports the certificate of a file (X.509 or PKCS #7, DER or PEM) into
// "ROOT" or "CA". With delete_old, an older root certificate of exactly the
// same name goes first. True when imported, or when the store held it
// already (*already_present then set).
bool ImportCertificateFile(const std::string& cert_path, bool is_root, bool* already_present,
                           bool delete_old);

// Deletes the first root certificate whose subject contains `name`, only
// when its display name is exactly `name`.
void DeleteCertificateBySubject(const std::string& name);

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_REPAIR_VESPIN_CERT_UTILS_H_
