/*
 * Sends IPv4 echo requests and turns what comes back into Windows-style replies and error codes.
 * Create opens a datagram or raw ICMP socket and sets it up for that kind; SendEcho builds a
 * request, hands it to ExchangeEcho and supplies the test that decides whether a received packet
 * answers it. The two kinds deliver different bytes, so that test has a branch for queued errors,
 * one for datagram replies and one for raw packets. Id and sequence tie an answer to its request.
 */
#include "win/icmp.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "win/icmp_socket.h"

namespace win {
namespace {

using icmp_internal::EchoPacket;
using icmp_internal::EchoRequest;
using icmp_internal::ExchangeEcho;
using icmp_internal::OpenEchoSocket;
using icmp_internal::ReadU16;

// The Internet checksum: 16-bit big-endian words are added, carries folded back in, and the result
// inverted. The checksum field must be zero while summing. For 08 00 00 00 12 34 00 01 the sum is
// 0x1A35 and the result 0xE5CA.
uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero. The fold after it loops
  // because one fold can carry again: 0x1FFFF becomes 0x10000, then 1.
  if (size & 1) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

DWORD WinsockErrorFromErrno(int err) {
  switch (err) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return 10014;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return 10024;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSASYSCALLFAILURE;
  }
}

// Call this straight after the failed call, before anything else can change errno.
void SetLastErrorFromErrno() { SetLastError(WinsockErrorFromErrno(errno)); }

// Gives 0 for types that report no error, which SendEcho takes as "not an answer". Unreachable
// codes without a case of their own count as host unreachable.
DWORD IcmpStatusOfError(uint8_t type, uint8_t code) {
  switch (type) {
    case ICMP_DEST_UNREACH:
      switch (code) {
        case ICMP_NET_UNREACH:
        case ICMP_NET_UNKNOWN:
        case ICMP_NET_ANO:
        case ICMP_NET_UNR_TOS: return IP_DEST_NET_UNREACHABLE;
        case ICMP_PROT_UNREACH: return IP_DEST_PROT_UNREACHABLE;
        case ICMP_PORT_UNREACH: return IP_DEST_PORT_UNREACHABLE;
        case ICMP_FRAG_NEEDED: return IP_PACKET_TOO_BIG;
        case ICMP_SR_FAILED: return IP_BAD_ROUTE;
        default: return IP_DEST_HOST_UNREACHABLE;
      }
    case ICMP_TIME_EXCEEDED:
      return code == ICMP_EXC_FRAGTIME ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case ICMP_SOURCE_QUENCH: return IP_SOURCE_QUENCH;
    case ICMP_PARAMETERPROB: return IP_PARAM_PROBLEM;
    default: return 0;
  }
}

std::unique_ptr<IcmpFile> IcmpFile::Create(IcmpSocketKind kind) {
  IcmpSocketKind opened;
  const int fd = OpenEchoSocket(AF_INET, IPPROTO_ICMP, kind, &opened);
  if (fd < 0) return nullptr;
  int on = 1;
  // Branches on the kind that was opened, not the one asked for, since SendEcho parses packets by
  // it.
  if (opened == IcmpSocketKind::kDatagram) {
    // Errors about our requests come through the error queue, with the offender.
    setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
    // A datagram socket delivers no IP header, so the reply's TTL has to come as a control
    // message.
    setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on));
  } else {
    // Only what can answer an echo.
    // linux/icmp.h's ICMP_FILTER (1): a mask of the types to drop.
    uint32_t filter = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) |
                    (1u << ICMP_SOURCE_QUENCH) | (1u << ICMP_TIME_EXCEEDED) |
                    (1u << ICMP_PARAMETERPROB));
    // A set bit drops that type, so the inverted mask keeps types 0, 3, 4, 11 and 12. SendEcho
    // checks type, id and sequence again, so it does not depend on the filter being in force.
    setsockopt(fd, SOL_RAW, 1, &filter, sizeof(filter));
  }
  // A raw socket also sees answers to other programs' pings, and a random id keeps them apart. On
  // a datagram socket the kernel puts in its own id.
  std::random_device rd;
  return std::unique_ptr<IcmpFile>(
      new IcmpFile(fd, opened, static_cast<uint16_t>(rd())));
}

IcmpFile::~IcmpFile() { close(fd_); }

// The destination is in network byte order, as it goes into sin_addr unchanged. *reply is written
// only once a packet has been accepted.
DWORD IcmpFile::SendEcho(uint32_t destination, const void* data, uint16_t size,
                         const IpOptionInformation& options, IcmpEchoReply* reply,
                         DWORD timeout_ms) {
  // A new number for each request lets a late answer to an earlier one be told apart. It wraps
  // from 65535 to 0.
  const uint16_t sequence = ++sequence_;
  std::vector<uint8_t> packet = EchoRequest(ICMP_ECHO, id_, sequence, data, size);
  // The kernel fills in the checksum on datagram ICMP sockets but not on raw IPv4 ones.
  if (kind_ == IcmpSocketKind::kRaw) {
    const uint16_t sum = Checksum(packet.data(), packet.size());
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);
  }
  // A TTL of 0 means "not given" and becomes 128. Both options stay set on the socket, so they are
  // written for each send lest the previous call's values apply.
  int ttl = options.ttl ? options.ttl : 128;
  int tos = options.tos;
  setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl));
  setsockopt(fd_, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination;
  const auto answers = [&](const EchoPacket& got) {
    const uint8_t* buffer = got.data;
    const size_t length = got.length;
    const auto& from = *static_cast<const sockaddr_in*>(got.msg->msg_name);
    if (got.from_error_queue) {
      // On the error queue the data is our own request as quoted by the error, so its sequence is
      // at offset 6, as in the packet sent.
      if (length < 8 || ReadU16(buffer + 6) != sequence) return false;
      const sock_extended_err* ee = nullptr;
      int reply_ttl = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(got.msg); c; c = CMSG_NXTHDR(got.msg, c)) {
        if (c->cmsg_level != IPPROTO_IP) continue;
        if (c->cmsg_type == IP_RECVERR) ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        if (c->cmsg_type == IP_TTL) std::memcpy(&reply_ttl, CMSG_DATA(c), sizeof(int));
      }
      // The queue also carries errors raised by the local stack; only those that arrived as ICMP
      // messages name a sender and a type to translate.
      if (!ee || ee->ee_origin != SO_EE_ORIGIN_ICMP) return false;
      const DWORD status = IcmpStatusOfError(ee->ee_type, ee->ee_code);
      if (status == 0) return false;
      // The offender is the host that sent the error, often a router on the way, and not the
      // destination.
      const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(ee));
      *reply = IcmpEchoReply{};
      reply->address = offender->sin_family == AF_INET ? offender->sin_addr.s_addr : 0;
      reply->status = status;
      reply->round_trip_time = got.elapsed_ms;
      reply->ttl = static_cast<uint8_t>(reply_ttl);
      return true;
    }
    if (kind_ == IcmpSocketKind::kDatagram) {
      // The kernel matched the id; only the type and our sequence remain.
      if (length < 8 || buffer[0] != ICMP_ECHOREPLY || ReadU16(buffer + 6) != sequence) return false;
      // Stays 0 if no TTL message came with the packet.
      int reply_ttl = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(got.msg); c; c = CMSG_NXTHDR(got.msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
          std::memcpy(&reply_ttl, CMSG_DATA(c), sizeof(int));
      *reply = IcmpEchoReply{};
      reply->address = from.sin_addr.s_addr;
      reply->round_trip_time = got.elapsed_ms;
      reply->ttl = static_cast<uint8_t>(reply_ttl);
      reply->data.assign(buffer + 8, buffer + length);
      return true;
    }
    // Raw: the IP header, then ICMP; only answers naming our id and sequence.
    if (length < 20) return false;
    // The low four bits give the header length in 32-bit words: 0x45 means 5 * 4 = 20 bytes. With
    // options it can be up to 60, so the ICMP part has no fixed offset.
    const size_t ihl = static_cast<size_t>(buffer[0] & 0x0f) * 4;
    if (ihl < 20 || length < ihl + 8) return false;
    const uint8_t* icmp = buffer + ihl;
    const uint8_t type = icmp[0];
    if (type == ICMP_ECHOREPLY) {
      if (ReadU16(icmp + 4) != id_ || ReadU16(icmp + 6) != sequence) return false;
      *reply = IcmpEchoReply{};
      reply->address = from.sin_addr.s_addr;
      reply->round_trip_time = got.elapsed_ms;
      reply->ttl = buffer[8];
      reply->data.assign(icmp + 8, buffer + length);
      return true;
    }
    const DWORD status = IcmpStatusOfError(type, icmp[1]);
    if (status == 0) return false;
    // The quoted datagram: its IP header and the first 8 bytes of our echo.
    const uint8_t* quoted = icmp + 8;
    // Checked in two steps, because the quoted header's length can be read only once its 20 bytes
    // are known to be there. With plain headers the packet needs 20 + 8 + 20 + 8 = 56 bytes.
    if (length < ihl + 8 + 20) return false;
    const size_t quoted_ihl = static_cast<size_t>(quoted[0] & 0x0f) * 4;
    if (quoted_ihl < 20 || length < ihl + 8 + quoted_ihl + 8) return false;
    uint32_t quoted_destination;
    std::memcpy(&quoted_destination, quoted + 16, 4);
    const uint8_t* echo = quoted + quoted_ihl;
    // An error carries no id of its own, so the quoted request must match in protocol,
    // destination, type, id and sequence; otherwise an error about another program's ping would
    // end this one.
    if (quoted[9] != IPPROTO_ICMP || quoted_destination != destination || echo[0] != ICMP_ECHO ||
        ReadU16(echo + 4) != id_ || ReadU16(echo + 6) != sequence)
      return false;
    *reply = IcmpEchoReply{};
    reply->address = from.sin_addr.s_addr;
    reply->status = status;
    reply->round_trip_time = got.elapsed_ms;
    reply->ttl = buffer[8];
    return true;
  };
  // The lambda holds references to locals of this call, so it is usable only until SendEcho
  // returns.
  return ExchangeEcho(fd_, packet, reinterpret_cast<const sockaddr*>(&to), sizeof(to), timeout_ms,
                      answers);
}

}  // namespace win
