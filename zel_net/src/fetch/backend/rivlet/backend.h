// The innermost service of the fetch stack: one request as one Rivlet URL
// request on the client started by init.
#pragma once

#include "zel_net/src/fetch/request.h"

namespace zel_net {

FetchFuture rivlet_backend(FetchRequest req);

}  // namespace zel_net
