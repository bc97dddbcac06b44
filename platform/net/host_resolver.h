#ifndef NET_HOST_RESOLVER_H_
#define NET_HOST_RESOLVER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "net/ip_address.h"

namespace net {

// The outcome of one blocking system lookup.
struct HostResolverResult {
  std::vector<IPEndPoint> endpoints;  // IPv4 and IPv6 in getaddrinfo's order, port 0
  int os_error = 0;                   // getaddrinfo's return value (EAI_*), 0 on success
  int net_error = 0;                  // MapNameLookupError(os_error)
  int32_t elapsed_ms = 0;             // wall-clock time of the call
};

// getaddrinfo(host, no service, unspecified family, stream sockets). Blocks;
// call it only where blocking is allowed.
HostResolverResult SystemHostResolverCall(const std::string& host);

// The first IPv4 address of `name` in network byte order, INADDR_NONE
// (0xffffffff) when the lookup fails. Safe on any thread (getaddrinfo with
// AF_INET, not gethostbyname's shared buffer).
uint32_t ResolveFirstIPv4(const char* name);

}  // namespace net

#endif  // NET_HOST_RESOLVER_H_
