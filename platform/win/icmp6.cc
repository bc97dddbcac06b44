#include "win/icmp6.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "base/logging.h"

namespace win {
namespace {

using Clock = std::chrono::steady_clock;

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

int OpenSocket(IcmpSocketKind kind) {
  return socket(AF_INET6, (kind == IcmpSocketKind::kRaw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC, IPPROTO_ICMPV6);
}

DWORD ElapsedMs(Clock::time_point start) {
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

DWORD Icmp6StatusOfError(uint8_t type, uint8_t code) {
  switch (type) {
    case ICMP6_DST_UNREACH:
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
  IcmpSocketKind opened = kind == IcmpSocketKind::kRaw ? IcmpSocketKind::kRaw : IcmpSocketKind::kDatagram;
  int fd = OpenSocket(opened);
  if (fd < 0 && kind == IcmpSocketKind::kAny) {
    opened = IcmpSocketKind::kRaw;
    fd = OpenSocket(opened);
  }
  if (fd < 0) {
    const int err = errno;
    LOG(WARNING) << "no ICMPv6 socket (datagram sockets need the group in "
                    "net.ipv4.ping_group_range, raw ones CAP_NET_RAW): "
                 << std::strerror(err);
    errno = err;
    SetLastErrorFromErrno();
    return nullptr;
  }
  int on = 1;
  if (opened == IcmpSocketKind::kDatagram) {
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
  return std::unique_ptr<Icmp6File>(new Icmp6File(fd, opened, static_cast<uint16_t>(rd())));
}

Icmp6File::~Icmp6File() { close(fd_); }

DWORD Icmp6File::SendEcho2(const sockaddr_in6& destination, const void* data, uint16_t size,
                           Icmp6EchoReply* reply, DWORD timeout_ms) {
  const uint16_t sequence = ++sequence_;
  // The kernel fills in the checksum of ICMPv6 on both kinds of socket.
  std::vector<uint8_t> packet(8 + size);
  packet[0] = ICMP6_ECHO_REQUEST;
  packet[4] = static_cast<uint8_t>(id_ >> 8);
  packet[5] = static_cast<uint8_t>(id_);
  packet[6] = static_cast<uint8_t>(sequence >> 8);
  packet[7] = static_cast<uint8_t>(sequence);
  if (size) std::memcpy(packet.data() + 8, data, size);

  uint8_t buffer[1500];
  while (recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0) {
  }
  while (recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT | MSG_ERRQUEUE) >= 0) {
  }

  const auto start = Clock::now();
  if (sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
             sizeof(destination)) < 0) {
    SetLastErrorFromErrno();
    return 0;
  }
  const auto deadline = start + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{fd_, POLLIN, 0};
    int n = poll(&pfd, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;

    sockaddr_in6 from{};
    alignas(cmsghdr) char control[512];
    iovec iov{buffer, sizeof(buffer)};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);

    if (pfd.revents & POLLERR) {
      ssize_t got = recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
      if (got < 8 || ReadU16(buffer + 6) != sequence) continue;
      const sock_extended_err* ee = nullptr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)
          ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
      if (!ee || ee->ee_origin != SO_EE_ORIGIN_ICMP6) continue;
      const DWORD status = Icmp6StatusOfError(ee->ee_type, ee->ee_code);
      if (status == 0) continue;
      const auto* offender = reinterpret_cast<const sockaddr_in6*>(SO_EE_OFFENDER(ee));
      *reply = Icmp6EchoReply{};
      if (offender->sin6_family == AF_INET6) reply->address = offender->sin6_addr;
      reply->status = status;
      reply->round_trip_time = ElapsedMs(start);
      return 1;
    }
    ssize_t got = recvmsg(fd_, &msg, MSG_DONTWAIT);
    if (got < 8) continue;
    const size_t length = static_cast<size_t>(got);
    const uint8_t type = buffer[0];
    if (type == ICMP6_ECHO_REPLY) {
      // Datagram sockets: the kernel matched the id already.
      if (ReadU16(buffer + 6) != sequence) continue;
      if (kind_ == IcmpSocketKind::kRaw && ReadU16(buffer + 4) != id_) continue;
      *reply = Icmp6EchoReply{};
      reply->address = from.sin6_addr;
      reply->round_trip_time = ElapsedMs(start);
      return 1;
    }
    if (kind_ != IcmpSocketKind::kRaw) continue;
    const DWORD status = Icmp6StatusOfError(type, buffer[1]);
    if (status == 0) continue;
    // The quoted packet: a 40-byte IPv6 header, then the first bytes of our
    // echo.
    if (length < 8 + 40 + 8) continue;
    const uint8_t* quoted = buffer + 8;
    const uint8_t* echo = quoted + 40;
    if (quoted[6] != IPPROTO_ICMPV6 || std::memcmp(quoted + 24, &destination.sin6_addr, 16) != 0 ||
        echo[0] != ICMP6_ECHO_REQUEST || ReadU16(echo + 4) != id_ || ReadU16(echo + 6) != sequence)
      continue;
    *reply = Icmp6EchoReply{};
    reply->address = from.sin6_addr;
    reply->status = status;
    reply->round_trip_time = ElapsedMs(start);
    return 1;
  }
  SetLastError(IP_REQ_TIMED_OUT);
  return 0;
}

}  // namespace win
