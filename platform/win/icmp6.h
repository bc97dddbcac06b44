// ICMPv6 echo as Icmp6CreateFile and Icmp6SendEcho2 give it, over a
// datagram ICMPv6 socket when ping_group_range allows, else a raw one
// (CAP_NET_RAW). Statuses and last errors as in icmp.h.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "win/icmp.h"

namespace win {

// ICMPV6_ECHO_REPLY, the parts read here.
struct Icmp6EchoReply {
  in6_addr address{};  // the answering host
  DWORD status = IP_SUCCESS;
  DWORD round_trip_time = 0;  // ms
};

// The IP Helper status of an ICMPv6 error of this type and code (0 when it
// does not end an echo).
DWORD Icmp6StatusOfError(uint8_t type, uint8_t code);

class Icmp6File {
 public:
  // Icmp6CreateFile: null, with the thread's last error set, when no socket
  // of the kind can be opened.
  static std::unique_ptr<Icmp6File> Create(IcmpSocketKind kind = IcmpSocketKind::kAny);
  ~Icmp6File();
  Icmp6File(const Icmp6File&) = delete;
  Icmp6File& operator=(const Icmp6File&) = delete;

  IcmpSocketKind kind() const { return kind_; }

  // Icmp6SendEcho2 from any source address: 1 with `reply` filled (an echo
  // reply or an ICMPv6 error about this request), or 0 with the thread's
  // last error (IP_REQ_TIMED_OUT when nothing came in time).
  DWORD SendEcho2(const sockaddr_in6& destination, const void* data, uint16_t size, Icmp6EchoReply* reply,
                  DWORD timeout_ms);

 private:
  Icmp6File(int fd, IcmpSocketKind kind, uint16_t id) : fd_(fd), kind_(kind), id_(id) {}

  int fd_;
  IcmpSocketKind kind_;
  uint16_t id_;
  uint16_t sequence_ = 0;
};

}  // namespace win
