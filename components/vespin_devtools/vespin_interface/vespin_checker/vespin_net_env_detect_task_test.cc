/*
 * Tests the environment checks on two levels: ScanFirewallProfiles directly against a made-up
 * registry, and the sub-types through the SDK's public entry points. The fixture starts and
 * releases the SDK around each test, and EnvDetect runs one check and returns its text. Test
 * sources replace much of the machine's state: a temporary directory for hosts and resolv.conf, a
 * registry text, and local HTTPS servers whose certificate authority is trusted for the test.
 * Route table, VPN and proxy get no fixed data, so only the form of their answers, or equality
 * with the utility's text, is checked.
 */
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_env_detect_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <condition_variable>
#include <mutex>

#include "base/json_text.h"
#include "components/vespin_devtools/devtools/handler/utils/net_utils.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"
#include "components/vespin_devtools/test/sdk_test_support.h"
#include "net/dns_config.h"
#include "net/trust_store.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"
#include "win/test_support.h"

namespace vespin_interface {
namespace {

using vespin_test::OneResult;
using vespin_test::CaTrust;

using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;

// The bracket stays open on purpose: Profiles and Rules append the last key name and close it.
constexpr char kPolicy[] =
    "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\";

// Builds one registry section per profile; Profiles(0, 1, 0) turns on only the public one, which
// the scan reports as bit 1, value 2.
std::string Profiles(int standard, int public_on, int domain) {
  return std::string(kPolicy) + "StandardProfile]\n\"EnableFirewall\"=dword:" +
         std::to_string(standard) + "\n" + kPolicy + "PublicProfile]\n\"EnableFirewall\"=dword:" +
         std::to_string(public_on) + "\n" + kPolicy +
         "DomainProfile]\n\"EnableFirewall\"=dword:" + std::to_string(domain) + "\n";
}

constexpr char kKalvo[] =
    "[HKCU\\SOFTWARE\\Kalvo]\n\"InstallDir\"=sz:\"C:\\\\Kalvo\\\\\"\n"
    "\"ExeFileName\"=sz:\"kalvo.exe\"\n";

std::string Rules(const std::string& rule) {
  return std::string(kPolicy) + "FirewallRules]\n\"{r1}\"=sz:\"" + rule + "\"\n";
}

// Rows without Profiles expect bits 0, since an absent profile key counts as off. A null log means
// that the log isn't checked for that row.
TEST(FirewallScanTest, ProfilesAndRules) {
  struct Case {
    const char* name;
    std::string registry;
    bool client_file;
    int32_t bits;
    int32_t state;
    const char* log;
  } cases[] = {
      {"all on, no product key", Profiles(1, 1, 1), true, 7, 0, "InstallDir not exists."},
      {"public only", Profiles(0, 1, 0) + kKalvo, true, 2, 1, nullptr},
      {"client missing", Profiles(0, 0, 0) + kKalvo, false, 0, 0, "InstallFullPath not exists."},
      {"block in other case", kKalvo +
           Rules("v2.30|Action=Block|Active=TRUE|Dir=In|App=c:\\\\KALVO\\\\app\\\\Kalvo.EXE|Name=X|"),
       true, 0, 2, "Kalvo blocked by Firewall rules:X"},
      {"allow", kKalvo + Rules("v2.30|Action=Allow|App=C:\\\\Kalvo\\\\app\\\\kalvo.exe|Name=X|"),
       true, 0, 1, nullptr},
      {"lower-case allow blocks", kKalvo +
           Rules("v2.30|Action=allow|App=C:\\\\Kalvo\\\\app\\\\kalvo.exe|Name=Y|"),
       true, 0, 2, "Kalvo blocked by Firewall rules:Y"},
      {"rule switched off", kKalvo +
           Rules("v2.30|Action=Block|Active=FALSE|App=C:\\\\Kalvo\\\\app\\\\kalvo.exe|Name=X|"),
       true, 0, 1, nullptr},
      {"no action", kKalvo + Rules("v2.30|App=C:\\\\Kalvo\\\\app\\\\kalvo.exe|Name=X|"), true, 0, 1,
       nullptr},
      {"app with a variable", kKalvo +
           Rules("v2.30|Action=Block|App=%ProgramFiles%\\\\kalvo.exe|Name=X|"),
       true, 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh root per row, so that no key or client file carries over to the next.
    win::testing::MachineRootForTest root(c.registry);
    // Stands for C:\Kalvo\app\kalvo.exe; the scan only asks whether the file exists, so its
    // content doesn't matter.
    if (c.client_file) root.WriteFile("drive_c/Kalvo/app/kalvo.exe", "MZ");
    zc::testing::ScopedLogCapture log;
    FirewallRecord record = ScanFirewallProfiles();
    EXPECT_EQ(record.firewall_bits, c.bits) << c.name;
    EXPECT_EQ(record.client_state, c.state) << c.name;
    if (c.log) {
      EXPECT_TRUE(log.Contains(c.log)) << c.name;
    }
  }
}

// Runs each test against an initialised SDK. The overrides that tests set outlive the fixture
// object, so TearDown resets them once the SDK is released.
class VespinNetEnvDetectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::SetEtcDirectoryForTesting(etc_.path());
    std::string config = R"({"info_key":""})";
    VespinBuffer buffer{config.data(), static_cast<int32_t>(config.size()), 0};
    ASSERT_EQ(InitializeVespinSDK(&buffer), 0);
  }
  void TearDown() override {
    ReleaseVespinSDK();
    net::SetEtcDirectoryForTesting({});
    SetClientIpProbeTargetsForTesting({});
    SetDnsCheckHostForTesting("");
    net::SetTrustStoreSource(nullptr);
  }
  // The callback writes to result on this stack, so the function must not return before Wait has
  // the answer.
  std::string EnvDetect(const std::string& params) {
    OneResult result;
    VespinCallback cb{&OneResult::OnResult, &result};
    VespinBuffer buffer{const_cast<char*>(params.data()), static_cast<int32_t>(params.size()), 0};
    uint32_t id = 0;
    EXPECT_EQ(StartVespinEnvDetect(&buffer, &id, &cb), 0);
    std::string json = result.Wait();
    EXPECT_EQ(result.stage(), 11);
    return json;
  }
  // The caller has to keep the returned authority, as the servers' TLS options point at it.
  std::unique_ptr<zc::testing::TestCa> TrustTestCa() {
    auto ca = zc::testing::TestCa::Create();
    net::SetTrustStoreSource(std::make_shared<CaTrust>(ca->ca_cert_pem()));
    return ca;
  }

  zc::testing::ScopedTempDir etc_;
};

TEST_F(VespinNetEnvDetectTest, ParametersMustBeAnObject) {
  OneResult result;
  VespinCallback cb{&OneResult::OnResult, &result};
  uint32_t id = 0;
  // Both texts are refused by the start call itself, so there is no answer to wait for.
  for (std::string text : {"[]", "not json"}) {
    VespinBuffer buffer{text.data(), static_cast<int32_t>(text.size()), 0};
    EXPECT_EQ(StartVespinEnvDetect(&buffer, &id, &cb), kVespinInvalidJson) << text;
  }
}

TEST_F(VespinNetEnvDetectTest, ReadingSubTypes) {
  etc_.WriteFile("hosts", "127.0.0.1 localhost\n10.0.0.9 box\n");
  win::testing::MachineRootForTest root(Profiles(1, 0, 1));
  EXPECT_EQ(EnvDetect(R"({"net_env_detect_task_type":1})"), "127.0.0.1 localhost\n10.0.0.9 box\n");
  // The table differs by machine, so only its heading is checked; rfind at position 0 tests for a
  // prefix.
  EXPECT_EQ(EnvDetect(R"({"net_env_detect_task_type":2})").rfind("internet4:", 0), 0u);
  nlohmann::json vpn = base::ParseJsonText(EnvDetect(R"({"net_env_detect_task_type":3})"));
  EXPECT_TRUE(vpn["VPN"].is_boolean());
  EXPECT_TRUE(vpn["loopback_dns"].is_boolean());
  // Standard and domain on give 1 + 4 = 5; app_enabled is 0 as this registry has no product key.
  EXPECT_EQ(EnvDetect(R"({"net_env_detect_task_type":7})"),
            R"({"app_enabled":0,"firewall_enabled":5})");
  // Sub-types outside 1-7 end at once with the empty text.
  EXPECT_EQ(EnvDetect(R"({"net_env_detect_task_type":8})"), "");
  EXPECT_EQ(EnvDetect(R"({})"), "");
}

TEST_F(VespinNetEnvDetectTest, ProxyText) {
  // Whatever the proxy settings say, the task hands the utility's text on.
  EXPECT_EQ(EnvDetect(R"({"net_env_detect_task_type":4})"), devtools::GetProxyText());
}

// The check service's first page leads through an iframe to a second one, whose text names the
// client and the resolver; the resolver's address is the one expected. Name servers come back with
// port 53 added.
TEST_F(VespinNetEnvDetectTest, DnsServersAndTheEgressAddress) {
  etc_.WriteFile("resolv.conf", "nameserver 127.0.0.53\nnameserver 10.0.0.1\n");
  auto ca = TrustTestCa();
  HttpServer::Options options;
  options.tls = ca.get();
  HttpServer check(options);
  ASSERT_TRUE(check.Start());
  check.SetResponse("/", ScriptedResponse::Ok("<iframe src='" + check.Url("/who") + "'>"));
  check.SetResponse("/who", ScriptedResponse::Ok("you 198.51.100.1 resolver 198.51.100.53"));
  SetDnsCheckHostForTesting("127.0.0.1:" + std::to_string(check.port()));
  EXPECT_EQ(EnvDetect(R"({"net_env_detect_task_type":5})"),
            R"({"dns_server":["127.0.0.53:53","10.0.0.1:53"],)"
            R"("export_dns_server":[{"ip":"198.51.100.53"}]})");
  // Without an answer from the DNS-check service the egress address is empty.
  check.SetResponse("/", ScriptedResponse::Status(404));
  // With no servers and no egress address, both halves still have to report for the check to end.
  etc_.WriteFile("resolv.conf", "");
  EXPECT_EQ(EnvDetect(R"({"net_env_detect_task_type":5})"),
            R"({"dns_server":[],"export_dns_server":[{"ip":""}]})");
}

// Both probes must contribute: one server answers with JSON that holds cip, the other with the
// bare address.
TEST_F(VespinNetEnvDetectTest, ClientIps) {
  auto ca = TrustTestCa();
  HttpServer::Options options;
  options.tls = ca.get();
  HttpServer doh(options), echo(options);
  ASSERT_TRUE(doh.Start());
  ASSERT_TRUE(echo.Start());
  doh.SetDefaultResponse(ScriptedResponse::Ok(R"({"cip":"198.51.100.7"})"));
  echo.SetDefaultResponse(ScriptedResponse::Ok("198.51.100.8"));
  SetClientIpProbeTargetsForTesting({"127.0.0.1:" + std::to_string(doh.port()) + "/q",
                                     "127.0.0.1:" + std::to_string(echo.port())});
  // The addresses are listed in the order their answers arrive.
  nlohmann::json ips = base::ParseJsonText(EnvDetect(R"({"net_env_detect_task_type":6})"));
  ASSERT_TRUE(ips.is_array());
  std::vector<std::string> got;
  for (const auto& entry : ips) got.push_back(base::JsonString(entry, "ip"));
  // Sorting makes the comparison independent of which server answers first.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"198.51.100.7", "198.51.100.8"}));
  EXPECT_EQ(ips.size(), 2u);
}

}  // namespace
}  // namespace vespin_interface
