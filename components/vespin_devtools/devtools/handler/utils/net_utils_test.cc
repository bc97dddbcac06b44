/*
 * Runs the network utilities against a simulated system: links, addresses, routes and DNS servers
 * come from FakeSource, while adapter classes and proxy settings come from a test machine root.
 * The fixture installs the source before each test and removes it afterwards. Tests change the
 * same shared object after it is installed, so the code under test sees each new layout on its
 * next call. The table tests build a fresh root per case to keep settings from leaking into the
 * next one.
 */
#include "components/vespin_devtools/devtools/handler/utils/net_utils.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include "net/dns_config.h"
#include "testing/temp_dir.h"
#include "win/ip_helper.h"
#include "win/process.h"
#include "win/proxy_settings.h"
#include "win/test_support.h"

namespace devtools {
namespace {

// Links, addresses, routes and DNS servers as a test lays them out.
class FakeSource : public win::IpHelperSource {
 public:
  std::vector<win::LinkFacts> links;
  std::vector<win::LinkAddress> addresses;
  std::vector<win::RouteRecord> routes;
  std::vector<std::string> dns;
  std::vector<win::LinkFacts> Links() override { return links; }
  std::vector<win::LinkAddress> Addresses() override { return addresses; }
  std::vector<win::RouteRecord> Routes() override { return routes; }
  std::vector<std::string> DnsServers() override { return dns; }

  void AddLink(uint32_t index, const std::string& name, const std::string& ip) {
    win::LinkFacts link;
    link.index = index;
    link.name = name;
    link.arphrd = 1;
    link.up = true;
    links.push_back(link);
    // An empty ip gives a link without an address.
    if (!ip.empty()) addresses.push_back({index, ip, "255.255.255.0"});
  }
  void AddRoute(const std::string& dest, const std::string& gateway, uint32_t index,
                int family = AF_INET, uint8_t prefix = 24) {
    if (dest == "0.0.0.0") prefix = 0;
    routes.push_back({family, dest, prefix, gateway, index, 0});
  }
};

class NetUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { win::SetIpHelperSourceForTesting(source_); }
  void TearDown() override { win::SetIpHelperSourceForTesting(nullptr); }
  // The network class: adapters named in `virtual_links` are NCF_VIRTUAL,
  // the rest NCF_PHYSICAL.
  std::string NetClass(const std::vector<std::string>& virtual_links) {
    std::string text;
    int n = 0;
    for (const auto& link : source_->links) {
      bool is_virtual = std::find(virtual_links.begin(), virtual_links.end(), link.name) !=
                        virtual_links.end();
      char sub[16];
      // Subkeys are numbered in link order: 0000 for the first link, 0001 for the second. The link
      // name doubles as NetCfgInstanceId, which is what ties a class entry to its adapter.
      std::snprintf(sub, sizeof(sub), "%04d", n++);
      text += std::string("[HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
                          "{4d36e972-e325-11ce-bfc1-08002be10318}\\") +
              sub + "]\n\"NetCfgInstanceId\"=sz:\"" + link.name + "\"\n\"DriverDesc\"=sz:\"" +
              link.name + " driver\"\n\"Characteristics\"=dword:" + (is_virtual ? "1" : "4") +
              "\n";
    }
    return text;
  }
  // Created with the fixture, so it exists before SetUp() hands it over.
  std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
};

// The IPv6 row has no netmask column, and each family appears only under its own heading.
TEST_F(NetUtilsTest, RouteTableText) {
  source_->AddLink(2, "eth0", "192.168.1.5");
  source_->AddRoute("0.0.0.0", "192.168.1.1", 2);
  source_->AddRoute("192.168.1.0", "0.0.0.0", 2);
  source_->AddRoute("fd00::", "::", 2, AF_INET6, 64);
  EXPECT_EQ(GetRouteTableText(),
            "internet4:-----------------------\n"
            "address\t\tnetmask\t\tgateway\t\tinterface_index\n"
            "0.0.0.0\t\t0.0.0.0\t\t192.168.1.1\t\t2\n"
            "192.168.1.0\t\t255.255.255.0\t\t0.0.0.0\t\t2\n"
            "\ninternet6:-----------------------\n"
            "address\t\tgateway\t\tinterface_index\n"
            "fd00::\t\t::\t\t2\n");
}

TEST_F(NetUtilsTest, AdapterWithTwoGatewaysListsTheSecond) {
  source_->AddLink(2, "eth0", "192.168.1.5");
  source_->AddRoute("0.0.0.0", "192.168.1.1", 2);
  source_->AddRoute("0.0.0.0", "192.168.1.254", 2);
  std::vector<IpAdapterEntry> list = GetAdapterInfoList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].gateway, "192.168.1.254");
  EXPECT_EQ(list[0].ip, "192.168.1.5");
}

TEST_F(NetUtilsTest, VpnAndLoopbackDns) {
  struct Case {
    const char* name;
    std::function<void(FakeSource&)> layout;
    std::vector<std::string> virtual_links;
    bool vpn;
    bool loopback;
  } cases[] = {
      {"virtual link with the default route",
       [](FakeSource& s) {
         // Both links exist, but the default route goes through index 3, the virtual one, so the
         // first matching route settles it.
         s.AddLink(2, "eth0", "192.168.1.5");
         s.AddLink(3, "tun0", "10.8.0.2");
         s.AddRoute("0.0.0.0", "10.8.0.1", 3);
         s.dns = {"10.8.0.1"};
       },
       {"tun0"}, true, false},
      {"virtual link with 21 routes (split tunnel)",
       [](FakeSource& s) {
         s.AddLink(2, "eth0", "192.168.1.5");
         s.AddRoute("0.0.0.0", "192.168.1.1", 2);
         s.AddLink(3, "tun0", "10.8.0.2");
         for (int i = 0; i < 21; ++i) s.AddRoute("10.9." + std::to_string(i) + ".0", "0.0.0.0", 3);
         s.dns = {"192.168.1.1"};
       },
       {"tun0"}, true, false},
      {"virtual link with 20 routes",
       [](FakeSource& s) {
         s.AddLink(2, "eth0", "192.168.1.5");
         s.AddRoute("0.0.0.0", "192.168.1.1", 2);
         s.AddLink(3, "tun0", "10.8.0.2");
         for (int i = 0; i < 20; ++i) s.AddRoute("10.9." + std::to_string(i) + ".0", "0.0.0.0", 3);
         s.dns = {"192.168.1.1"};
       },
       {"tun0"}, false, false},
      {"one adapter with DNS 127.0.0.1",
       [](FakeSource& s) {
         // No link is virtual, so the virtual adapter check ends early and the single-adapter
         // branch reports the loopback DNS.
         s.AddLink(2, "eth0", "192.168.1.5");
         s.AddRoute("0.0.0.0", "192.168.1.1", 2);
         s.dns = {"127.0.0.1"};
       },
       {}, false, true},
      {"DNS only stateless-discovery servers",
       [](FakeSource& s) {
         s.AddLink(2, "eth0", "192.168.1.5");
         // All three servers are filtered out, which leaves no adapter with DNS and both flags
         // false.
         s.dns = {"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"};
       },
       {}, false, false},
  };
  for (const Case& c : cases) {
    *source_ = FakeSource();
    c.layout(*source_);
    // Built after the layout, because NetClass() reads the links just added.
    win::testing::MachineRootForTest root(NetClass(c.virtual_links));
    EXPECT_EQ(DetectVpnAndLoopbackDns(), std::make_pair(c.vpn, c.loopback)) << c.name;
  }
  *source_ = FakeSource();
  source_->AddLink(2, "eth0", "192.168.1.5");
  // Checks the filter directly: the adapter itself has to vanish from the list, not just its
  // servers.
  source_->dns = {"fec0:0:0:ffff::1", "fec0:0:0:ffff::3"};
  EXPECT_TRUE(GetAdapterInfoWithDns().empty());
}

TEST_F(NetUtilsTest, ProxyText) {
  struct Case {
    const char* name;
    std::optional<win::ConnectionSettings> ie;
    std::optional<win::ConnectionSettings> winhttp;
    const char* text;
  };
  // Direct plus auto-detect carries no proxy, bypass or URL, which is the case printed as "None".
  win::ConnectionSettings detect;
  detect.flags = win::PROXY_TYPE_DIRECT | win::PROXY_TYPE_AUTO_DETECT;
  win::ConnectionSettings manual;
  manual.flags = win::PROXY_TYPE_PROXY;
  manual.proxy = "10.0.0.8:3128";
  manual.bypass = "<local>";
  win::ConnectionSettings named;
  named.flags = win::PROXY_TYPE_PROXY;
  named.proxy = "10.0.0.9:8080";
  // Empty fields still leave their label or separator, hence the trailing space after
  // "autoconfig:" and after the WinHTTP proxy, which has no bypass list.
  Case cases[] = {
      {"none", std::nullopt, std::nullopt, ""},
      {"auto-detect only", detect, std::nullopt, "None"},
      {"manual", manual, std::nullopt, "proxy: 10.0.0.8:3128 bypass: <local> autoconfig: "},
      {"winhttp", std::nullopt, named, "http proxy: 10.0.0.9:8080 "},
  };
  for (const Case& c : cases) {
    win::testing::MachineRootForTest root;
    if (c.ie) {
      ASSERT_EQ(win::WriteIEConnectionSettings(*c.ie), 0u);
    }
    if (c.winhttp) {
      // The elevated state is overridden for this write only, then cleared so that GetProxyText()
      // runs without the override.
      win::SetElevatedForTesting(true);
      ASSERT_EQ(win::WriteWinHttpConnectionSettings(*c.winhttp), 0u);
      win::SetElevatedForTesting(std::nullopt);
    }
    EXPECT_EQ(GetProxyText(), c.text) << c.name;
  }
}

TEST_F(NetUtilsTest, HostsFileAsItIs) {
  zc::testing::ScopedTempDir etc;
  net::SetEtcDirectoryForTesting(etc.path());
  // The directory is still empty, so a missing file has to read as an empty string.
  EXPECT_EQ(ReadHostsFile(), "");
  // The CRLF, the bare LF and the byte 0xff, which is not valid UTF-8, must all come back
  // unchanged.
  etc.WriteFile("hosts", "127.0.0.1 localhost\r\n10.0.0.1 a\xff\n");
  EXPECT_EQ(ReadHostsFile(), "127.0.0.1 localhost\r\n10.0.0.1 a\xff\n");
  net::SetEtcDirectoryForTesting({});
  EXPECT_EQ(GetAdapterConfigText(), "");
}

}  // namespace
}  // namespace devtools
