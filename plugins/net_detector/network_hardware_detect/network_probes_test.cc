/*
 * Builds a small proc and sys tree in a temporary directory, points ProbeRoots at it and compares
 * what the probes return with the values written there. Link facts come from files, while IPv4
 * addresses and routes come from vectors that the test fills, so a scenario must keep interface
 * indexes the same in both. The HTTP tests run against servers started in the process, and the
 * echo test passes only texts that are no address of the family asked for. The last test puts
 * hostile files in place of the tables and bounds time and memory.
 */
#include "plugins/net_detector/network_hardware_detect/network_probes.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>

#include "net/proxy.h"
#include "testing/hostile_files.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/test_proxy.h"
#include "testing/temp_dir.h"

namespace zel::plugin::network_hardware {
namespace {

namespace fs = std::filesystem;

// The administrative up bit of a link's flags file. It is separate from operstate: "nocarrier"
// below has this bit set but operstate "down", and is left out of the adapter table.
constexpr unsigned kUp = 0x1;

// Links from the fixture's sysfs; addresses and routes as the test sets them.
class FixtureSource : public win::IpHelperSource {
 public:
  explicit FixtureSource(fs::path sys) : sys_(std::move(sys)) {}
  // Reads sysfs on each call, so links a test adds between two probes are picked up.
  std::vector<win::LinkFacts> Links() override { return win::ReadSysfsLinks(sys_); }
  std::vector<win::LinkAddress> Addresses() override { return addresses; }
  std::vector<win::RouteRecord> Routes() override { return routes; }
  std::vector<std::string> DnsServers() override { return {}; }

  // Public so that a test can swap them between probe calls; the overrides return copies.
  std::vector<win::LinkAddress> addresses;
  std::vector<win::RouteRecord> routes;

 private:
  // Fixed at construction: pointing roots_.sys elsewhere later does not move where Links() reads.
  fs::path sys_;
};

class NetworkProbesTest : public ::testing::Test {
 protected:
  NetworkProbesTest() {
    roots_.proc = dir_.path() / "proc";
    roots_.sys = dir_.path() / "sys";
    // The directories exist even when a test adds no link, because the driver probe tells an
    // unreadable class directory from one without devices.
    fs::create_directories(roots_.proc / "net");
    fs::create_directories(roots_.sys / "class" / "net");
    // Shared with source_, so later edits to its vectors reach the probes without setting roots_
    // again.
    roots_.source = source_;
  }

  // Replaces any earlier content, which lets a loop reuse one path. The temporary stream closes at
  // the end of the statement, so the text is on disk before a probe reads it.
  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A link: its index, ARPHRD type, flags and operational state.
  void Link(const std::string& name, uint32_t index, unsigned flags = kUp, const std::string& operstate = "up",
            uint32_t arphrd = 1) {
    fs::path d = roots_.sys / "class" / "net" / name;
    Write(d / "ifindex", std::to_string(index) + "\n");
    Write(d / "type", std::to_string(arphrd) + "\n");
    // Sixteen bytes suffice: "0x", at most eight hex digits, the newline and the terminator make
    // 12. For kUp | 0x8 the file holds "0x9".
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%x\n", flags);
    Write(d / "flags", hex);
    Write(d / "operstate", operstate + "\n");
  }
  // A device behind the link, with its PCI class and, when named, a driver.
  void Device(const std::string& link, const std::string& device_class, const std::string& driver) {
    // The device directory sits outside class/net and is reached through a symlink, as in a real
    // sysfs.
    fs::path device = roots_.sys / "devices" / ("dev_" + link);
    fs::create_directories(device);
    if (!device_class.empty()) Write(device / "class", device_class + "\n");
    // The "driver" symlink is what marks a device as bound; with an empty name it is not created.
    if (!driver.empty()) {
      fs::create_directories(roots_.sys / "bus" / "drivers" / driver);
      fs::create_symlink(roots_.sys / "bus" / "drivers" / driver, device / "driver");
    }
    // Link() has to run first for this name: create_symlink makes no parent directories and throws
    // when one is missing.
    fs::create_symlink(device, roots_.sys / "class" / "net" / link / "device");
  }
  // Appends a route whose destination is all zeros whatever the prefix, so only prefix 0 makes it
  // a default route.
  void Route(int family, uint32_t index, uint32_t metric, const std::string& gateway, uint8_t prefix = 0) {
    source_->routes.push_back({family, family == AF_INET ? "0.0.0.0" : "::", prefix, gateway, index, metric});
  }

  // Declared before source_, whose initializer uses its path, and therefore also destroyed after
  // it.
  zc::testing::ScopedTempDir dir_;
  ProbeRoots roots_;
  std::shared_ptr<FixtureSource> source_ = std::make_shared<FixtureSource>(dir_.path() / "sys");
};

TEST_F(NetworkProbesTest, AdaptersThatAreUpWithTheirFacts) {
  Link("lo", 1, kUp | 0x8, "unknown", 772);
  Link("eth0", 2);
  Link("wlan0", 3);
  // This directory is all that sets wlan0 apart as Wi-Fi; its type file holds 1, the same as
  // eth0's.
  fs::create_directories(roots_.sys / "class" / "net" / "wlan0" / "wireless");
  Link("down0", 4, 0, "down");
  Link("nocarrier", 5, kUp, "down");
  Write(roots_.sys / "class" / "net" / "eth0" / "speed", "1000\n");
  Write(roots_.sys / "class" / "net" / "wlan0" / "speed", "-1\n");
  source_->addresses = {{1, "127.0.0.1", "255.0.0.0"}, {2, "10.0.0.2", "255.255.255.0"},
                        {2, "10.0.0.3", "255.255.255.0"}, {4, "10.9.9.9", "255.0.0.0"}};
  // Columns are address, interface index, prefix length, scope, flags and name, with the numbers
  // in hex.
  Write(roots_.proc / "net" / "if_inet6",
        "00000000000000000000000000000001 01 80 10 80       lo\n"
        "fe800000000000000000000000000001 02 40 20 80     eth0\n"
        "20010db8000000000000000000000001 02 40 00 00     eth0\n"
        "20010db8000000000000000000000002 02 40 00 40     eth0\n"   // tentative
        "20010db8000000000000000000000003 02 40 00 20     eth0\n");  // deprecated
  // The signal comes from the level column: 2 × (-56 + 100) = 88.
  Write(roots_.proc / "net" / "wireless",
        "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
        " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
        " wlan0: 0000   54.  -56.  -256        0      0      0      0     17        0\n");
  Route(AF_INET, 2, 100, "10.0.0.1");
  Route(AF_INET, 2, 50, "0.0.0.0", 24);  // not a default route
  Route(AF_INET6, 2, 1024, "fe80::1");

  AdapterTable table = CollectAdapters(roots_);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at(1).type, "Loopback");
  EXPECT_EQ(table.at(1).ipv4_address, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(table.at(1).ipv6_address, (std::vector<std::string>{"::1"}));

  const NetworkAdapterInfo& eth = table.at(2);
  EXPECT_EQ(eth.if_index, 2u);
  EXPECT_EQ(eth.name, "eth0");
  EXPECT_EQ(eth.type, "Ethernet");
  EXPECT_EQ(eth.wifi_signal_strength, -1);
  EXPECT_EQ(eth.ipv4_address, (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
  // The later of the two IPv4 addresses is the preferred one.
  EXPECT_EQ(eth.prefered_ipv4, "10.0.0.3");
  // Tentative and deprecated addresses are listed too. Only the link-local one gets a zone suffix,
  // %2, from the interface index.
  EXPECT_EQ(eth.ipv6_address,
            (std::vector<std::string>{"fe80::1%2", "2001:db8::1", "2001:db8::2", "2001:db8::3"}));
  // The preferred IPv6 address passes over the link-local, tentative and deprecated entries,
  // leaving the plain global one.
  EXPECT_EQ(eth.prefered_ipv6, "2001:db8::1");
  // The speed file counts megabits: 1000 × 1,000,000 gives bits per second, despite the field's
  // name.
  EXPECT_EQ(eth.rx_link_speed_Bps, 1000000000u);
  EXPECT_EQ(eth.tx_link_speed_Bps, 1000000000u);
  EXPECT_EQ(eth.gateways, (std::vector<std::string>{"10.0.0.1", "fe80::1"}));

  const NetworkAdapterInfo& wifi = table.at(3);
  EXPECT_EQ(wifi.type, "Wi-Fi");
  EXPECT_EQ(wifi.wifi_signal_strength, 88);
  // A speed of -1 means unknown and must become 0, not a huge unsigned value.
  EXPECT_EQ(wifi.rx_link_speed_Bps, 0u);
  EXPECT_TRUE(wifi.ipv4_address.empty());
  EXPECT_TRUE(wifi.prefered_ipv6.empty());
}

// Covers both clamps: -20 gives 160, cut to 100; -110 gives -20, raised to 0; -75 gives 50. The
// names are padded differently, so leading blanks must not become part of a name.
TEST_F(NetworkProbesTest, WifiSignalQualityFromTheLevel) {
  Write(roots_.proc / "net" / "wireless",
        "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
        " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
        "  strong: 0000   70.  -20.  -256  0 0 0 0 0 0\n"
        "    weak: 0000    1.  -110.  -256  0 0 0 0 0 0\n"
        "     mid: 0000   40.  -75.  -256  0 0 0 0 0 0\n");
  const std::pair<const char*, int32_t> cases[] = {{"strong", 100}, {"weak", 0}, {"mid", 50}, {"absent", -1}};
  for (const auto& [name, quality] : cases) EXPECT_EQ(QueryWifiSignalQuality(roots_, name), quality) << name;
  // A missing table gives the same -1 as a link that is not listed.
  roots_.proc = dir_.path() / "no_proc";
  EXPECT_EQ(QueryWifiSignalQuality(roots_, "strong"), -1);
}

// Neither an address nor a route is enough alone. Link-local, loopback, tentative and dad-failed
// addresses do not count; a deprecated one does, although CollectAdapters would not prefer it.
TEST_F(NetworkProbesTest, ConnectivityNeedsAnUsableAddressAndARoute) {
  struct Case {
    const char* name;
    std::vector<win::LinkAddress> v4;
    std::string v6;  // if_inet6 lines
    bool v4_route;
    bool v6_route;
    bool ipv4;
    bool ipv6;
  } cases[] = {
      {"nothing", {}, "", true, true, false, false},
      {"ipv4 with a route", {{2, "10.0.0.2", ""}}, "", true, false, true, false},
      {"ipv4 without a route", {{2, "10.0.0.2", ""}}, "", false, false, false, false},
      {"link-local ipv4", {{2, "169.254.1.1", ""}}, "", true, false, false, false},
      {"global ipv6", {}, "20010db8000000000000000000000001 02 40 00 00 eth0\n", false, true, false, true},
      {"tentative ipv6", {}, "20010db8000000000000000000000001 02 40 00 40 eth0\n", false, true, false, false},
      {"dad-failed ipv6", {}, "20010db8000000000000000000000001 02 40 00 08 eth0\n", false, true, false, false},
      {"deprecated ipv6", {}, "20010db8000000000000000000000001 02 40 00 20 eth0\n", false, true, false, true},
      {"link-local ipv6", {}, "fe800000000000000000000000000001 02 40 20 80 eth0\n", false, true, false, false},
      {"loopback only", {{1, "127.0.0.1", ""}}, "00000000000000000000000000000001 01 80 10 80 lo\n", true, true,
       false, false},
  };
  Link("lo", 1, kUp | 0x8, "unknown", 772);
  Link("eth0", 2);
  for (const Case& c : cases) {
    source_->addresses = c.v4;
    // Route() appends, so without this a case would inherit the routes of the one before.
    source_->routes.clear();
    // Written even when empty, to wipe the previous case's IPv6 addresses.
    Write(roots_.proc / "net" / "if_inet6", c.v6);
    if (c.v4_route) {
      Route(AF_INET, 2, 0, "10.0.0.1");
      Route(AF_INET, 1, 0, "0.0.0.0", 8);
    }
    if (c.v6_route) {
      // A /64 rather than a default route: the "global ipv6" case expects connectivity without any
      // default route.
      Route(AF_INET6, 2, 0, "::", 64);
      Route(AF_INET6, 1, 0, "::", 128);
    }
    Connectivity result = QueryConnectivity(roots_);
    EXPECT_EQ(result.ipv4, c.ipv4) << c.name;
    EXPECT_EQ(result.ipv6, c.ipv6) << c.name;
  }
}

// Metrics compete across both families: IPv6 at 99 beats IPv4 at 100, but at 100 each IPv4 wins
// even when listed second. Index 0 stands for no route found.
TEST_F(NetworkProbesTest, DefaultRouteIsTheLowestMetricOverUpInterfaces) {
  Link("a", 2);
  Link("b", 3);
  Link("down", 4, 0, "down");
  struct Case {
    const char* name;
    std::vector<win::RouteRecord> routes;
    uint32_t index;
  } cases[] = {
      {"none", {}, 0},
      {"not a default route", {{AF_INET, "10.0.0.0", 8, "0.0.0.0", 2, 1}}, 0},
      {"lowest metric", {{AF_INET, "0.0.0.0", 0, "", 2, 200}, {AF_INET, "0.0.0.0", 0, "", 3, 100}}, 3},
      {"first on ties", {{AF_INET, "0.0.0.0", 0, "", 3, 100}, {AF_INET, "0.0.0.0", 0, "", 2, 100}}, 3},
      {"ipv4 before ipv6", {{AF_INET6, "::", 0, "", 3, 100}, {AF_INET, "0.0.0.0", 0, "", 2, 100}}, 2},
      {"lower ipv6", {{AF_INET, "0.0.0.0", 0, "", 2, 100}, {AF_INET6, "::", 0, "", 3, 99}}, 3},
      {"down interface", {{AF_INET, "0.0.0.0", 0, "", 4, 1}, {AF_INET, "0.0.0.0", 0, "", 2, 50}}, 2},
      {"unknown interface", {{AF_INET, "0.0.0.0", 0, "", 9, 1}}, 0},
  };
  for (const Case& c : cases) {
    source_->routes = c.routes;
    EXPECT_EQ(FindDefaultRouteInterface(roots_), c.index) << c.name;
  }
}

// The steps build on each other: each expectation covers all links added so far, so their order
// matters.
TEST_F(NetworkProbesTest, DriverStateOverNetworkClassDevices) {
  roots_.sys = dir_.path() / "missing";
  EXPECT_EQ(QueryNetworkDriverState(roots_), kDriverClassUnreadable);
  roots_.sys = dir_.path() / "sys";
  Link("lo", 1, kUp | 0x8, "unknown", 772);
  // Has no device symlink, as virtual links do not, so it does not count as a network device.
  Link("veth0", 2);
  EXPECT_EQ(QueryNetworkDriverState(roots_), kDriverNonePresent);
  Link("eth0", 3);
  Device("eth0", "0x020000", "");
  EXPECT_EQ(QueryNetworkDriverState(roots_), kDriverNotBound);
  Link("disp", 4);
  Device("disp", "0x030000", "");  // not a network controller
  EXPECT_EQ(QueryNetworkDriverState(roots_), kDriverNotBound);
  Link("eth1", 5);
  Device("eth1", "0x020000", "e1000e");
  // One bound device is enough for kDriverOk, even though eth0 still has no driver.
  EXPECT_EQ(QueryNetworkDriverState(roots_), kDriverOk);
  Link("usb0", 6);
  Device("usb0", "", "");  // no class file: another bus, no driver
  EXPECT_EQ(QueryNetworkDriverState(roots_), kDriverOk);  // a working device ends the walk
}

TEST_F(NetworkProbesTest, DriverStateOfTheLastDeviceWhenNoneWorks) {
  Link("eth0", 2);
  Device("eth0", "0x020000", "e1000e");
  Link("eth1", 3);
  // The target is never created, so the link dangles and the device's state cannot be read.
  fs::create_symlink(dir_.path() / "gone", roots_.sys / "class" / "net" / "eth1" / "device");
  // eth0 works and ends the walk before the broken one.
  EXPECT_EQ(QueryNetworkDriverState(roots_), kDriverOk);
  // Now eth0 is unbound, which alone would give kDriverNotBound, but eth1 comes later in the walk
  // and its state replaces that.
  fs::remove(roots_.sys / "devices" / "dev_eth0" / "driver");
  EXPECT_EQ(QueryNetworkDriverState(roots_), kDriverStatusUnreadable);
}

// These are IANA interface types, not the ARPHRD numbers that Link() writes: Ethernet is 6 here,
// and 1 maps to "Other".
TEST(NetworkProbesPureTest, InterfaceTypeNames) {
  const std::pair<uint32_t, const char*> cases[] = {
      {6, "Ethernet"}, {23, "PPP"},       {24, "Loopback"},  {37, "ATM"},        {53, "Proprietary Virtual"},
      {71, "Wi-Fi"},   {131, "Tunnel"},   {135, "VLAN"},     {144, "IEEE 1394"}, {237, "WiMAX"},
      {243, "WWANPP"}, {244, "WWANPP2"},  {259, "IEEE 802.15.4"}, {1, "Other"},  {0, "Other"}};
  for (const auto& [type, name] : cases) EXPECT_EQ(GetInterfaceTypeName(type), name) << type;
}

// Each list includes an address of the other family, and the IPv6 one also a zone suffix, which is
// refused.
TEST(NetworkProbesPureTest, EchoToATextThatIsNoAddressSendsNothing) {
  zc::testing::ScopedLogCapture log;
  for (const char* text : {"", "example.invalid", "::1", "1.2.3"}) EXPECT_EQ(PingIPv4(text), EchoOutcome::kNoReply) << text;
  for (const char* text : {"", "127.0.0.1", "fe80::1%lo", ":::"}) EXPECT_EQ(PingIPv6(text), EchoOutcome::kNoReply) << text;
  // kNoReply is also what an unanswered echo gives, so the log is checked as well.
  EXPECT_FALSE(log.Contains("CreateFile failed"));
}

class FixedProxySource : public net::SystemProxySource {
 public:
  explicit FixedProxySource(std::string rules) : rules_(std::move(rules)) {}
  std::optional<net::SystemProxyRecord> ReadProxyRecord() override {
    net::SystemProxyRecord record;
    record.proxy_enabled = true;
    record.proxy_server = rules_;
    return record;
  }

 private:
  std::string rules_;
};

// name_resolved stays true for a refused connection, an unsupported scheme and an empty URL;
// answered alone shows those failures.
TEST(HttpProbeTest, DirectAnswersAndRefusals) {
  zc::testing::HttpServer server;
  ASSERT_TRUE(server.Start());
  server.SetResponse("/", zc::testing::ScriptedResponse::Status(503, "down"));
  // Started and stopped just to obtain a local port on which nothing listens any more.
  zc::testing::HttpServer closed;
  ASSERT_TRUE(closed.Start());
  std::string refused = closed.Url("/");
  closed.Stop();
  struct Case {
    std::string url;
    bool resolved, answered;
  } cases[] = {
      {server.Url("/"), true, true},  // any status is an answer
      {refused, true, false},
      {"ftp://127.0.0.1/", true, false},
      {"", true, false},
  };
  for (const Case& c : cases) {
    // Created anew for each case, so a failure line from one case cannot satisfy the next.
    zc::testing::ScopedLogCapture log;
    HttpProbeResult result = CheckHttpConnectivity(c.url);
    EXPECT_EQ(result.name_resolved, c.resolved) << c.url;
    EXPECT_EQ(result.answered, c.answered) << c.url;
    EXPECT_EQ(log.Contains("CheckHttpConnectivity failed. err: "), !c.answered) << c.url;
  }
  // Only the first case reaches this server, and its 503 is not retried. The assertion also guards
  // the index below.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].Header("User-Agent"), "NetCheck");
}

TEST(HttpProbeTest, SystemProxyCarriesTheProbe) {
  zc::testing::HttpServer server;
  ASSERT_TRUE(server.Start());
  zc::testing::TestProxy proxy(zc::testing::TestProxy::Options{.require_auth = false});
  ASSERT_TRUE(proxy.Start());
  net::SetSystemProxySource(std::make_shared<FixedProxySource>("127.0.0.1:" + std::to_string(proxy.port())));
  HttpProbeResult result = CheckHttpConnectivity(server.Url("/"));
  // The source is process-wide. It is reset before the checks, so a failing assertion cannot leave
  // later tests going through this proxy.
  net::SetSystemProxySource(nullptr);
  EXPECT_TRUE(result.name_resolved);
  EXPECT_TRUE(result.answered);
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A client sends a plain HTTP proxy the absolute URL as request target, which shows that the
  // request was not sent directly.
  EXPECT_EQ(proxy.requests()[0].target, server.Url("/"));
}

// The proc and sys tables are read where a test or a container may put
// anything: each probe ends promptly on what stands there.
TEST(NetworkProbeFilesTest, ProcAndSysTablesEndPromptlyOnHostileFiles) {
  using zc::testing::HostileFile;
  struct Case {
    const char* file;
    std::function<void(const ProbeRoots&)> probe;
  };
  const Case cases[] = {
      {"proc/net/wireless", [](const ProbeRoots& roots) { EXPECT_EQ(QueryWifiSignalQuality(roots, "wlan0"), -1); }},
      {"sys/class/net/eth0/speed", [](const ProbeRoots& roots) { QueryLinkSpeeds(roots, "eth0"); }},
  };
  zc::testing::ScopedTempDir dir;
  const auto outside = dir.WriteFile("elsewhere/table", "garbage\n");
  for (const Case& c : cases) {
    for (HostileFile kind : zc::testing::kHostileFiles) {
      SCOPED_TRACE(std::string(c.file) + " as " + std::string(zc::testing::HostileFileName(kind)));
      // Both trees go, so that nothing from the previous kind of file stands at the path.
      fs::remove_all(dir.path() / "proc");
      fs::remove_all(dir.path() / "sys");
      ASSERT_TRUE(zc::testing::MakeHostileFile(dir.path() / c.file, kind, outside));
      const ProbeRoots roots{.proc = dir.path() / "proc", .sys = dir.path() / "sys", .source = nullptr};
      // The probe runs under a ten-second limit, so a read that blocks fails the test instead of
      // hanging it.
      const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] { c.probe(roots); });
      ASSERT_TRUE(run.finished);
      // 64 << 20 is 64 MiB, a bound that reading an endless file into memory would break.
      EXPECT_LT(run.peak_rss_growth, 64 << 20);
    }
  }
}

}  // namespace
}  // namespace zel::plugin::network_hardware
