/*
 * Sends single IPv4 probes, by ICMP echo or by a TCP connection attempt, and turns what comes back
 * into a PingResponse. Init comes first, as it opens the handle or capture socket that DoPing
 * uses. A TCP probe notes its addresses and ports in a PingPacket, starts a non-blocking connect
 * and waits: with a capture socket, ClassifyPacket matches captured packets against that note;
 * without one, the socket's error queue and outcome give the answer. Addresses and ports stay in
 * network order throughout.
 */
#include "components/vespin_devtools/devtools/handler/inet_tools/ping.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/if_ether.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/logging.h"

namespace devtools {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down, so an answer after 0.9 ms reads as 0. The steady clock keeps a
// change of the system time out of the result.
int32_t ElapsedMs(Clock::time_point start) {
  return static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Copied byte by byte, because a field inside a packet buffer need not be aligned for a direct
// 32-bit read.
uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // network order kept
}

uint16_t Read16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;  // network order kept
}

// The IPv4 header length of a packet of `length` bytes, 0 when it is not one.
size_t IpHeaderLength(const uint8_t* bytes, size_t length) {
  if (length < 20 || (bytes[0] >> 4) != 4) return 0;
  // The low four bits count 32-bit words: 5 means 20 bytes, 6 means 24 with options. A value below
  // 20 or beyond the packet is refused, so callers may read the whole header.
  const size_t ihl = static_cast<size_t>(bytes[0] & 0x0f) * 4;
  return ihl >= 20 && ihl <= length ? ihl : 0;
}

// The length without options, enough to reach the ports, sequence numbers and flags read here.
constexpr size_t kTcpHeaderLength = 20;

// Windows gives a connection attempt up after TCP_MAXRT (1 s) without
// sending the SYN again; Linux would resend it at its 1 s initial RTO, and
// an answer to that second SYN would hide a lost probe. So the attempt is
// dropped just before (a SYN_SENT socket closes without a reset); the
// capture still sees late answers to the first SYN.
constexpr int32_t kAttemptMs = 900;

}  // namespace

std::string DottedAddress(uint32_t network_order) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{network_order};
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

// Takes the code from the last error, so a caller that failed in a Linux call has to run
// win::SetLastErrorFromErrno() first.
void Ping::SetError(const std::string& message) {
  error_code_ = static_cast<int32_t>(win::WSAGetLastError());
  error_message_ = message;
  LOG(ERROR) << message << " err code: " << error_code_;
}

bool IcmpPing::Init() {
  handle_ = win::IcmpFile::Create(kind_);
  if (!handle_) {
    SetError("IcmpCreateFile failed.");
    return false;
  }
  return true;
}

PingResponse IcmpPing::DoPing(const sockaddr_in& destination, const sockaddr_in&, int32_t ttl,
                              int32_t timeout_ms) {
  LOG(INFO) << "IcmpPing::DoPing";
  PingResponse response;
  // Without a successful Init the caller gets a default response, which reads as silence.
  if (!handle_) return response;
  uint8_t data[32] = {};
  std::memcpy(data, "data buffer", 11);
  win::IpOptionInformation options;
  options.ttl = static_cast<uint8_t>(ttl);
  win::IcmpEchoReply reply;
  // A return of 0 means that no reply came. A negative time-out is raised to 0, since as an
  // unsigned DWORD it would turn into a wait of many days.
  if (handle_->SendEcho(destination.sin_addr.s_addr, data, sizeof(data), options, &reply,
                        static_cast<win::DWORD>(timeout_ms < 0 ? 0 : timeout_ms)) == 0) {
    SetError("IcmpSendEcho failed");
    // Sets a failed echo apart from an answered one, which keeps its default code.
    response.code = -1;
    return response;
  }
  response.ip = DottedAddress(reply.address);
  response.runtime = static_cast<int32_t>(reply.round_trip_time);
  response.ttl = reply.ttl;
  LOG(INFO) << "IcmpSendEcho addr: " << response.ip << " status: " << reply.status
            << " runtime: " << response.runtime << " ttl: " << response.ttl;
  // A status not listed leaves the type at kResponseNone, though the address, time and TTL are
  // already filled in.
  switch (reply.status) {
    case win::IP_SUCCESS:
      response.type = kResponseEchoReply;
      break;
    case win::IP_DEST_NET_UNREACHABLE:
    case win::IP_DEST_HOST_UNREACHABLE:
      response.type = kResponseUnreachable;
      break;
    case win::IP_TTL_EXPIRED_TRANSIT:
    case win::IP_TTL_EXPIRED_REASSEM:
      response.type = kResponseTtlExceeded;
      break;
    case win::IP_SOURCE_QUENCH:
      response.type = kResponseSourceQuench;
      break;
    default:
      LOG(ERROR) << "unhandle type: " << reply.status;
      break;
  }
  return response;
}

bool PingPacket::CaptureSendPacket(const uint8_t* bytes, size_t length) {
  const size_t ihl = IpHeaderLength(bytes, length);
  if (!ihl || length < ihl + kTcpHeaderLength) return false;
  const uint8_t* tcp = bytes + ihl;
  // Matches our own SYN before any router has touched it: the TTL is still the one we set, and of
  // SYN and ACK only SYN is on (mask 0x12, value 0x02).
  if (bytes[9] != IPPROTO_TCP || bytes[8] != ttl || Read32(bytes + 12) != local_address ||
      Read32(bytes + 16) != remote_address || Read16(tcp) != local_port ||
      Read16(tcp + 2) != remote_port || (tcp[13] & 0x12) != 0x02)
    return false;
  // Kept in host order, because the check of the acknowledgement adds 1 to it.
  sequence = ntohl(Read32(tcp + 4));
  captured = true;
  return true;
}

ResponsePacketType ClassifyPacket(PingPacket* packet, const uint8_t* bytes, size_t length,
                                  PingResponse* response) {
  const size_t ihl = IpHeaderLength(bytes, length);
  if (!ihl) return kResponseNone;
  // Once the SYN is recorded this step is skipped. A later outgoing packet then fails the address
  // check below, as its source is our own address and not the remote one.
  if (!packet->captured && packet->CaptureSendPacket(bytes, length)) {
    LOG(INFO) << "PingPacket::CaptureSendPacket capture send packet";
    return kResponseNone;
  }
  const uint8_t protocol = bytes[9];
  const uint32_t source = Read32(bytes + 12);
  const uint32_t destination = Read32(bytes + 16);
  if (protocol == IPPROTO_ICMP) {
    // 8 bytes of ICMP header and at least 20 of the quoted IPv4 header.
    if (length < ihl + 8 + 20) return kResponseNone;
    const uint8_t* icmp = bytes + ihl;
    const uint8_t type = icmp[0];
    // These four error types quote the packet that caused them; others, such as an echo reply, say
    // nothing about our SYN.
    if (type != 3 && type != 4 && type != 5 && type != 11) return kResponseNone;
    const uint8_t* quoted = icmp + 8;
    const size_t quoted_length = length - ihl - 8;
    const size_t quoted_ihl = IpHeaderLength(quoted, quoted_length);
    // The router quotes at least the ports of our SYN.
    if (!quoted_ihl || quoted_length < quoted_ihl + 4) return kResponseNone;
    const uint8_t* ports = quoted + quoted_ihl;
    // The quote is our own packet, so local is its source and remote its destination, the other
    // way round from the TCP answer below.
    if (quoted[9] != IPPROTO_TCP || Read32(quoted + 12) != packet->local_address ||
        Read32(quoted + 16) != packet->remote_address || quoted[8] != 1 ||
        Read16(ports) != packet->local_port || Read16(ports + 2) != packet->remote_port)
      return kResponseNone;
    response->ip = DottedAddress(source);
    response->ttl = bytes[8];
    switch (type) {
      case 3: return kResponseUnreachable;
      case 4: return kResponseSourceQuench;
      case 5: return kResponseRedirect;
      default: return kResponseTtlExceeded;
    }
  }
  if (protocol == IPPROTO_TCP) {
    if (length < ihl + kTcpHeaderLength) return kResponseNone;
    const uint8_t* tcp = bytes + ihl;
    if (source != packet->remote_address || destination != packet->local_address ||
        Read16(tcp) != packet->remote_port || Read16(tcp + 2) != packet->local_port)
      return kResponseNone;
    // The answer to a SYN acknowledges its sequence number plus one: 1000 is answered with 1001.
    // This keeps out answers to another attempt on the same ports, but it can be checked only once
    // our SYN has been recorded.
    if (packet->captured && ntohl(Read32(tcp + 8)) != packet->sequence + 1) return kResponseNone;
    response->ttl = bytes[8];
    response->ip = DottedAddress(source);
    const uint8_t flags = tcp[13];
    // Reset is tested first and on its own, since a refusal usually carries ACK as well. A SYN-ACK
    // needs both bits of 0x12; any other segment is no answer to the probe.
    if (flags & 0x04) return kResponseRst;
    if ((flags & 0x12) == 0x12) return kResponseSynAck;
    return kResponseNone;
  }
  return kResponseNone;
}

TcpPing::~TcpPing() {
  if (capture_socket_ >= 0) {
    shutdown(capture_socket_, SHUT_RDWR);
    close(capture_socket_);
  }
}

bool TcpPing::Init() {
  if (mode_ == Mode::kSocketOutcome) return true;
  // Both directions of every link, IP packets without the link header.
  capture_socket_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (capture_socket_ < 0) {
    // Only kCapture insists on the capture. Otherwise the socket stays negative, and that is what
    // later sends DoPing and CreateTcpSocket down the outcome path.
    if (mode_ == Mode::kCapture) {
      win::SetLastErrorFromErrno();
      SetError("CreateSocket Failed");
      return false;
    }
    LOG(INFO) << "TcpPing without packet capture (needs CAP_NET_RAW): " << std::strerror(errno)
              << "; answers come from the connection attempt, reply TTL 0";
    return true;
  }
  return true;
}

int TcpPing::CreateTcpSocket(const sockaddr_in& local, int32_t ttl) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) {
    win::SetLastErrorFromErrno();
    SetError("CreateTcpSocket Failed");
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    win::SetLastErrorFromErrno();
    SetError("tcp socket bind Failed");
  }
  // One retry at most, as a 1 s maximum retransmission time gives.
  int syn_count = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_SYNCNT, &syn_count, sizeof(syn_count));
  // Closed with a reset: no TIME_WAIT holds the port of the next run.
  linger no_linger{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &no_linger, sizeof(no_linger));
  // Set before connect(), because the SYN leaves from there and has to carry this TTL.
  setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl));
  // Makes the kernel queue ICMP errors with their sender, which WaitForOutcome reads. With a
  // capture the same packets are seen directly.
  if (capture_socket_ < 0) setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
  return fd;
}

PingResponse TcpPing::DoPing(const sockaddr_in& destination, const sockaddr_in& local,
                             int32_t ttl, int32_t timeout_ms) {
  PingResponse response;
  LOG(INFO) << "local addr: " << DottedAddress(local.sin_addr.s_addr)
            << " port: " << ntohs(local.sin_port) << " ttl: " << ttl;
  PingPacket packet;
  packet.ttl = ttl;
  packet.local_address = local.sin_addr.s_addr;
  packet.local_port = local.sin_port;
  packet.remote_address = destination.sin_addr.s_addr;
  packet.remote_port = destination.sin_port;

  int fd = CreateTcpSocket(local, ttl);
  if (fd < 0) return response;
  if (capture_socket_ >= 0) {
    // What earlier probes left in the capture is not ours.
    uint8_t stale[1024];
    // Ends when recv finds nothing more. It has to run before connect(), or it could throw away
    // the answer to this very probe.
    while (recv(capture_socket_, stale, sizeof(stale), MSG_DONTWAIT) >= 0) {
    }
  }
  // The socket is non-blocking, so this only starts the attempt; the wait that follows finds out
  // how it ended.
  connect(fd, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
  if (capture_socket_ >= 0)
    WaitForCapture(&fd, &packet, timeout_ms, &response);
  else
    WaitForOutcome(&fd, destination, timeout_ms, &response);
  // Set for a silent probe too, so with TCP the type, not the code, tells whether an answer came.
  response.code = 0;
  // The wait sets `fd` to -1 when it has closed the socket itself. Closing the number again could
  // hit a descriptor opened elsewhere in the meantime.
  if (fd >= 0) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
  return response;
}

void TcpPing::WaitForCapture(int* fd, PingPacket* packet, int32_t timeout_ms,
                             PingResponse* response) {
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeout_ms);
  // With a time-out of 2500 ms the attempt is dropped at 900 and the capture is read until 2500;
  // with 700 the deadline comes first.
  const auto give_up = start + std::chrono::milliseconds(kAttemptMs);
  uint8_t buffer[1024];
  int32_t type = kResponseNone;
  for (;;) {
    const auto now = Clock::now();
    if (*fd >= 0 && now >= give_up) {
      close(*fd);
      *fd = -1;
    }
    if (now >= deadline) break;
    // Waits exactly until the next thing to do, so the probe ends on time.
    const auto until = *fd >= 0 ? std::min(deadline, give_up) : deadline;
    pollfd pfd{capture_socket_, POLLIN, 0};
    // Rounded up: rounding down would give 0 in the last fraction of a millisecond and make the
    // loop spin.
    const int wait_ms =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    // A time-out and an interrupted poll both return to the top, where the clock decides what to
    // do.
    if (poll(&pfd, 1, wait_ms) <= 0) continue;
    ssize_t got = recv(capture_socket_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got <= 0) continue;  // nothing read: nothing to classify
    type = ClassifyPacket(packet, buffer, static_cast<size_t>(got), response);
    if (type != kResponseNone) {
      response->runtime = ElapsedMs(start);
      break;
    }
  }
  response->type = type;
}

void TcpPing::WaitForOutcome(int* fd_in_out, const sockaddr_in& destination, int32_t timeout_ms,
                             PingResponse* response) {
  const auto start = Clock::now();
  const int fd = *fd_in_out;
  for (;;) {
    // A time-out of 2500 ms gives 900 ms of polling and then a sleep of the remaining 1600, so the
    // probe lasts as long as it would with a capture.
    const int32_t left = std::min(timeout_ms, kAttemptMs) - ElapsedMs(start);
    if (left <= 0) {
      // Given up: nothing more can come; the probe still lasts its time-out.
      close(fd);
      *fd_in_out = -1;
      const int32_t rest = timeout_ms - ElapsedMs(start);
      if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
      return;
    }
    pollfd pfd{fd, POLLOUT, 0};
    int n = poll(&pfd, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;
    if (n < 0) return;
    // An ICMP error about the SYN, with the router that sent it.
    uint8_t data[64];
    alignas(cmsghdr) char control[256];
    sockaddr_in from{};
    iovec iov{data, sizeof(data)};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // Read before SO_ERROR, which gives only an error number and not the router that sent the
    // error.
    if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        const auto* ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        if (ee->ee_origin != SO_EE_ORIGIN_ICMP) continue;
        const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(ee));
        if (ee->ee_type == 11 || ee->ee_type == 3) {
          response->type = ee->ee_type == 11 ? kResponseTtlExceeded : kResponseUnreachable;
          response->ip = DottedAddress(offender->sin_addr.s_addr);
          response->runtime = ElapsedMs(start);
          return;
        }
      }
    }
    int error = 0;
    socklen_t size = sizeof(error);
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    // Writable without an error means that the handshake completed; a refused connection is the
    // target's reset.
    if (error == 0 && (pfd.revents & POLLOUT)) {
      response->type = kResponseSynAck;
    } else if (error == ECONNREFUSED) {
      response->type = kResponseRst;
    } else {
      // The attempt is over without an answer we can name.
      return;
    }
    // The outcome names no sender, so the destination is reported for both of these answers.
    response->ip = DottedAddress(destination.sin_addr.s_addr);
    response->runtime = ElapsedMs(start);
    return;
  }
}

}  // namespace devtools
