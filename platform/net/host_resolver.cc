#include "net/host_resolver.h"

#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>

#include "net/net_errors.h"

namespace net {

HostResolverResult SystemHostResolverCall(const std::string& host) {
  HostResolverResult result;
  const auto start = std::chrono::system_clock::now();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rv = host.find('\0') != std::string::npos
               ? EAI_NONAME
               : getaddrinfo(host.c_str(), nullptr, &hints, &list);
  result.elapsed_ms = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now() - start)
                                               .count());
  if (rv != 0 || !list) {
    // EAI_SYSTEM leaves the reason in errno; the code alone is what the
    // caller logs and maps.
    result.os_error = rv != 0 ? rv : EAI_NONAME;
    result.net_error = MapNameLookupError(result.os_error);
    if (list) freeaddrinfo(list);
    return result;
  }
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (auto ep = IPEndPoint::FromSockAddr(ai->ai_addr, ai->ai_addrlen))
      result.endpoints.push_back(*ep);
  }
  freeaddrinfo(list);
  return result;
}

uint32_t ResolveFirstIPv4(const char* name) {
  if (!name) return INADDR_NONE;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return INADDR_NONE;
  uint32_t address = INADDR_NONE;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in in;
      std::memcpy(&in, ai->ai_addr, sizeof(in));
      address = in.sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(list);
  return address;
}

}  // namespace net
