#include "net/ip_address.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(IPAddressTest, ParsesLiterals) {
  const struct {
    const char* literal;
    bool valid;
    const char* text;  // ToString of the parsed address
    AddressFamily family;
  } cases[] = {
      {"10.1.2.3", true, "10.1.2.3", ADDRESS_FAMILY_IPV4},
      {"0.0.0.0", true, "0.0.0.0", ADDRESS_FAMILY_IPV4},
      {"FEC0:0:0:FFFF::1", true, "fec0:0:0:ffff::1", ADDRESS_FAMILY_IPV6},
      {"::ffff:1.2.3.4", true, "::ffff:1.2.3.4", ADDRESS_FAMILY_IPV6},
      {"1.2.3.256", false, "", ADDRESS_FAMILY_UNSPECIFIED},
      {"1.2.3", false, "", ADDRESS_FAMILY_UNSPECIFIED},
      {"[::1]", false, "", ADDRESS_FAMILY_UNSPECIFIED},
      {"::1%lo", false, "", ADDRESS_FAMILY_UNSPECIFIED},
      {"example.com", false, "", ADDRESS_FAMILY_UNSPECIFIED},
      {"", false, "", ADDRESS_FAMILY_UNSPECIFIED},
  };
  for (const auto& c : cases) {
    auto address = IPAddress::FromString(c.literal);
    ASSERT_EQ(address.has_value(), c.valid) << c.literal;
    if (!address) continue;
    EXPECT_EQ(address->ToString(), c.text);
    EXPECT_EQ(address->family(), c.family);
  }
}

TEST(IPEndPointTest, TextBracketsIPv6AndKeepsPortZero) {
  const struct {
    const char* address;
    uint16_t port;
    const char* text;
  } cases[] = {
      {"127.0.0.1", 0, "127.0.0.1:0"},
      {"10.0.0.1", 443, "10.0.0.1:443"},
      {"::1", 0, "[::1]:0"},
      {"fe80::1", 80, "[fe80::1]:80"},
  };
  for (const auto& c : cases) {
    IPEndPoint ep(*IPAddress::FromString(c.address), c.port);
    EXPECT_EQ(ep.ToString(), c.text);
    sockaddr_storage storage;
    socklen_t length;
    ASSERT_TRUE(ep.ToSockAddr(&storage, &length));
    EXPECT_EQ(IPEndPoint::FromSockAddr(reinterpret_cast<sockaddr*>(&storage), length), ep);
  }
  EXPECT_EQ(IPEndPoint().ToString(), "");
  sockaddr_storage storage;
  socklen_t length;
  EXPECT_FALSE(IPEndPoint().ToSockAddr(&storage, &length));
}

}  // namespace
}  // namespace net
