#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_REPAIR_VESPIN_CERT_UTILS_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_REPAIR_VESPIN_CERT_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vespin_interface {

// Names of the certificates in the store the selector picks, in listing
// order. The certificate stores are not part of this build yet, so the list
// is empty.
std::vector<std::string> ListRootCertNames(uint8_t store_selector);

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_VESPIN_REPAIR_VESPIN_CERT_UTILS_H_
