#include "net/dns_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace net {
namespace {

std::vector<std::string> Texts(const std::vector<IPAddress>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.ToString());
  return out;
}

TEST(DnsConfigTest, ParsesServersAndSearch) {
  DnsConfig config = ParseResolvConf(
      "# generated\n"
      "nameserver 10.0.0.53\n"
      "nameserver\tfe80::1%eth0  # link-local\n"
      "nameserver not-an-address\n"
      "domain first.example\n"
      "search corp.example lab.example\r\n"
      "; nameserver 9.9.9.9\n"
      "options ndots:2\n"
      "nameserver 10.0.0.53");
  EXPECT_EQ(Texts(config.nameservers),
            (std::vector<std::string>{"10.0.0.53", "fe80::1", "10.0.0.53"}));
  EXPECT_EQ(config.search, (std::vector<std::string>{"corp.example", "lab.example"}));
}

TEST(DnsConfigTest, ReadsFromTheEtcDirectory) {
  zc::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "resolv.conf") << "nameserver 127.0.0.1\n";
  SetEtcDirectoryForTesting(dir.path());
  EXPECT_EQ(HostsFilePath(), dir.path() / "hosts");
  EXPECT_EQ(Texts(ReadSystemDnsConfig().nameservers), std::vector<std::string>{"127.0.0.1"});
  SetEtcDirectoryForTesting({});
  EXPECT_EQ(HostsFilePath(), std::filesystem::path("/etc/hosts"));
  EXPECT_TRUE(ReadResolvConf(dir.path() / "missing").nameservers.empty());
}

}  // namespace
}  // namespace net
