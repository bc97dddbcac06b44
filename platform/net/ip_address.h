#ifndef NET_IP_ADDRESS_H_
#define NET_IP_ADDRESS_H_

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

enum AddressFamily {
  ADDRESS_FAMILY_UNSPECIFIED,
  ADDRESS_FAMILY_IPV4,
  ADDRESS_FAMILY_IPV6,
};

// An IPv4 (4 bytes) or IPv6 (16 bytes) address in network order; empty when
// unset.
class IPAddress {
 public:
  IPAddress() = default;
  IPAddress(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) : bytes_{b0, b1, b2, b3} {}
  // 4 or 16 bytes; any other size gives an empty address.
  explicit IPAddress(const std::vector<uint8_t>& bytes);

  // A dotted IPv4 or an IPv6 literal (no brackets, no zone, no port).
  static std::optional<IPAddress> FromString(std::string_view literal);
  static IPAddress IPv4AllZeros() { return IPAddress(0, 0, 0, 0); }

  bool IsIPv4() const { return bytes_.size() == 4; }
  bool IsIPv6() const { return bytes_.size() == 16; }
  bool IsValid() const { return IsIPv4() || IsIPv6(); }
  bool empty() const { return bytes_.empty(); }
  bool IsLoopback() const;
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  AddressFamily family() const;

  // inet_ntop text ("10.0.0.1", "fe80::1"); empty for an empty address.
  std::string ToString() const;

  friend bool operator==(const IPAddress&, const IPAddress&) = default;
  friend auto operator<=>(const IPAddress&, const IPAddress&) = default;

 private:
  std::vector<uint8_t> bytes_;
};

// An address and a port.
class IPEndPoint {
 public:
  IPEndPoint() = default;
  IPEndPoint(IPAddress address, uint16_t port) : address_(std::move(address)), port_(port) {}

  // From a sockaddr_in or sockaddr_in6; nothing for other families or sizes.
  static std::optional<IPEndPoint> FromSockAddr(const sockaddr* address, socklen_t length);
  // Fills `storage`; false for an endpoint without a valid address.
  bool ToSockAddr(sockaddr_storage* storage, socklen_t* length) const;

  const IPAddress& address() const { return address_; }
  uint16_t port() const { return port_; }
  AddressFamily GetFamily() const { return address_.family(); }

  // "10.0.0.1:80", "[fe80::1]:443"; empty for an endpoint without address.
  std::string ToString() const;
  // The address text alone.
  std::string ToStringWithoutPort() const { return address_.ToString(); }

  friend bool operator==(const IPEndPoint&, const IPEndPoint&) = default;
  friend auto operator<=>(const IPEndPoint&, const IPEndPoint&) = default;

 private:
  IPAddress address_;
  uint16_t port_ = 0;
};

}  // namespace net

#endif  // NET_IP_ADDRESS_H_
