#include "net/host_resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include "net/net_errors.h"

namespace net {
namespace {

// Names that must not resolve are looked up in the namespace tests, which
// have a resolver of their own; here only names the machine answers itself.
TEST(HostResolverTest, LocalhostGivesLoopbackEndpointsWithPortZero) {
  HostResolverResult r = SystemHostResolverCall("localhost");
  ASSERT_EQ(r.net_error, OK);
  EXPECT_EQ(r.os_error, 0);
  ASSERT_FALSE(r.endpoints.empty());
  for (const IPEndPoint& ep : r.endpoints) {
    EXPECT_TRUE(ep.address().IsLoopback()) << ep.ToString();
    EXPECT_EQ(ep.port(), 0);
    EXPECT_TRUE(ep.ToString().ends_with(":0"));
  }
}

TEST(HostResolverTest, LiteralsAndRefusedNames) {
  HostResolverResult literal = SystemHostResolverCall("10.9.8.7");
  ASSERT_EQ(literal.endpoints.size(), 1u);
  EXPECT_EQ(literal.endpoints[0].ToString(), "10.9.8.7:0");

  HostResolverResult nul = SystemHostResolverCall(std::string("local\0host", 10));
  EXPECT_EQ(nul.os_error, EAI_NONAME);
  EXPECT_EQ(nul.net_error, ERR_NAME_NOT_RESOLVED);
  EXPECT_TRUE(nul.endpoints.empty());
}

TEST(HostResolverTest, ResolveFirstIPv4InNetworkOrder) {
  EXPECT_EQ(ResolveFirstIPv4("127.0.0.1"), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ResolveFirstIPv4("10.1.2.3"), inet_addr("10.1.2.3"));
  EXPECT_EQ(ResolveFirstIPv4("::1"), INADDR_NONE);
  EXPECT_EQ(ResolveFirstIPv4(nullptr), INADDR_NONE);
}

}  // namespace
}  // namespace net
