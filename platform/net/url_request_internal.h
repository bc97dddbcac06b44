// Pieces the files of URLRequest share; not for other users.
#ifndef NET_URL_REQUEST_INTERNAL_H_
#define NET_URL_REQUEST_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/url_request.h"

namespace net::internal {

// libcurl's receive buffer: large reads mean few system calls and wake-ups.
inline constexpr long kReceiveBufferSize = 512 * 1024;
// Body bytes held ahead of the reader before the transfer is paused (or a
// whole read, when that is larger).
inline constexpr size_t kBodyHighWater = 4 * kReceiveBufferSize;
// A paused transfer resumes only once reads have drained the held bytes to
// this much less: each pause then lets many reads through, and what libcurl
// kept back when it paused (at most one receive buffer) is taken at once
// instead of being held, and copied, again.
inline constexpr size_t kBodyResumeDrop = kBodyHighWater - kReceiveBufferSize;

std::string_view TrimSpace(std::string_view s);
const std::string* FindHeader(const HttpHeaderList& headers, std::string_view name);

// Requests by serial, so that the certificate check of a new TLS connection
// finds the request that opened it.
void RegisterForTls(uint64_t serial, URLRequest* request);
void UnregisterForTls(uint64_t serial);

}  // namespace net::internal

#endif  // NET_URL_REQUEST_INTERNAL_H_
