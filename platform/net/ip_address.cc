#include "net/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace net {

IPAddress::IPAddress(const std::vector<uint8_t>& bytes) {
  if (bytes.size() == 4 || bytes.size() == 16) bytes_ = bytes;
}

std::optional<IPAddress> IPAddress::FromString(std::string_view literal) {
  if (literal.empty() || literal.size() > INET6_ADDRSTRLEN) return std::nullopt;
  std::string text(literal);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  uint8_t buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1)
    return IPAddress(std::vector<uint8_t>(buf, buf + 4));
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1)
    return IPAddress(std::vector<uint8_t>(buf, buf + 16));
  return std::nullopt;
}

bool IPAddress::IsLoopback() const {
  if (IsIPv4()) return bytes_[0] == 127;
  if (IsIPv6()) {
    for (size_t i = 0; i < 15; ++i)
      if (bytes_[i] != 0) return false;
    return bytes_[15] == 1;
  }
  return false;
}

AddressFamily IPAddress::family() const {
  if (IsIPv4()) return ADDRESS_FAMILY_IPV4;
  if (IsIPv6()) return ADDRESS_FAMILY_IPV6;
  return ADDRESS_FAMILY_UNSPECIFIED;
}

std::string IPAddress::ToString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (IsIPv4()) return inet_ntop(AF_INET, bytes_.data(), buf, sizeof(buf)) ? buf : "";
  if (IsIPv6()) return inet_ntop(AF_INET6, bytes_.data(), buf, sizeof(buf)) ? buf : "";
  return {};
}

std::optional<IPEndPoint> IPEndPoint::FromSockAddr(const sockaddr* address, socklen_t length) {
  if (!address) return std::nullopt;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof(in));
    const auto* b = reinterpret_cast<const uint8_t*>(&in.sin_addr);
    return IPEndPoint(IPAddress(std::vector<uint8_t>(b, b + 4)), ntohs(in.sin_port));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof(in6));
    const auto* b = reinterpret_cast<const uint8_t*>(&in6.sin6_addr);
    return IPEndPoint(IPAddress(std::vector<uint8_t>(b, b + 16)), ntohs(in6.sin6_port));
  }
  return std::nullopt;
}

bool IPEndPoint::ToSockAddr(sockaddr_storage* storage, socklen_t* length) const {
  std::memset(storage, 0, sizeof(*storage));
  if (address_.IsIPv4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port_);
    std::memcpy(&in->sin_addr, address_.bytes().data(), 4);
    *length = sizeof(sockaddr_in);
    return true;
  }
  if (address_.IsIPv6()) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port_);
    std::memcpy(&in6->sin6_addr, address_.bytes().data(), 16);
    *length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

std::string IPEndPoint::ToString() const {
  if (address_.IsIPv4()) return address_.ToString() + ":" + std::to_string(port_);
  if (address_.IsIPv6()) return "[" + address_.ToString() + "]:" + std::to_string(port_);
  return {};
}

}  // namespace net
