/*
 * Runs the real functions against a pretend machine built from registry text and JSON files, then
 * checks the returned lists, the profile mask and the log. Entries named "fail" in the JSON force
 * a result code for a named call, which is how error branches are reached. Log capture starts
 * before the call under test so its messages can be checked. The two driver service tests first
 * reset the remembered buffer size, because it outlives a single test.
 */
#include "plugins/system_info/system_info/security_products.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "win/test_support.h"

namespace zel::plugin::system_info {
namespace {

using sysinfo::SecurityProduct;
using sysinfo::ServiceStatusInfo;

// Flattens each product to "name/type/state", so one comparison covers order, kind and source: in
// "Brand Wall/1/-1" the -1 shows that the entry came from WMI.
std::vector<std::string> Names(const std::vector<SecurityProduct>& list) {
  std::vector<std::string> out;
  for (const SecurityProduct& p : list) out.push_back(p.name + "/" + std::to_string(p.type) + "/" + std::to_string(p.state));
  return out;
}

// The Security Center has antivirus products but no firewall ones, so WMI must supply the firewall
// list only; "Never asked" would turn up if the antivirus query ran as well.
TEST(SecurityProductsTest, SecurityCenterListsWithWmiWhereTheyAreEmpty) {
  win::testing::MachineRootForTest root;
  root.WriteFile("security_center.json", R"({
    "wsc": {"providers": {
      "4": {"products": [{"name": "Kalvo Antivirus", "state": 0, "path": "C:\\Kalvo\\fix.exe"},
                         {"name": "Vinter", "state": 1}]},
      "8": {"products": [{"name": "Kalvo Antivirus", "state": 0}, {"name": "kalvo antivirus", "state": 2},
                         {"name": "Spyhunt", "state": 3}, {"name": "Spyhunt", "state": 0}]}}},
    "wmi": {"AntiVirusProduct": {"objects": [{"displayName": "Never asked"}]},
            "FirewallProduct": {"objects": [{"displayName": "Vinter Firewall"}, {"displayName": 5}, {"other": "x"},
                                            {"DISPLAYNAME": "Brand Wall"}]}}})");
  zc::testing::ScopedLogCapture logs;
  sysinfo::ThirdSoftwareInfo info;
  GetSecurityProducts(&info);
  // Of the type 8 entries, "Kalvo Antivirus" is dropped as already listed, "kalvo antivirus" stays
  // because its case differs, and the second "Spyhunt" loses to the first, whose state is 3.
  EXPECT_EQ(Names(info.antivirus), (std::vector<std::string>{"Kalvo Antivirus/4/0", "Vinter/4/1",
                                                             "kalvo antivirus/8/2", "Spyhunt/8/3"}));
  EXPECT_EQ(info.antivirus[0].path, "C:\\Kalvo\\fix.exe");
  EXPECT_EQ(info.antivirus[1].path, "");
  // The objects with a numeric displayName or none are skipped without ending the enumeration.
  // "DISPLAYNAME" is still found, so the property's case does not matter.
  EXPECT_EQ(Names(info.firewall), (std::vector<std::string>{"Vinter Firewall/1/-1", "Brand Wall/1/-1"}));
  // Provider 1 is absent from the JSON, which reads as a successful count of zero.
  EXPECT_TRUE(logs.Contains("get_Count type:1, error:0, count:0"));
  EXPECT_TRUE(logs.Contains("GetSecurityProduct type: 4, name:Kalvo Antivirus state:0"));
  EXPECT_TRUE(logs.Contains("FirewallProduct name: Vinter Firewall"));
  EXPECT_TRUE(logs.Contains("FirewallProduct Failed enumerator: 1")) << "the end of the enumeration";
}

// Breaks one layer after another, from a missing library down to a single property, and checks
// that what can still be read is reported.
TEST(SecurityProductsTest, EveryFailureCostsOnlyItsPart) {
  // state becomes security_center.json, and logs names lines that must appear, with others
  // allowed. The create_results array gives one result per provider in the order antivirus,
  // antispyware, firewall; with only the middle one at 0, "B" of type 8 is the sole product and
  // lands in the antivirus list.
  struct Case {
    const char* what;
    const char* state;
    std::vector<std::string> antivirus;
    std::vector<std::string> firewall;
    std::vector<std::string> logs;
  } cases[] = {
      {"no library, no WMI", "{}", {}, {}, {"AntiVirusProduct Connect WMI Service error",
                                            "FirewallProduct Connect WMI Service error"}},
      {"library without its exports: WMI only",
       R"({"wsc": {"exports": false, "providers": {"4": {"products": [{"name": "Hidden"}]}}},
           "wmi": {"AntiVirusProduct": {"objects": [{"displayName": "Kalvo"}]}}})",
       {"Kalvo/4/-1"},
       {},
       {"wscapi.dll api get error", "FirewallProduct Failed enumerator: 1"}},
      {"product lists that cannot be made",
       R"({"wsc": {"create_results": [-2147467259, 0, -2147221164],
                   "providers": {"4": {"products": [{"name": "A"}]}, "8": {"products": [{"name": "B", "state": 1}]}}}})",
       {"B/8/1"},
       {},
       {"WSC_SECURITY_PROVIDER_ANTIVIRUS error:-2147467259", "WSC_SECURITY_PROVIDER_FIREWALL error:-2147221164"}},
      {"item failures",
       R"({"wsc": {"providers": {"4": {"products": [
            {"name": "A", "fail": {"get_Item": -2147467259}},
            {"fail": {"get_ProductName": -2147467260}},
            {},
            {"name": "D", "fail": {"get_ProductState": -2147467261}},
            {"name": "E", "state": 2, "path": "C:\\E", "fail": {"get_RemediationPath": -2147467262}}]}}}})",
       {"E/4/2"},
       {},
       {"get_Item type:4, error:-2147467259", "get_ProductName type:4, error:-2147467260",
        "get_ProductName type:4, error:0", "get_ProductState type:4, error:-2147467261"}},
      {"list failures",
       R"({"wsc": {"providers": {"4": {"fail": {"Initialize": -2147024891}}, "1": {"fail": {"get_Count": -2147024809}}}},
           "wmi": {"fail": {"CoSetProxyBlanket": -2147024891}}})",
       {},
       {},
       {"Initialize type:4, error:-2147024891", "get_Count type:1, error:-2147024809, count:0",
        "AntiVirusProduct Connect WMI Service error"}},
      {"WMI query and enumerator failures",
       R"({"wmi": {"AntiVirusProduct": {"fail": {"ExecQuery": -2147217385}},
                   "FirewallProduct": {"fail": {"Next": -2147217407}, "objects": [{"displayName": "W"}]}}})",
       {},
       {"W/1/-1"},
       {"AntiVirusProduct ExecQuery error :-2147217385", "FirewallProduct Failed enumerator: -2147217407"}},
  };
  // Among the item failures only "E" survives, since a lost remediation path is tolerated while a
  // lost item, name or state is not. In the last case "W" stays listed although Next fails
  // afterwards, because products already read are kept.
  for (const Case& c : cases) {
    // The machine and the log capture live inside the loop, so one case's files and messages
    // cannot satisfy the next.
    win::testing::MachineRootForTest root;
    root.WriteFile("security_center.json", c.state);
    zc::testing::ScopedLogCapture logs;
    sysinfo::ThirdSoftwareInfo info;
    GetSecurityProducts(&info);
    EXPECT_EQ(Names(info.antivirus), c.antivirus) << c.what;
    EXPECT_EQ(Names(info.firewall), c.firewall) << c.what;
    for (const std::string& line : c.logs) EXPECT_TRUE(logs.Contains(line)) << c.what << ": " << line;
  }
  // Calls the two sources directly, since GetSecurityProducts has no result that would show their
  // failure.
  win::testing::MachineRootForTest root;
  std::vector<SecurityProduct> av, as, fw;
  EXPECT_FALSE(GetWscSecurityProducts(&av, &as, &fw)) << "no record: no library";
  EXPECT_FALSE(GetWmiAntiVirusProducts(&av));
}

constexpr char kPolicy[] = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";

// The registry's 1 blocks and 0 allows, the reverse of the action values the policy returns:
// Domain's inbound 1 and outbound 0 are logged as Inbound:0, Outbound:1. StandardProfile is the
// private profile.
std::string FirewallRegistry(const std::string& rules) {
  std::string text;
  text += "[" + std::string(kPolicy) + "\\DomainProfile]\n\"DefaultInboundAction\"=dword:1\n\"DefaultOutboundAction\"=dword:0\n";
  text += "[" + std::string(kPolicy) + "\\StandardProfile]\n\"DefaultInboundAction\"=dword:1\n\"DefaultOutboundAction\"=dword:1\n";
  text += "[" + std::string(kPolicy) + "\\PublicProfile]\n\"DefaultInboundAction\"=dword:0\n";
  text += "[" + std::string(kPolicy) + "\\FirewallRules]\n" + rules;
  return text;
}

// Checks that matching allow rules decide the mask alone, and that the defaults of the current
// profiles step in only without them.
TEST(SecurityProductsTest, FirewallVerdictForOneApplication) {
  const std::string app = "C:\\Program Files\\Kalvo\\kalvo.exe";
  // The first two cases both expect 5 by different routes. In the first, rules for Domain (1) and
  // Public (4) supply it, one of them spelling the path in another case. In the second no rule
  // counts, r4 because it lacks Active, and the outbound defaults supply it.
  struct Case {
    const char* what;
    std::string rules;
    int32_t current;
    int32_t mask;
  } cases[] = {
      {"two allow rules: their profiles, whatever the defaults",
       "\"r1\"=sz:\"v2.30|Action=Allow|Active=TRUE|Dir=Out|Profile=Domain|App=C:\\\\Program Files\\\\Kalvo\\\\kalvo.exe|\"\n"
       "\"r2\"=sz:\"v2.30|Action=Allow|Active=TRUE|Dir=In|Profile=Public|App=c:\\\\PROGRAM FILES\\\\kalvo\\\\KALVO.EXE|\"\n",
       7, 5},
      {"disabled and blocking rules do not count: the defaults that allow",
       "\"r1\"=sz:\"v2.30|Action=Allow|Active=FALSE|Profile=Public|App=C:\\\\Program Files\\\\Kalvo\\\\kalvo.exe|\"\n"
       "\"r2\"=sz:\"v2.30|Action=Block|Active=TRUE|Profile=Private|App=C:\\\\Program Files\\\\Kalvo\\\\kalvo.exe|\"\n"
       "\"r3\"=sz:\"v2.30|Action=Allow|Active=TRUE|App=C:\\\\Other\\\\other.exe|\"\n"
       "\"r4\"=sz:\"v2.30|Action=Allow|Profile=Domain|App=C:\\\\Program Files\\\\Kalvo\\\\kalvo.exe|\"\n",
       // Domain's outbound is allow; Private's is block; Public's is missing (read as allow).
       7, 5},
      {"only current profiles count", "", 2, 0},
      {"a rule without profiles is for all of them",
       "\"r1\"=sz:\"v2.30|Action=Allow|Active=TRUE|App=C:\\\\Program Files\\\\Kalvo\\\\kalvo.exe|\"\n", 1, 0x7FFFFFFF},
  };
  // The last case has only profile 1 current yet expects 0x7FFFFFFF: a rule's profiles go into the
  // mask as they are, without being cut down to the current ones.
  for (const Case& c : cases) {
    win::testing::MachineRootForTest root(FirewallRegistry(c.rules));
    root.WriteFile("firewall.json", "{\"current_profiles\": " + std::to_string(c.current) + "}");
    zc::testing::ScopedLogCapture logs;
    // Has to start at 0, because the function only adds bits.
    int32_t mask = 0;
    EXPECT_TRUE(GetFirewallAppState(app, &mask)) << c.what;
    EXPECT_EQ(mask, c.mask) << c.what;
  }

  win::testing::MachineRootForTest root(FirewallRegistry(""));
  zc::testing::ScopedLogCapture logs;
  // 8 lies outside the three profile bits, so both an added bit and a cleared mask would show up
  // after a failed call.
  int32_t mask = 8;
  EXPECT_FALSE(GetFirewallAppState(app, &mask)) << "no policy object";
  EXPECT_EQ(mask, 8);
  // With this file the policy can be created, and the failure moves on to fetching the rules.
  root.WriteFile("firewall.json", R"({"current_profiles": 1, "fail": {"get_Rules": -2147467259}})");
  EXPECT_FALSE(GetFirewallAppState(app, &mask));
  EXPECT_EQ(mask, 8);
  // Proves that the defaults had already been read when the rules failed, and the mask still kept
  // its 8.
  EXPECT_TRUE(logs.Contains("Profile:1,Inbound:0, Outbound:1"));
}

// Covers which services count as drivers, how paths and states are reported, and the second read
// for a long configuration.
TEST(SecurityProductsTest, DriverServicesWithTheirPathsAndStates) {
  // Another test in the same process may have grown the size, and this one expects the starting
  // value at its end.
  ResetServiceEnumBufferSizeForTesting();
  // Types 1 and 2 are kernel and file system drivers and must be listed. Type 16 is an ordinary
  // service and a key without Type is no service, so neither is enumerated. NoPath is enumerated
  // but dropped for want of a binary path.
  std::string registry = R"(
[HKLM\SYSTEM\CurrentControlSet\Services\kalvoflt]
"Type"=dword:1
"ImagePath"=expand_sz:"\\SystemRoot\\System32\\drivers\\kalvoflt.sys"
[HKLM\SYSTEM\CurrentControlSet\Services\Afs]
"Type"=dword:2
"ImagePath"=sz:"system32\\drivers\\afs.sys"
[HKLM\SYSTEM\CurrentControlSet\Services\NoPath]
"Type"=dword:1
[HKLM\SYSTEM\CurrentControlSet\Services\KalvoSvc]
"Type"=dword:16
"ImagePath"=sz:"C:\\Kalvo\\svc.exe"
[HKLM\SYSTEM\CurrentControlSet\Services\NotAService]
"ImagePath"=sz:"C:\\x.sys"
)";
  // A path too long for the first configuration read.
  registry += "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\Long]\n\"Type\"=dword:1\n\"ImagePath\"=sz:\"C:\\\\" +
              std::string(400, 'l') + ".sys\"\n";
  win::testing::MachineRootForTest root(registry);
  // The names differ in case from the registry keys and must still match. Long has no entry and is
  // expected in state 1, which is stopped.
  root.WriteFile("service_states.json", R"({"KALVOFLT": 4, "afs": 7})");
  zc::testing::ScopedLogCapture logs;
  std::vector<ServiceStatusInfo> drivers;
  ASSERT_TRUE(GetServiceConfig(&drivers));
  ASSERT_EQ(drivers.size(), 3u);
  // Results are expected in name order without regard to case: Afs, kalvoflt, Long.
  EXPECT_EQ(drivers[0].server_name, "Afs");
  EXPECT_EQ(drivers[0].full_path, "system32\\drivers\\afs.sys") << "as configured";
  EXPECT_EQ(drivers[0].state, 7);
  EXPECT_EQ(drivers[1].server_name, "kalvoflt");
  EXPECT_EQ(drivers[1].state, 4);
  // Its 407-character path takes 814 bytes in UTF-16, more than the 512 of the first read, so its
  // presence shows that the second read worked.
  EXPECT_EQ(drivers[2].server_name, "Long");
  EXPECT_EQ(drivers[2].state, 1);
  EXPECT_EQ(drivers[2].product_name, "");
  EXPECT_TRUE(logs.Contains("GetServiceConfig error read binary path:NoPath"));
  // So few services fit the first buffer, and the size stays where it began.
  EXPECT_EQ(ServiceEnumBufferSize(), 32768u);

  win::testing::MachineRootForTest empty;
  std::vector<ServiceStatusInfo> none;
  EXPECT_FALSE(GetServiceConfig(&none));
}

TEST(SecurityProductsTest, TheEnumerationBufferGrowsAndIsKeptUpToItsLimit) {
  ResetServiceEnumBufferSizeForTesting();
  // Builds drivers whose names are padded to the same eight characters, so that every entry takes
  // the same number of bytes and the expected sizes can be calculated.
  auto drivers_registry = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "drv%05d", i);
      text += std::string("[HKLM\\SYSTEM\\CurrentControlSet\\Services\\") + name + "]\n\"Type\"=dword:1\n" +
              "\"DisplayName\"=sz:\"Driver number " + name + " of the test machine\"\n" +
              "\"ImagePath\"=sz:\"\\\\SystemRoot\\\\System32\\\\drivers\\\\" + name + ".sys\"\n";
    }
    return text;
  };
  // Each entry takes the 56-byte record plus its name and display name in UTF-16.
  const uint32_t entry = 56 + 2 * (8 + 1) + 2 * (std::string("Driver number drv00000 of the test machine").size() + 1);
  // The first call fills what fits and learns what the rest needs.
  const uint32_t grown = 32768 + (300 - 32768 / entry) * entry;
  {
    // An entry takes 56 + 18 + 86 = 160 bytes. The starting 32768 bytes hold 204 of them, the
    // remaining 96 need 15360, and grown is therefore 48128.
    win::testing::MachineRootForTest root(drivers_registry(300));
    std::vector<ServiceStatusInfo> drivers;
    ASSERT_TRUE(GetServiceConfig(&drivers));
    EXPECT_EQ(drivers.size(), 300u);
    EXPECT_EQ(ServiceEnumBufferSize(), grown) << "kept for the next call";
  }
  {
    // This call starts from the kept 48128 bytes, which hold 300 entries. The other 600 need
    // 96000, so the size reaches 144128: enough to list all 900, but over the limit for keeping.
    win::testing::MachineRootForTest root(drivers_registry(900));
    std::vector<ServiceStatusInfo> drivers;
    ASSERT_TRUE(GetServiceConfig(&drivers));
    EXPECT_EQ(drivers.size(), 900u);
    // The earlier size stays in force; it is neither raised nor set back to the start.
    EXPECT_EQ(ServiceEnumBufferSize(), grown) << "a size over 131072 bytes is not kept";
  }
}

// The steps build on one folder and one record: no folder, the vendor alone, both files, then the
// folder without files.
TEST(SecurityProductsTest, BiosMakerFromDmi) {
  zc::testing::ScopedTempDir sys;
  sysinfo::VdiManufacturer maker;
  EXPECT_FALSE(GetBiosManufacturer(sys.path().string(), &maker)) << "no DMI";
  sys.WriteFile("class/dmi/id/sys_vendor", "Kalvo Systems\n");
  EXPECT_TRUE(GetBiosManufacturer(sys.path().string(), &maker));
  EXPECT_EQ(maker.manufacturer, "Kalvo Systems");
  // With no product_name file the field is left alone, here still empty, and the vendor alone is
  // enough for success.
  EXPECT_EQ(maker.product_name, "");
  sys.WriteFile("class/dmi/id/product_name", "KV-100\n");
  EXPECT_TRUE(GetBiosManufacturer(sys.path().string(), &maker));
  EXPECT_EQ(maker.product_name, "KV-100");
  // Only the files go. The folder remains, so the false result comes from reading nothing and not
  // from the folder check.
  std::filesystem::remove(sys.path() / "class/dmi/id/sys_vendor");
  std::filesystem::remove(sys.path() / "class/dmi/id/product_name");
  EXPECT_FALSE(GetBiosManufacturer(sys.path().string(), &maker)) << "the key opens but holds nothing";
}

}  // namespace
}  // namespace zel::plugin::system_info
