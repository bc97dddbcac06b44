// Hands the current user's Internet settings to the network layer, whose
// "proxy-system" setting then reads them.
#pragma once

#include <memory>

#include "net/proxy.h"

namespace win {

// Reads the user's connection settings on every call; nothing when the
// user has none.
std::shared_ptr<net::SystemProxySource> MakeSystemProxySource();
// net::SetSystemProxySource(MakeSystemProxySource()); call once at start-up.
void InstallSystemProxySource();

}  // namespace win
