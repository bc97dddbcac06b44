#include "win/cert_trust_source.h"

#include "win/cert_store.h"

namespace win {
namespace {

class CertStoreTrustSource : public net::TrustStoreSource {
 public:
  std::vector<std::string> GetExtraRootCertificates() override {
    std::vector<std::string> roots;
    auto store = CertStore::OpenCurrentUser("ROOT", CertStore::OpenMode::kOpenExisting);
    if (!store) return roots;
    for (const CertContext& cert : store->Certificates())
      roots.emplace_back(cert.der.begin(), cert.der.end());
    return roots;
  }
};

}  // namespace

std::shared_ptr<net::TrustStoreSource> MakeCertStoreTrustSource() {
  return std::make_shared<CertStoreTrustSource>();
}

void InstallCertStoreTrustSource() { net::SetTrustStoreSource(MakeCertStoreTrustSource()); }

}  // namespace win
