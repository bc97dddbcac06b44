#ifndef NET_TRUST_STORE_H_
#define NET_TRUST_STORE_H_

#include <memory>
#include <string>
#include <vector>

namespace net {

// Seam to the platform layer's store of root certificates that the user
// added. Those roots are trusted in addition to the system CA bundle; the
// store is read for every new TLS connection, so an added root applies to the
// next connection.
class TrustStoreSource {
 public:
  virtual ~TrustStoreSource() = default;
  // Each entry is one certificate, PEM or DER.
  virtual std::vector<std::string> GetExtraRootCertificates() = 0;
};

// Null restores the default: no extra roots.
void SetTrustStoreSource(std::shared_ptr<TrustStoreSource> source);
std::shared_ptr<TrustStoreSource> GetTrustStoreSource();

}  // namespace net

#endif  // NET_TRUST_STORE_H_
