#ifndef COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_INET_TOOLS_PING_H_
#define COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_INET_TOOLS_PING_H_

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "win/icmp.h"

namespace devtools {

enum ResponsePacketType : int32_t {
  kResponseNone = 0,
  kResponseEchoReply = 1,
  kResponseTtlExceeded = 2,
  kResponseUnreachable = 3,
  kResponseSourceQuench = 4,
  kResponseRedirect = 5,
  kResponseSynAck = 6,
  kResponseRst = 7,
  kResponseReached = 8,
};

struct PingResponse {
  int32_t code = 0;     // -1 when the echo call failed
  int32_t runtime = 0;  // ms from the send to the answer
  int32_t ttl = 0;      // TTL of the answering packet
  std::string ip;       // dotted answering host, empty when none
  int32_t type = kResponseNone;
};

// One probe towards an IPv4 address with a given TTL.
class Ping {
 public:
  virtual ~Ping() = default;
  virtual bool Init() = 0;
  virtual PingResponse DoPing(const sockaddr_in& destination, const sockaddr_in& local,
                              int32_t ttl, int32_t timeout_ms) = 0;

  int32_t error_code() const { return error_code_; }
  const std::string& error_message() const { return error_message_; }

 protected:
  // Keeps the thread's last Winsock error and the message; nothing clears them.
  void SetError(const std::string& message);

 private:
  int32_t error_code_ = 0;
  std::string error_message_;
};

// ICMP echo through the IP Helper stand-in.
class IcmpPing : public Ping {
 public:
  explicit IcmpPing(win::IcmpSocketKind kind = win::IcmpSocketKind::kAny) : kind_(kind) {}
  bool Init() override;
  PingResponse DoPing(const sockaddr_in& destination, const sockaddr_in& local, int32_t ttl,
                      int32_t timeout_ms) override;

 private:
  win::IcmpSocketKind kind_;
  std::unique_ptr<win::IcmpFile> handle_;
};

// The identity of the SYN of one TCP probe; addresses and ports in network order.
struct PingPacket {
  int32_t ttl = 0;
  uint32_t local_address = 0;
  uint16_t local_port = 0;
  uint32_t remote_address = 0;
  uint16_t remote_port = 0;
  bool captured = false;
  uint32_t sequence = 0;  // host order, once captured

  // The bytes are our own SYN; remembers its sequence number.
  bool CaptureSendPacket(const uint8_t* bytes, size_t length);
};

// What a captured IPv4 packet of `length` bytes says about the probe.
// Offsets follow the IP header length; a packet too short for its whole
// transport header (for ICMP errors: the quoted header and ports) counts as
// nothing.
ResponsePacketType ClassifyPacket(PingPacket* packet, const uint8_t* bytes, size_t length,
                                  PingResponse* response);

// A SYN from the chosen port with the probe's TTL. With CAP_NET_RAW a packet
// capture of both directions feeds ClassifyPacket; without it the
// connection attempt's own outcome answers (connected, refused, or an ICMP
// error with its offender, reply TTL 0).
class TcpPing : public Ping {
 public:
  enum class Mode { kAny, kCapture, kSocketOutcome };
  explicit TcpPing(Mode mode = Mode::kAny) : mode_(mode) {}
  ~TcpPing() override;
  bool Init() override;
  PingResponse DoPing(const sockaddr_in& destination, const sockaddr_in& local, int32_t ttl,
                      int32_t timeout_ms) override;

  bool capturing() const { return capture_socket_ >= 0; }

 private:
  int CreateTcpSocket(const sockaddr_in& local, int32_t ttl);
  // Both may close the TCP socket (*fd := -1) when the attempt is given up.
  void WaitForCapture(int* fd, PingPacket* packet, int32_t timeout_ms, PingResponse* response);
  void WaitForOutcome(int* fd, const sockaddr_in& destination, int32_t timeout_ms,
                      PingResponse* response);

  Mode mode_;
  int capture_socket_ = -1;
};

std::string DottedAddress(uint32_t network_order);

}  // namespace devtools

#endif  // COMPONENTS_VESPIN_DEVTOOLS_DEVTOOLS_HANDLER_INET_TOOLS_PING_H_
