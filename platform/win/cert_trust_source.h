// Hands the current user's trusted-root store to the network layer, whose
// TLS connections then trust those roots beside the system's.
#pragma once

#include <memory>

#include "net/trust_store.h"

namespace win {

// Reads the user's "ROOT" store on every call (so an import applies to the
// next connection); "CA" adds no roots.
std::shared_ptr<net::TrustStoreSource> MakeCertStoreTrustSource();
// net::SetTrustStoreSource(MakeCertStoreTrustSource()); call once at start-up.
void InstallCertStoreTrustSource();

}  // namespace win
