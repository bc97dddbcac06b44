/*
 * Checks the adapter, DNS, route and network-class queries against a made-up machine: a sysfs tree
 * written into a temporary directory, with addresses, routes and DNS servers held in memory. The
 * fixture installs a fake source for the whole process, the queries read through it, and TearDown
 * puts the real one back. Links still pass through the sysfs reader, so the file layout is tested
 * along with the filtering and ordering. Two tests need no fixture: one feeds registry text, the
 * other checks the hardware type table.
 */
#include "win/ip_helper.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "win/net_class.h"
#include "testing/temp_dir.h"
#include "win/test_support.h"

namespace win {
namespace {

namespace fs = std::filesystem;

// Tests fill this by position, so the order of the fields matters; wireless comes last and can be
// left out.
struct FixtureLink {
  std::string name;
  uint32_t index;
  uint32_t arphrd;
  const char* flags;  // hex, as sysfs writes it
  std::string alias;
  std::string driver;  // a device with this driver; empty: virtual link
  bool wireless = false;
};

// Parent directories are made on the way, so the first file written for a link also creates its
// device directory.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Lays a link out as the kernel does: the device directory, and the class
// entry as a link to it.
void AddLink(const fs::path& sys, const FixtureLink& l) {
  // enp0s3 with index 2 lands in devices/pci0000:00/0000:00:02.0/net/enp0s3, and lo in
  // devices/virtual/net/lo. The index keeps two links with drivers out of one PCI directory.
  fs::path dev = l.driver.empty() ? sys / "devices/virtual/net" / l.name
                                  : sys / "devices/pci0000:00" / ("0000:00:0" + std::to_string(l.index) + ".0") / "net" / l.name;
  WriteText(dev / "ifindex", std::to_string(l.index) + "\n");
  WriteText(dev / "type", std::to_string(l.arphrd) + "\n");
  WriteText(dev / "flags", std::string(l.flags) + "\n");
  WriteText(dev / "ifalias", l.alias.empty() ? "" : l.alias + "\n");
  // The decimal digits of 10 + index are read back as a hex byte: index 2 writes 12, which parses
  // to 0x12, not 0x0c.
  WriteText(dev / "address", "02:00:00:00:00:" + std::to_string(10 + l.index) + "\n");
  if (l.wireless) fs::create_directories(dev / "wireless");
  if (!l.driver.empty()) {
    fs::create_directories(sys / "bus/pci/drivers" / l.driver);
    // Two parent_path() steps drop the link name and "net", leaving the PCI device directory. The
    // driver link is made in that directory, so device/driver resolves to a path ending in the
    // driver's name.
    fs::create_directory_symlink(dev.parent_path().parent_path(), dev / "device");
    fs::create_directory_symlink(sys / "bus/pci/drivers" / l.driver,
                                 dev.parent_path().parent_path() / "driver");
  }
  fs::create_directories(sys / "class/net");
  // The target is relative to class/net, where the entry sits: ../../devices/virtual/net/lo for
  // lo.
  fs::create_directory_symlink(fs::relative(dev, sys / "class/net"), sys / "class/net" / l.name);
}

// Links are parsed from disk at each call, while the other three answers are copies of the fields
// a test fills.
class FakeSource : public IpHelperSource {
 public:
  fs::path sys;
  std::vector<LinkAddress> addresses;
  std::vector<RouteRecord> routes;
  std::vector<std::string> dns;
  std::vector<LinkFacts> Links() override { return ReadSysfsLinks(sys); }
  std::vector<LinkAddress> Addresses() override { return addresses; }
  std::vector<RouteRecord> Routes() override { return routes; }
  std::vector<std::string> DnsServers() override { return dns; }
};

class IpHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = std::make_shared<FakeSource>();
    source_->sys = dir_.path();
    // Listed out of index order on purpose.
    AddLink(dir_.path(), {"wlp2s0", 3, 1, "0x1003", "", "iwlwifi", true});
    // 0x9 sets IFF_UP and IFF_LOOPBACK. This link is here to be left out, which turns seven links
    // into six adapters.
    AddLink(dir_.path(), {"lo", 1, 772, "0x9", "", ""});
    AddLink(dir_.path(), {"enp0s3", 2, 1, "0x1003", "", "e1000"});
    AddLink(dir_.path(), {"ppp0", 4, 512, "0x10d1", "", ""});
    AddLink(dir_.path(), {"tun0", 5, 65534, "0x1091", "Corp VPN", ""});
    AddLink(dir_.path(), {"gre1", 6, 778, "0x80", "", ""});
    // IFF_UP is the lowest flag bit: clear in 0x1002, set in 0x1003. With its IPv4 address below,
    // veth0 shows that an address alone brings no DNS servers.
    AddLink(dir_.path(), {"veth0", 7, 1, "0x1002", "", ""});
    source_->addresses = {{2, "192.168.1.5", "255.255.255.0"},
                          {2, "192.168.1.6", "255.255.255.0"},
                          {5, "10.8.0.2", "255.255.255.255"},
                          {7, "10.9.0.1", "255.255.255.0"}};
    source_->routes = {
        {AF_INET, "0.0.0.0", 0, "192.168.1.1", 2, 100},
        {AF_INET, "192.168.1.0", 24, "0.0.0.0", 2, 0},
        {AF_INET, "0.0.0.0", 0, "192.168.1.254", 2, 200},
        {AF_INET, "0.0.0.0", 0, "0.0.0.0", 5, 50},
        {AF_INET6, "fd00::", 64, "::", 2, 256},
        {AF_INET6, "::", 0, "fe80::1", 2, 1024},
    };
    source_->dns = {"192.168.1.1", "fec0:0:0:ffff::1"};
    SetIpHelperSourceForTesting(source_);
  }
  // The source is process-wide; left in place, it would go on pointing at the fixture's temporary
  // directory in later tests.
  void TearDown() override { SetIpHelperSourceForTesting(nullptr); }

  zc::testing::ScopedTempDir dir_;
  std::shared_ptr<FakeSource> source_;
};

TEST_F(IpHelperTest, AdaptersInIndexOrderWithoutLoopback) {
  std::vector<IpAdapterInfo> list;
  ASSERT_EQ(GetAdaptersInfo(&list), ERROR_SUCCESS);
  const struct {
    const char* name;
    uint32_t index;
    const char* description;
    uint32_t type;
    const char* ip;
    const char* gateway;  // the last one
  } expected[] = {
      {"enp0s3", 2, "e1000", IF_TYPE_ETHERNET_CSMACD, "192.168.1.5", "192.168.1.254"},
      {"wlp2s0", 3, "iwlwifi", IF_TYPE_IEEE80211, "0.0.0.0", "0.0.0.0"},
      {"ppp0", 4, "ppp0", IF_TYPE_PPP, "0.0.0.0", "0.0.0.0"},
      {"tun0", 5, "Corp VPN", IF_TYPE_TUNNEL, "10.8.0.2", "0.0.0.0"},
      {"gre1", 6, "gre1", IF_TYPE_TUNNEL, "0.0.0.0", "0.0.0.0"},
      {"veth0", 7, "veth0", IF_TYPE_ETHERNET_CSMACD, "10.9.0.1", "0.0.0.0"},
  };
  // A mismatch has to stop the test here, because the loop indexes expected by the size of list.
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(list[i].adapter_name, expected[i].name);
    EXPECT_EQ(list[i].index, expected[i].index);
    EXPECT_EQ(list[i].description, expected[i].description);
    EXPECT_EQ(list[i].type, expected[i].type);
    EXPECT_EQ(list[i].ip_addresses.front(), expected[i].ip);
    EXPECT_EQ(list[i].gateways.back(), expected[i].gateway);
  }
  EXPECT_EQ(list[0].gateways, (std::vector<std::string>{"192.168.1.1", "192.168.1.254"}));
  EXPECT_EQ(list[0].address, (std::vector<uint8_t>{2, 0, 0, 0, 0, 0x12}));
}

TEST_F(IpHelperTest, DnsServersOnlyForUpAdaptersWithIPv4) {
  std::vector<IpAdapterAddresses> list;
  ASSERT_EQ(GetAdaptersAddresses(&list), ERROR_SUCCESS);
  ASSERT_EQ(list.size(), 6u);
  for (const auto& a : list) {
    SCOPED_TRACE(a.adapter_name);
    // enp0s3 and tun0 are up with IPv4; veth0 has IPv4 but is down.
    bool expect_dns = a.adapter_name == "enp0s3" || a.adapter_name == "tun0";
    // wlp2s0 and ppp0 cover the opposite case to veth0: up, but without an IPv4 address.
    EXPECT_EQ(a.dns_servers, expect_dns ? source_->dns : std::vector<std::string>{});
  }
}

TEST_F(IpHelperTest, RouteTablesSplitByFamily) {
  std::vector<IpForwardRow> v4;
  ASSERT_EQ(GetIpForwardTable(&v4), ERROR_SUCCESS);
  ASSERT_EQ(v4.size(), 4u);
  EXPECT_EQ(v4[1].destination, "192.168.1.0");
  EXPECT_EQ(v4[1].netmask, "255.255.255.0");
  EXPECT_EQ(v4[1].next_hop, "0.0.0.0");
  EXPECT_EQ(v4[3].netmask, "0.0.0.0");
  EXPECT_EQ(v4[3].if_index, 5u);
  std::vector<IpForwardRow2> v6;
  ASSERT_EQ(GetIpForwardTable2(&v6), ERROR_SUCCESS);
  ASSERT_EQ(v6.size(), 2u);
  EXPECT_EQ(v6[0].destination_prefix, "fd00::");
  EXPECT_EQ(v6[0].prefix_length, 64);
  EXPECT_EQ(v6[1].next_hop, "fe80::1");
}

TEST_F(IpHelperTest, NetClassFromSysfsWithoutTheRegistryKey) {
  // No registry text is given here, so the entries have to come from the sysfs tree.
  testing::MachineRootForTest root;
  // A bridge and a tap device beside the fixture's links.
  AddLink(dir_.path(), {"br0", 8, 1, "0x1003", "", ""});
  AddLink(dir_.path(), {"tap0", 9, 1, "0x1003", "", ""});
  // tap0 has the same hardware type and flags as br0; this file is what tells them apart.
  WriteText(dir_.path() / "devices/virtual/net/tap0/tun_flags", "0x1002\n");
  std::vector<NetClassEntry> entries = ReadNetClassEntries(dir_.path());
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0].subkey, "0000");
  EXPECT_EQ(entries[0].if_type, IF_TYPE_ETHERNET_CSMACD);
  EXPECT_EQ(entries[3].driver_desc, "Corp VPN");
  // Subkeys count from zero in index order without loopback: veth0, index 7, is the sixth adapter
  // and gets 0005.
  EXPECT_EQ(entries[5].subkey, "0005");
  // Only links that carry a tunnel are virtual adapters.
  const struct {
    const char* name;
    uint32_t characteristics;
  } expected[] = {{"enp0s3", NCF_PHYSICAL}, {"wlp2s0", NCF_PHYSICAL}, {"ppp0", NCF_VIRTUAL},
                  {"tun0", NCF_VIRTUAL},    {"gre1", NCF_VIRTUAL},    {"veth0", 0},
                  {"br0", 0},               {"tap0", NCF_VIRTUAL}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(entries[i].net_cfg_instance_id, expected[i].name);
    EXPECT_EQ(entries[i].characteristics, expected[i].characteristics) << expected[i].name;
  }
}

TEST(NetClassTest, RegistryKeyWinsOverSysfs) {
  testing::MachineRootForTest root(
      "[HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}"
      "\\0001]\n"
      "\"NetCfgInstanceId\"=sz:\"{5B2A-TAP}\"\n"
      "\"DriverDesc\"=sz:\"TAP Adapter V9\"\n"
      "\"*IfType\"=dword:6\n"
      "\"Characteristics\"=dword:0x1\n"
      "[HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}"
      "\\0000]\n"
      "\"DriverDesc\"=sz:\"No id\"\n");
  // Starts at a value other than ERROR_SUCCESS, so the check below proves the call wrote it.
  LONG rv = -1;
  std::vector<NetClassEntry> entries = ReadNetClassFromRegistry(&rv);
  EXPECT_EQ(rv, ERROR_SUCCESS);
  ASSERT_EQ(entries.size(), 2u);
  // Key 0001 is written first in the text, yet 0000 must come back first. Having no
  // NetCfgInstanceId, it keeps its row with an empty id.
  EXPECT_EQ(entries[0].subkey, "0000");
  EXPECT_EQ(entries[0].net_cfg_instance_id, "");
  EXPECT_EQ(entries[0].characteristics, 0u);
  EXPECT_EQ(entries[1].net_cfg_instance_id, "{5B2A-TAP}");
  EXPECT_EQ(entries[1].driver_desc, "TAP Adapter V9");
  EXPECT_EQ(entries[1].if_type, 6u);
  EXPECT_EQ(entries[1].characteristics, NCF_VIRTUAL);
  // The path holds no links, so two entries can only come from the registry.
  EXPECT_EQ(ReadNetClassEntries("/nonexistent").size(), 2u);
}

// Hardware type 1 moves from 6 to 71 only with the wireless flag, 801 gives 71 without it, and the
// unlisted 9999 falls back to 1.
TEST(IfTypeTest, ArpHardwareTable) {
  const struct {
    uint32_t arphrd;
    bool wireless;
    uint32_t type;
  } cases[] = {{1, false, 6},  {1, true, 71},     {801, false, 71}, {512, false, 23},
               {768, false, 131}, {776, false, 131}, {65534, false, 131},
               {772, false, 24}, {256, false, 28},  {9999, false, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(IfTypeFromArpHardware(c.arphrd, c.wireless), c.type) << c.arphrd;
}

}  // namespace
}  // namespace win
