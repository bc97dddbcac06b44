/*
 * Tests the resolv.conf parser on text, the redirectable etc directory, and the file reader on
 * hostile files. The tests that read files work in temporary directories, and the one that moves
 * the process-wide etc directory restores it itself.
 */
#include "net/dns_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "testing/hostile_files.h"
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
  // Restores the default, which the next line checks and later tests in this process rely on.
  SetEtcDirectoryForTesting({});
  EXPECT_EQ(HostsFilePath(), std::filesystem::path("/etc/hosts"));
  EXPECT_TRUE(ReadResolvConf(dir.path() / "missing").nameservers.empty());
}

// resolv.conf and hosts are the machine's: whatever stands there, the read
// ends promptly with nothing taken from it but a well-formed file's lines.
TEST(DnsConfigTest, EtcFilesEndPromptlyOnHostileFiles) {
  using zc::testing::HostileFile;
  zc::testing::ScopedTempDir dir;
  // A valid file outside the etc directory. The reader follows links, so kLinkOut is the one kind
  // expected to yield an address.
  const auto outside = dir.WriteFile("elsewhere/resolv.conf", "nameserver 192.0.2.1\n");
  for (HostileFile kind : zc::testing::kHostileFiles) {
    SCOPED_TRACE(zc::testing::HostileFileName(kind));
    const auto etc = dir.path() / "etc";
    // Clears what the previous kind left, so each one starts without an etc directory.
    std::filesystem::remove_all(etc);
    ASSERT_TRUE(zc::testing::MakeHostileFile(etc / "resolv.conf", kind, outside));
    DnsConfig config;
    const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] { config = ReadResolvConf(etc / "resolv.conf"); });
    ASSERT_TRUE(run.finished);
    // 64 << 20 is 64 MiB, well above the 1 MiB that ReadResolvConf accepts, so only a read that
    // ignores its limit should exceed it.
    EXPECT_LT(run.peak_rss_growth, 64 << 20);
    EXPECT_EQ(Texts(config.nameservers),
              kind == HostileFile::kLinkOut ? std::vector<std::string>{"192.0.2.1"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace net
