/*
 * Builds echo packets, opens ICMP sockets and runs one request and answer exchange for the echo
 * handles. OpenEchoSocket reports which kind it opened, since the caller must set up and read the
 * two kinds differently. ExchangeEcho knows nothing of packet contents: it owns the timing and the
 * reads, and its callback decides which packet ends the wait.
 */
#include "win/icmp_socket.h"

#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "base/logging.h"

namespace win::icmp_internal {

std::vector<uint8_t> EchoRequest(uint8_t type, uint16_t id, uint16_t sequence, const void* data,
                                 uint16_t size) {
  // The vector starts zeroed, which leaves code and checksum (bytes 1 to 3) at 0. Id and sequence
  // go in high byte first: id 0x1234 becomes 0x12, 0x34.
  std::vector<uint8_t> packet(8 + size);
  packet[0] = type;
  packet[4] = static_cast<uint8_t>(id >> 8);
  packet[5] = static_cast<uint8_t>(id);
  packet[6] = static_cast<uint8_t>(sequence >> 8);
  packet[7] = static_cast<uint8_t>(sequence);
  if (size) std::memcpy(packet.data() + 8, data, size);
  return packet;
}

int OpenEchoSocket(int family, int protocol, IcmpSocketKind kind, IcmpSocketKind* opened) {
  const auto open = [&](IcmpSocketKind k) {
    *opened = k;
    return socket(family, (k == IcmpSocketKind::kRaw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC, protocol);
  };
  int fd = open(kind == IcmpSocketKind::kRaw ? IcmpSocketKind::kRaw : IcmpSocketKind::kDatagram);
  // Only kAny falls back to a raw socket; a caller that asked for kDatagram gets the failure.
  if (fd < 0 && kind == IcmpSocketKind::kAny) fd = open(IcmpSocketKind::kRaw);
  if (fd < 0) {
    // Logging may change errno, so it is kept here and put back for SetLastErrorFromErrno.
    const int err = errno;
    LOG(WARNING) << (family == AF_INET6 ? "no ICMPv6 socket" : "no ICMP socket")
                 << " (datagram sockets need the group in net.ipv4.ping_group_range, raw ones "
                    "CAP_NET_RAW): "
                 << std::strerror(err);
    errno = err;
    SetLastErrorFromErrno();
  }
  return fd;
}

DWORD ExchangeEcho(int fd, const std::vector<uint8_t>& packet, const sockaddr* to, socklen_t to_size,
                   DWORD timeout_ms, const std::function<bool(const EchoPacket&)>& answers) {
  uint8_t buffer[1500];
  // Both queues are emptied before the send, so a late answer to an earlier request is not taken
  // for this one's.
  while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0) {
  }
  while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT | MSG_ERRQUEUE) >= 0) {
  }

  const auto start = Clock::now();
  if (sendto(fd, packet.data(), packet.size(), 0, to, to_size) < 0) {
    SetLastErrorFromErrno();
    return 0;
  }
  const auto deadline = start + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Rounding up keeps a remainder such as 0.4 ms as a 1 ms poll instead of ending the wait
    // early. With a timeout of 0 the request goes out but no answer is awaited.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    int n = poll(&pfd, 1, static_cast<int>(left));
    // A signal only restarts the poll; the time left is worked out again from the fixed deadline,
    // so signals do not lengthen the wait.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;

    sockaddr_storage from{};
    alignas(cmsghdr) char control[512];
    iovec iov{buffer, sizeof(buffer)};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // Datagram sockets: an ICMP error about a request of ours waits in the
    // error queue, which gives back the request we sent.
    const bool error_queue = pfd.revents & POLLERR;
    const ssize_t got = recvmsg(fd, &msg, MSG_DONTWAIT | (error_queue ? MSG_ERRQUEUE : 0));
    if (got < 0) continue;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // A refused packet costs only time: the loop goes on with what is left until the deadline.
    if (answers(EchoPacket{buffer, static_cast<size_t>(got), &msg, error_queue,
                           static_cast<DWORD>(elapsed.count())}))
      return 1;
  }
  SetLastError(IP_REQ_TIMED_OUT);
  return 0;
}

}  // namespace win::icmp_internal
