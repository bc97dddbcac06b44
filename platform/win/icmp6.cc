/*
 * Sends an ICMPv6 echo request and turns what comes back into a reply with an IP Helper status.
 * Create opens the socket and arranges how errors reach SendEcho2: through the error queue on a
 * datagram socket, as ordinary packets on a raw one. SendEcho2 builds the request and hands
 * ExchangeEcho a lambda that judges each packet, fills the reply and ends the wait by returning
 * true. The handle's socket and sequence counter are shared by its calls without a lock, so calls
 * on one handle must not overlap.
 */
#include "win/icmp6.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "win/icmp_socket.h"

namespace win {

using icmp_internal::EchoPacket;
using icmp_internal::EchoRequest;
using icmp_internal::ExchangeEcho;
using icmp_internal::OpenEchoSocket;
using icmp_internal::ReadU16;

DWORD Icmp6StatusOfError(uint8_t type, uint8_t code) {
  switch (type) {
    case ICMP6_DST_UNREACH:
      // No route counts as an unreachable net and a closed port as itself; the other codes, such
      // as an unreachable address, count as an unreachable host.
      if (code == ICMP6_DST_UNREACH_NOROUTE) return IP_DEST_NET_UNREACHABLE;
      if (code == ICMP6_DST_UNREACH_NOPORT) return IP_DEST_PORT_UNREACHABLE;
      return IP_DEST_HOST_UNREACHABLE;
    case ICMP6_PACKET_TOO_BIG:
      return IP_PACKET_TOO_BIG;
    case ICMP6_TIME_EXCEEDED:
      return code == ICMP6_TIME_EXCEED_REASSEMBLY ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case ICMP6_PARAM_PROB:
      return IP_PARAM_PROBLEM;
    default:
      return 0;
  }
}

std::unique_ptr<Icmp6File> Icmp6File::Create(IcmpSocketKind kind) {
  IcmpSocketKind opened;
  const int fd = OpenEchoSocket(AF_INET6, IPPROTO_ICMPV6, kind, &opened);
  if (fd < 0) return nullptr;
  int on = 1;
  if (opened == IcmpSocketKind::kDatagram) {
    // Without this option the kernel would not queue ICMPv6 errors for SendEcho2 to read, and an
    // unreachable host would look like a time-out.
    setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof(on));
  } else {
    // Only what can answer an echo.
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (uint8_t type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED,
                         ICMP6_PARAM_PROB})
      ICMP6_FILTER_SETPASS(type, &filter);
    setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof(filter));
  }
  std::random_device rd;
  // The random id tells this handle's echoes from those of other raw sockets on the machine. On a
  // datagram socket the kernel puts in its own id, so this one is not compared there.
  return std::unique_ptr<Icmp6File>(new Icmp6File(fd, opened, static_cast<uint16_t>(rd())));
}

Icmp6File::~Icmp6File() { close(fd_); }

DWORD Icmp6File::SendEcho2(const sockaddr_in6& destination, const void* data, uint16_t size,
                           Icmp6EchoReply* reply, DWORD timeout_ms) {
  // The first request carries 1; after 65535 the counter wraps to 0.
  const uint16_t sequence = ++sequence_;
  // The kernel fills in the checksum of ICMPv6 on both kinds of socket.
  const std::vector<uint8_t> packet = EchoRequest(ICMP6_ECHO_REQUEST, id_, sequence, data, size);
  const auto answers = [&](const EchoPacket& got) {
    const uint8_t* buffer = got.data;
    const size_t length = got.length;
    if (length < 8) return false;
    if (got.from_error_queue) {
      // The error queue gives back the request as sent, so its sequence sits at the same offset as
      // in a reply.
      if (ReadU16(buffer + 6) != sequence) return false;
      const sock_extended_err* ee = nullptr;
      for (cmsghdr* c = CMSG_FIRSTHDR(got.msg); c; c = CMSG_NXTHDR(got.msg, c))
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)
          ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
      // Errors raised by the local host have another origin and carry no ICMPv6 type to translate.
      if (!ee || ee->ee_origin != SO_EE_ORIGIN_ICMP6) return false;
      const DWORD status = Icmp6StatusOfError(ee->ee_type, ee->ee_code);
      if (status == 0) return false;
      const auto* offender = reinterpret_cast<const sockaddr_in6*>(SO_EE_OFFENDER(ee));
      *reply = Icmp6EchoReply{};
      // When the kernel does not know who sent the error, the address stays all zero.
      if (offender->sin6_family == AF_INET6) reply->address = offender->sin6_addr;
      reply->status = status;
      reply->round_trip_time = got.elapsed_ms;
      return true;
    }
    const auto& from = *static_cast<const sockaddr_in6*>(got.msg->msg_name);
    // Raw ICMPv6 sockets deliver no IPv6 header, so the ICMPv6 type is the first byte on both
    // kinds of socket.
    const uint8_t type = buffer[0];
    if (type == ICMP6_ECHO_REPLY) {
      // Datagram sockets: the kernel matched the id already.
      if (ReadU16(buffer + 6) != sequence) return false;
      if (kind_ == IcmpSocketKind::kRaw && ReadU16(buffer + 4) != id_) return false;
      *reply = Icmp6EchoReply{};
      reply->address = from.sin6_addr;
      reply->round_trip_time = got.elapsed_ms;
      return true;
    }
    if (kind_ != IcmpSocketKind::kRaw) return false;
    const DWORD status = Icmp6StatusOfError(type, buffer[1]);
    if (status == 0) return false;
    // The quoted packet: a 40-byte IPv6 header, then the first bytes of our
    // echo.
    if (length < 8 + 40 + 8) return false;
    const uint8_t* quoted = buffer + 8;
    const uint8_t* echo = quoted + 40;
    // A raw socket sees errors about other programs' packets too. Next header (byte 6),
    // destination (bytes 24 to 39), id and sequence must all match before the error counts as
    // ours.
    if (quoted[6] != IPPROTO_ICMPV6 || std::memcmp(quoted + 24, &destination.sin6_addr, 16) != 0 ||
        echo[0] != ICMP6_ECHO_REQUEST || ReadU16(echo + 4) != id_ || ReadU16(echo + 6) != sequence)
      return false;
    *reply = Icmp6EchoReply{};
    reply->address = from.sin6_addr;
    reply->status = status;
    reply->round_trip_time = got.elapsed_ms;
    return true;
  };
  return ExchangeEcho(fd_, packet, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination),
                      timeout_ms, answers);
}

}  // namespace win
