/*
 * Checks the matching rules for virtual-desktop vendors and the loading of the client IP probe
 * settings, from written samples as well as from the settings file in the source tree.
 */
#include "curavel/static_tables.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace curavel {

namespace {

TEST(StaticTablesTest, VirtualDesktopVendors) {
  EXPECT_TRUE(IsVirtualDesktop("qemu", ""));
  EXPECT_TRUE(IsVirtualDesktop("Sangfor", "x"));
  // Contains an entry but does not equal it, and the manufacturer needs equality.
  EXPECT_FALSE(IsVirtualDesktop("QEMU Inc", ""));
  EXPECT_TRUE(IsVirtualDesktop("", "VMware Virtual Platform"));
  // The manufacturer is not in the table, so the product name decides.
  EXPECT_TRUE(IsVirtualDesktop("Xen", "hvm DOMU"));
  EXPECT_TRUE(IsVirtualDesktop("", "alibaba cloud ECS"));
  EXPECT_FALSE(IsVirtualDesktop("Dell", "OptiPlex"));
}

TEST(StaticTablesTest, ProbeTargetsFromSettings) {
  zc::testing::ScopedTempDir dir;
  auto file = dir.WriteFile("p.json", R"({"doh_host":"doh.test","web_host":"www.test","ip_echo_host":"ip.test"})");
  auto hosts = LoadClientIpProbeHosts(file);
  ASSERT_TRUE(hosts);
  auto targets = ClientIpProbeTargets(*hosts);
  EXPECT_EQ(targets[0], "doh.test/q?host=www.test&ttl=1");
  EXPECT_EQ(targets[1], "ip.test");
  // The host carries a path and a question mark, which would break the address built from it, so
  // the whole file is refused.
  auto bad = dir.WriteFile("b.json", R"({"doh_host":"doh.test/x?","web_host":"w","ip_echo_host":"i"})");
  EXPECT_FALSE(LoadClientIpProbeHosts(bad));
  EXPECT_FALSE(LoadClientIpProbeHosts(dir.path() / "missing.json"));
  EXPECT_TRUE(LoadClientIpProbeHosts(std::filesystem::path(ZC_SOURCE_DIR) / "resources/config/client_ip_probe.json"));
}

}  // namespace

}  // namespace curavel
