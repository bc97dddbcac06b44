// The namespace helper itself, against the real kernel inside the
// namespace the test program entered before main's first thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <optional>

#include "net/dns_config.h"
#include "net/host_resolver.h"
#include "net/net_errors.h"
#include "net/tcp_client_socket.h"
#include "testing/http_server.h"
#include "testing/netns.h"
#include "win/ip_helper.h"
#include "win/net_class.h"
#include "win/test_support.h"

namespace zc::testing::netns {
namespace {

// The parse result is dereferenced unchecked, so the address must be a valid numeric literal,
// never a host name.
net::IPEndPoint Ep(const char* address, uint16_t port) {
  return net::IPEndPoint(*net::IPAddress::FromString(address), port);
}

// The connect's result, or nothing when it is still pending after `wait`.
std::optional<int> ConnectFor(const net::IPEndPoint& ep, std::chrono::milliseconds wait) {
  // Declared before the socket and the timer so that it is destroyed after them; both refer to it.
  asio::io_context io;
  net::TCPClientSocket socket(io);
  std::optional<int> result;
  // Connect either finishes at once, and its return value is the answer, or returns ERR_IO_PENDING
  // and reports through the callback, which can run only inside run_one below.
  int rv = socket.Connect(ep, [&](int r) { result = r; });
  if (rv != net::ERR_IO_PENDING) return rv;
  asio::steady_timer timer(io, wait);
  bool expired = false;
  timer.async_wait([&](const asio::error_code&) { expired = true; });
  // One handler runs per turn, so the loop stops as soon as either flag changes. When the timer
  // wins, result is still empty and the caller gets nullopt. A return of 0 from run_one means no
  // work is left.
  while (!result && !expired && io.run_one() > 0) {
  }
  return result;
}

TEST(NetnsSmokeTest, VethListenerAndClosedPort) {
  ZC_REQUIRE_NETNS();
  ASSERT_TRUE(AddVethPair("zca0", "10.77.1.1/24", "zca1", "10.77.1.2/24"));
  HttpServer::Options options;
  options.address = "10.77.1.2";
  options.port = 80;
  HttpServer server(options);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.BaseUrl(), "http://10.77.1.2:80");
  EXPECT_EQ(ConnectFor(Ep("10.77.1.2", 80), std::chrono::seconds(10)), net::OK);
  // With no listener on port 81 the kernel answers the SYN with a reset, so the refusal comes at
  // once and the ten seconds are just an upper bound.
  EXPECT_EQ(ConnectFor(Ep("10.77.1.2", 81), std::chrono::seconds(10)),
            net::ERR_CONNECTION_REFUSED);
}

TEST(NetnsSmokeTest, DnsmasqAnswersItsNamesOnly) {
  ZC_REQUIRE_NETNS();
  ASSERT_TRUE(AddVethPair("zcb0", "10.77.2.1/24", "zcb1", "10.77.2.2/24"));
  Dnsmasq dns;
  ASSERT_TRUE(dns.Start("10.77.2.1", {{"probe.zc.test", "10.77.2.2"}}));
  // One attempt of one second keeps a lookup short if the server does not answer. The file is
  // switched after Start has returned, when dnsmasq is already listening.
  ASSERT_TRUE(SetResolvConf("nameserver 10.77.2.1\noptions timeout:1 attempts:1\n"));
  EXPECT_EQ(net::ReadSystemDnsConfig().nameservers.size(), 1u);

  net::HostResolverResult found = net::SystemHostResolverCall("probe.zc.test");
  EXPECT_EQ(found.net_error, net::OK);
  ASSERT_FALSE(found.endpoints.empty());
  // The lookup takes a host name alone, so the endpoint carries port 0.
  EXPECT_EQ(found.endpoints[0].ToString(), "10.77.2.2:0");
  EXPECT_EQ(net::ResolveFirstIPv4("probe.zc.test"), inet_addr("10.77.2.2"));

  net::HostResolverResult missing = net::SystemHostResolverCall("missing.zc.test");
  EXPECT_EQ(missing.net_error, net::ERR_NAME_NOT_RESOLVED) << missing.os_error;
  // The resolver's own code is kept beside the mapped net error, so NXDOMAIN shows up as both
  // ERR_NAME_NOT_RESOLVED and EAI_NONAME.
  EXPECT_EQ(missing.os_error, EAI_NONAME);
  EXPECT_TRUE(missing.endpoints.empty());
  EXPECT_EQ(net::ResolveFirstIPv4("missing.zc.test"), INADDR_NONE);
}

TEST(NetnsSmokeTest, DropRuleLeavesTheConnectUnanswered) {
  ZC_REQUIRE_NETNS();
  ASSERT_TRUE(AddVethPair("zcc0", "10.77.3.1/24", "zcc1", "10.77.3.3/24"));
  HttpServer::Options options;
  options.address = "10.77.3.3";
  options.port = 443;
  HttpServer server(options);
  ASSERT_TRUE(server.Start());
  // A drop sends nothing back, unlike a reject, so the connect stays pending instead of failing.
  // The output hook also sees packets to the namespace's own addresses.
  ASSERT_TRUE(Nft("table inet zc_drop {\n"
                  "  chain out { type filter hook output priority 0; ip daddr 10.77.3.3 drop; }\n"
                  "}\n"));
  // A listener is there, yet no SYN reaches it: the caller's time-out decides.
  EXPECT_EQ(ConnectFor(Ep("10.77.3.3", 443), std::chrono::milliseconds(1500)), std::nullopt);
  EXPECT_EQ(server.connection_count(), 0u);
  // Deleting the table takes its chain and rule along. The connect that follows then succeeds
  // against the same listener, which shows that the rule alone held the first one back.
  ASSERT_TRUE(Nft("delete table inet zc_drop\n"));
  EXPECT_EQ(ConnectFor(Ep("10.77.3.3", 443), std::chrono::seconds(10)), net::OK);
}

TEST(NetnsSmokeTest, IpHelperReadsTheKernel) {
  ZC_REQUIRE_NETNS();
  ASSERT_TRUE(AddVethPair("zcd0", "10.77.4.1/24", "zcd1", ""));
  ASSERT_TRUE(Ip({"link", "set", "zcd0", "alias", "Test uplink"}));
  ASSERT_TRUE(Ip({"addr", "add", "10.77.4.9/24", "dev", "zcd0"}));
  // nodad skips duplicate address detection, so the address is usable at once rather than
  // tentative for a while.
  ASSERT_TRUE(Ip({"-6", "addr", "add", "fd77:4::1/64", "dev", "zcd0", "nodad"}));
  ASSERT_TRUE(Ip({"route", "add", "default", "via", "10.77.4.254", "dev", "zcd0"}));
  ASSERT_TRUE(SetResolvConf("nameserver 10.77.4.53\n"));

  std::vector<win::IpAdapterInfo> adapters;
  ASSERT_EQ(win::GetAdaptersInfo(&adapters), win::ERROR_SUCCESS);
  auto find = [&](const std::string& name) {
    return std::find_if(adapters.begin(), adapters.end(),
                        [&](const win::IpAdapterInfo& a) { return a.adapter_name == name; });
  };
  ASSERT_NE(find("zcd0"), adapters.end());
  ASSERT_NE(find("zcd1"), adapters.end());
  EXPECT_EQ(find("lo"), adapters.end());
  EXPECT_TRUE(std::is_sorted(adapters.begin(), adapters.end(),
                             [](const auto& a, const auto& b) { return a.index < b.index; }));
  // This reference points into adapters, which must not be changed while it is in use.
  const win::IpAdapterInfo& up = *find("zcd0");
  EXPECT_EQ(up.description, "Test uplink");
  EXPECT_EQ(up.type, win::IF_TYPE_ETHERNET_CSMACD);
  // Exact equality also shows that the IPv6 address added above stays out of this list.
  EXPECT_EQ(up.ip_addresses, (std::vector<std::string>{"10.77.4.1", "10.77.4.9"}));
  EXPECT_EQ(up.gateways, std::vector<std::string>{"10.77.4.254"});
  EXPECT_EQ(find("zcd1")->ip_addresses, std::vector<std::string>{"0.0.0.0"});
  EXPECT_EQ(find("zcd1")->gateways, std::vector<std::string>{"0.0.0.0"});
  EXPECT_EQ(find("zcd1")->description, "zcd1");

  std::vector<win::IpAdapterAddresses> with_dns;
  ASSERT_EQ(win::GetAdaptersAddresses(&with_dns), win::ERROR_SUCCESS);
  for (const auto& a : with_dns) {
    if (a.adapter_name == "zcd0") {
      EXPECT_EQ(a.dns_servers, std::vector<std::string>{"10.77.4.53"});
    }
    if (a.adapter_name == "zcd1") {
      EXPECT_TRUE(a.dns_servers.empty());
    }
  }

  std::vector<win::IpForwardRow> v4;
  ASSERT_EQ(win::GetIpForwardTable(&v4), win::ERROR_SUCCESS);
  const uint32_t index = up.index;
  EXPECT_TRUE(std::any_of(v4.begin(), v4.end(), [&](const win::IpForwardRow& r) {
    return r.destination == "0.0.0.0" && r.netmask == "0.0.0.0" && r.next_hop == "10.77.4.254" &&
           r.if_index == index;
  }));
  // Nobody added this route: the kernel made it with the /24 address. Being on-link it has no
  // gateway, hence next hop 0.0.0.0.
  EXPECT_TRUE(std::any_of(v4.begin(), v4.end(), [&](const win::IpForwardRow& r) {
    return r.destination == "10.77.4.0" && r.netmask == "255.255.255.0" &&
           r.next_hop == "0.0.0.0" && r.if_index == index;
  }));
  std::vector<win::IpForwardRow2> v6;
  ASSERT_EQ(win::GetIpForwardTable2(&v6), win::ERROR_SUCCESS);
  EXPECT_TRUE(std::any_of(v6.begin(), v6.end(), [&](const win::IpForwardRow2& r) {
    // The prefix is the address with its host bits cleared: fd77:4::1/64 becomes fd77:4::.
    return r.destination_prefix == "fd77:4::" && r.prefix_length == 64 && r.if_index == index;
  }));

  // The kernel's own links: veth pairs and bridges are no virtual adapters,
  // tun and tap devices are.
  ASSERT_TRUE(Ip({"link", "add", "zcbr0", "type", "bridge"}));
  ASSERT_TRUE(Ip({"tuntap", "add", "mode", "tun", "name", "zct0"}));
  ASSERT_TRUE(Ip({"tuntap", "add", "mode", "tap", "name", "zcp0"}));
  win::testing::MachineRootForTest root;  // no class key: sysfs gives the entries
  std::vector<win::NetClassEntry> entries = win::ReadNetClassEntries();
  auto entry_of = [&](const char* name) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const auto& e) { return e.net_cfg_instance_id == name; });
  };
  const struct {
    const char* name;
    uint32_t characteristics;
  } classes[] = {{"zcd0", 0}, {"zcbr0", 0}, {"zct0", win::NCF_VIRTUAL}, {"zcp0", win::NCF_VIRTUAL}};
  for (const auto& c : classes) {
    auto entry = entry_of(c.name);
    ASSERT_NE(entry, entries.end()) << c.name;
    EXPECT_EQ(entry->characteristics, c.characteristics) << c.name;
  }
  EXPECT_EQ(entry_of("zcd0")->driver_desc, "Test uplink");
  // Later tests in this process would otherwise still see these links and the default route.
  for (const char* name : {"zcbr0", "zct0", "zcp0"}) Ip({"link", "del", name});
  ASSERT_TRUE(Ip({"route", "del", "default"}));
}

}  // namespace
}  // namespace zc::testing::netns
