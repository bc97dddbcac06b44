#pragma once

#include "zel_net/src/fetch/layers.h"

namespace zel_net {

// The stack for one request; `backend` replaces the Rivlet backend in tests.
Service build_fetch_service(const FetchSharedState& state, bool legacy, Service backend = nullptr);

// Sends one request through the stack of this build.
FetchFuture fetch(FetchRequest req);

}  // namespace zel_net
