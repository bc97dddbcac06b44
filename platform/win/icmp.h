// ICMP echo as the IP Helper echo calls give it (IcmpCreateFile,
// IcmpSendEcho, IcmpCloseHandle), over a datagram ICMP socket when the
// user's group is in net.ipv4.ping_group_range, else a raw socket
// (CAP_NET_RAW). Reply statuses keep IP Helper's numbers; failures leave a
// Winsock number (or 11010 for a time-out) in the thread's last error.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "win/error_codes.h"

namespace win {

// IP Helper statuses of an echo reply.
inline constexpr DWORD IP_SUCCESS = 0;
inline constexpr DWORD IP_DEST_NET_UNREACHABLE = 11002;
inline constexpr DWORD IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr DWORD IP_DEST_PROT_UNREACHABLE = 11004;
inline constexpr DWORD IP_DEST_PORT_UNREACHABLE = 11005;
inline constexpr DWORD IP_PACKET_TOO_BIG = 11009;
inline constexpr DWORD IP_REQ_TIMED_OUT = 11010;
inline constexpr DWORD IP_BAD_ROUTE = 11012;
inline constexpr DWORD IP_TTL_EXPIRED_TRANSIT = 11013;
inline constexpr DWORD IP_TTL_EXPIRED_REASSEM = 11014;
inline constexpr DWORD IP_PARAM_PROBLEM = 11015;
inline constexpr DWORD IP_SOURCE_QUENCH = 11016;
inline constexpr DWORD IP_GENERAL_FAILURE = 11050;

// Winsock numbers of socket errors (WSAGetLastError's values).
inline constexpr DWORD WSAEACCES = 10013;
inline constexpr DWORD WSAEINVAL = 10022;
inline constexpr DWORD WSAEWOULDBLOCK = 10035;
inline constexpr DWORD WSAEINPROGRESS = 10036;
inline constexpr DWORD WSAEADDRINUSE = 10048;
inline constexpr DWORD WSAEADDRNOTAVAIL = 10049;
inline constexpr DWORD WSAENETUNREACH = 10051;
inline constexpr DWORD WSAECONNREFUSED = 10061;
inline constexpr DWORD WSAEHOSTUNREACH = 10065;
inline constexpr DWORD WSASYSCALLFAILURE = 10107;

// The Winsock number of an errno value (WSASYSCALLFAILURE when none fits).
DWORD WinsockErrorFromErrno(int err);
// Winsock keeps its last error in the thread's last error.
inline DWORD WSAGetLastError() { return GetLastError(); }
// The thread's last error := the Winsock number of the current errno.
void SetLastErrorFromErrno();

// IP_OPTION_INFORMATION without option data.
struct IpOptionInformation {
  uint8_t ttl = 128;  // 0 means the system's default
  uint8_t tos = 0;
  uint8_t flags = 0;
};

// ICMP_ECHO_REPLY: one answer to an echo request.
struct IcmpEchoReply {
  uint32_t address = 0;  // the answering host, network order
  DWORD status = IP_SUCCESS;
  DWORD round_trip_time = 0;  // ms
  uint8_t ttl = 0;            // TTL of the answering packet
  std::vector<uint8_t> data;  // echoed data (echo replies only)
};

enum class IcmpSocketKind {
  kAny,       // datagram when allowed, else raw
  kDatagram,  // unprivileged ICMP socket (ping_group_range)
  kRaw,       // raw ICMP socket (CAP_NET_RAW)
};

// An ICMP handle; closing it (IcmpCloseHandle) is its destruction.
class IcmpFile {
 public:
  // IcmpCreateFile: null, with the thread's last error set from errno,
  // when no socket of the kind can be opened.
  static std::unique_ptr<IcmpFile> Create(IcmpSocketKind kind = IcmpSocketKind::kAny);
  ~IcmpFile();
  IcmpFile(const IcmpFile&) = delete;
  IcmpFile& operator=(const IcmpFile&) = delete;

  IcmpSocketKind kind() const { return kind_; }

  // IcmpSendEcho towards `destination` (network order): the number of
  // replies (1, with `reply` filled: an echo reply or an ICMP error about
  // this request), or 0 with the thread's last error set: IP_REQ_TIMED_OUT
  // when nothing came within `timeout_ms`, else the Winsock number of the
  // failed send.
  DWORD SendEcho(uint32_t destination, const void* data, uint16_t size,
                 const IpOptionInformation& options, IcmpEchoReply* reply, DWORD timeout_ms);

 private:
  IcmpFile(int fd, IcmpSocketKind kind, uint16_t id) : fd_(fd), kind_(kind), id_(id) {}

  int fd_;
  IcmpSocketKind kind_;
  uint16_t id_;  // raw sockets: ours; datagram sockets: the kernel's
  uint16_t sequence_ = 0;
};

// The IP Helper status of an ICMP error of this type and code (0 when the
// error is not one that ends an echo, e.g. a redirect).
DWORD IcmpStatusOfError(uint8_t type, uint8_t code);

}  // namespace win
