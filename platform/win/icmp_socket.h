// What the IPv4 and IPv6 echo handles share: opening the socket (datagram,
// else raw) and one echo exchange, send then wait for the answer.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "win/icmp.h"

namespace win::icmp_internal {

using Clock = std::chrono::steady_clock;

inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// An echo request of `id` and `sequence` (checksum left 0) carrying `data`.
std::vector<uint8_t> EchoRequest(uint8_t type, uint16_t id, uint16_t sequence, const void* data,
                                 uint16_t size);

// A socket of `family` and `protocol`: datagram for kAny and kDatagram, raw
// for kRaw or when kAny finds datagrams refused; `*opened` is the kind
// opened. -1 (logged, the thread's last error set) when none opens.
int OpenEchoSocket(int family, int protocol, IcmpSocketKind kind, IcmpSocketKind* opened);

// One packet that came for the exchange: the bytes read, the message with
// its control data, and whether it came from the socket's error queue.
struct EchoPacket {
  const uint8_t* data;
  size_t length;
  msghdr* msg;
  bool from_error_queue;
  DWORD elapsed_ms;  // since the request went out
};

// Drops what earlier requests left behind, sends `packet` to `to`, then
// hands every packet that comes to `answers` until it takes one (returns
// true) or `timeout_ms` runs out. 1 when taken; 0 with the thread's last
// error set (the failed send's Winsock number, or IP_REQ_TIMED_OUT).
DWORD ExchangeEcho(int fd, const std::vector<uint8_t>& packet, const sockaddr* to, socklen_t to_size,
                   DWORD timeout_ms, const std::function<bool(const EchoPacket&)>& answers);

}  // namespace win::icmp_internal
