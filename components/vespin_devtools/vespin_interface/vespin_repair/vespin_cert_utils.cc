#include "components/vespin_devtools/vespin_interface/vespin_repair/vespin_cert_utils.h"

namespace vespin_interface {

std::vector<std::string> ListRootCertNames(uint8_t) { return {}; }

}  // namespace vespin_interface
