// The environment and domain checks through the C interface, against a
// resolver, TLS servers, the IP-information service and the proxy in a
// network namespace of the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "base/json_text.h"
#include "components/cronet/simple_url_request_manager.h"
#include "components/vespin_devtools/devtools/handler/net_checker/host_check_analyse.h"
#include "components/vespin_devtools/test/sdk_test_support.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"
#include "net/trust_store.h"
#include "testing/http_server.h"
#include "testing/netns.h"
#include "testing/test_ca.h"
#include "testing/test_proxy.h"

namespace vespin_interface {
namespace {

using vespin_test::CaTrust;
using vespin_test::OneResult;
using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;
namespace netns = zc::testing::netns;

// A DNS upstream on UDP that never answers, or answers SERVFAIL to all.
class DnsStub {
 public:
  // The thread starts only if socket, bind and pipe all succeeded. A failed set-up shows through
  // ok(), and the destructor then has no thread to join.
  DnsStub(const char* address, bool servfail) : servfail_(servfail) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(5353);
    inet_pton(AF_INET, address, &sa.sin_addr);
    // Short-circuiting leaves wake_ at -1 when the bind fails, which the destructor takes as
    // nothing to close.
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
          ::pipe(wake_) == 0;
    if (ok_) thread_ = std::thread([this] { Loop(); });
  }
  ~DnsStub() {
    if (thread_.joinable()) {
      // One byte in the pipe wakes the endless poll in Loop. The join has to come before the
      // closes below, because the thread is still polling those descriptors.
      char c = 0;
      (void)!::write(wake_[1], &c, 1);
      thread_.join();
    }
    for (int fd : {fd_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool ok() const { return ok_; }

 private:
  void Loop() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // There is no time-out, so apart from a poll error the wake pipe is the one way out of the
    // loop.
    while (::poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN)) {
      unsigned char buf[512];
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
      // A DNS header is 12 bytes, so anything shorter is no query. The silent stub still reads
      // each datagram, which keeps poll from reporting the same one again and again.
      if (n < 12 || !servfail_) continue;
      buf[2] |= 0x80;                      // a response
      // The query is sent back with its id and question unchanged, so the client can match it. A
      // second flag byte of 0x20, for example, goes out as 0xa2.
      buf[3] = (buf[3] & 0xf0) | 0x80 | 2;  // recursion available, SERVFAIL
      ::sendto(fd_, buf, n, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  bool servfail_;
  bool ok_ = false;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// Describes the client's own public address; the verdicts on the servers below depend on how their
// country and carrier compare with it.
constexpr char kClientInfo[] = R"({"code":0,"country":"中国","city":"杭州","isp":"中国电信"})";

// What the fake IP-information service knows.
const std::map<std::string, std::string>& KnownIps() {
  static const std::map<std::string, std::string> known = {
      {"198.51.100.7", kClientInfo},
      {"198.51.100.53", R"({"code":0,"country":"中国","isp":"中国电信"})"},
      {"127.0.0.2", R"({"code":0,"country":"中国","city":"上海","isp":"中国电信"})"},
      {"127.0.0.3", R"({"code":0,"country":"Lanthia","isp":"Far Net"})"},
      {"127.0.0.4", R"({"code":0,"country":"中国","isp":"Q宽带"})"},
      {"127.0.0.1", R"({"code":0,"country":"中国","isp":"中国电信"})"},
      {"127.0.0.5", R"({"code":0,"country":"中国","isp":"中国电信"})"},
  };
  return known;
}

// Each test gets its own resolver, stubs, certificate authority and HTTPS servers on separate
// loopback addresses, and points the SDK's services at them. The veth pair with the default route
// is shared by all tests, so a test that changes routes must put them back.
class VespinNetCheckNetnsTest : public ::testing::Test {
 protected:
  // The names in the servers' certificate. Names that never reach a TLS server, such as
  // closed.vc.test, are not needed here.
  static constexpr const char* kNames[] = {
      "good.vc.test", "far.vc.test", "isp.vc.test", "slow.vc.test", "ipinfo.vc.test",
      "cip.vc.test",  "echo.vc.test", "dnscheck.vc.test", "x1.dnscheck.vc.test", "localhost"};

  static void SetUpTestSuite() {
    // The pair outlives the suite in this namespace, so a repeated run in the same process must
    // not add it a second time.
    static bool link_made = false;
    if (!netns::Entered() || link_made) return;
    link_made = true;
    // One adapter with a default gateway: its address is the private one.
    ASSERT_TRUE(netns::AddVethPair("vcp0", "10.79.1.1/24", "vcp1", ""));
    ASSERT_TRUE(netns::Ip({"route", "add", "default", "via", "10.79.1.2", "dev", "vcp0"}));
    // Nothing answers there; traffic for the test's servers stays on lo.
  }

  void SetUp() override {
    ZC_REQUIRE_NETNS();
    // Kept so that TearDown can put the file back, since tests write their own.
    std::ifstream hosts("/etc/hosts");
    saved_hosts_.assign(std::istreambuf_iterator<char>(hosts), std::istreambuf_iterator<char>());
    ASSERT_TRUE(netns::SetHosts("127.0.0.1 localhost\n"));
    slow_dns_ = std::make_unique<DnsStub>("127.0.0.20", false);
    failing_dns_ = std::make_unique<DnsStub>("127.0.0.21", true);
    ASSERT_TRUE(slow_dns_->ok() && failing_dns_->ok());
    // Names without an entry, such as missing.vc.test, fail to resolve. The address option also
    // covers subdomains, which x1.dnscheck.vc.test relies on, and the server options forward one
    // name each to the silent and the failing stub.
    ASSERT_TRUE(dns_.Start("127.0.0.1",
                           {{"good.vc.test", "127.0.0.2"},
                            {"far.vc.test", "127.0.0.3"},
                            {"isp.vc.test", "127.0.0.4"},
                            {"closed.vc.test", "127.0.0.6"},
                            {"slow.vc.test", "127.0.0.7"},
                            {"ipinfo.vc.test", "127.0.0.10"},
                            {"cip.vc.test", "127.0.0.11"},
                            {"echo.vc.test", "127.0.0.12"}},
                           {"--address=/dnscheck.vc.test/127.0.0.13",
                            "--server=/slowname.vc.test/127.0.0.20#5353",
                            "--server=/fail.vc.test/127.0.0.21#5353"}));
    ASSERT_TRUE(netns::SetResolvConf("nameserver 127.0.0.1\noptions timeout:3 attempts:1\n"));

    zc::testing::TestCa::Options ca_options;
    ca_options.leaf_names.assign(std::begin(kNames), std::end(kNames));
    ca_ = zc::testing::TestCa::Create(ca_options);
    ASSERT_TRUE(ca_);
    // The checks then accept the certificates of the test servers; the source is process-wide, so
    // TearDown resets it.
    net::SetTrustStoreSource(std::make_shared<CaTrust>(ca_->ca_cert_pem()));

    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.7"}) {
      hosts_.push_back(Server(address));
      hosts_.back()->SetDefaultResponse(ScriptedResponse::Ok("hello"));
    }
    // Replaces the "hello" of the last server: it takes the request and never answers until
    // ReleaseHeld.
    hosts_.back()->SetDefaultResponse(ScriptedResponse::Hold());
    ip_info_ = Server("127.0.0.10");
    ip_info_->SetHandler([](const zc::testing::RecordedRequest& request)
                             -> std::optional<ScriptedResponse> {
      nlohmann::json infos = nlohmann::json::object();
      for (const auto& [ip, info] : KnownIps()) {
        if (request.target.find("%22" + ip + "%22") != std::string::npos) {
          infos[ip] = base::ParseJsonText(info);
        }
      }
      return ScriptedResponse::Ok(
          base::WriteJsonText({{"code", 0}, {"data", {{"ip_info", infos}}}}), "application/json");
    });
    cip_ = Server("127.0.0.11");
    // This service answers in JSON and the next one in plain text, both with the same address. The
    // environment test expects it listed once.
    cip_->SetDefaultResponse(ScriptedResponse::Ok(R"({"cip":"198.51.100.7"})"));
    echo_ = Server("127.0.0.12");
    echo_->SetDefaultResponse(ScriptedResponse::Ok("198.51.100.7"));
    dns_check_ = Server("127.0.0.13");
    // Detecting the resolver takes two requests: this page leads to the framed one, whose text
    // names the visitor's and the resolver's address.
    dns_check_->SetResponse(
        "/", ScriptedResponse::Ok("<iframe src='https://x1.dnscheck.vc.test/who'>", "text/html"));
    dns_check_->SetResponse("/who",
                            ScriptedResponse::Ok("visitor 198.51.100.7 resolver 198.51.100.53"));

    SetIpInfoBaseUrlForTesting("https://ipinfo.vc.test");
    SetClientIpProbeTargetsForTesting({"cip.vc.test/q?host=web.test", "echo.vc.test"});
    SetDnsCheckHostForTesting("dnscheck.vc.test");
    // The analyser is a singleton, so the client region and carrier learned in one test would
    // otherwise colour the verdicts of the next.
    devtools::HostCheckAnalyse::GetInstance().ResetClientForTesting();

    std::string config = R"({"info_key":"k3y-for-tests"})";
    // The buffer points into the string, which therefore has to live until the call returns.
    VespinBuffer buffer{config.data(), static_cast<int32_t>(config.size()), 0};
    ASSERT_EQ(InitializeVespinSDK(&buffer), 0);
    // The fixed step time-outs at a fifth: a slow step ends in 1 or 2 s.
    VespinSettings::Get().set_time_scale_percent_for_testing(20);
  }

  void TearDown() override {
    // The SDK stops first, while the servers and settings it uses are still there. One test has
    // already released it, so this can be a second release in a row.
    ReleaseVespinSDK();
    for (auto& server : hosts_) server->ReleaseHeld();
    zel::SetSimpleUrlRequestProxy("");
    zel::SetSimpleUrlRequestProxyAuth("", "");
    SetIpInfoBaseUrlForTesting("");
    SetClientIpProbeTargetsForTesting({});
    SetDnsCheckHostForTesting("");
    net::SetTrustStoreSource(nullptr);
    // TearDown runs even if SetUp stopped early. Outside the namespace saved_hosts_ is still
    // empty, and writing it would wipe the machine's real hosts file.
    if (netns::Entered()) netns::SetHosts(saved_hosts_);
  }

  std::unique_ptr<HttpServer> Server(const char* address) {
    HttpServer::Options options;
    options.address = address;
    options.port = 443;
    options.tls = ca_.get();
    auto server = std::make_unique<HttpServer>(options);
    // An EXPECT, since a function that returns a value cannot use ASSERT.
    EXPECT_TRUE(server->Start()) << address;
    return server;
  }

  nlohmann::json EnvironmentCheck() {
    OneResult result;
    VespinCallback cb = result.callback();
    uint32_t id = 0;
    EXPECT_EQ(StartVespinEnvironmentCheck(&id, &cb), 0);
    nlohmann::json report = base::ParseJsonText(result.Wait());
    EXPECT_EQ(result.stage(), 6);
    return report;
  }

  // The host objects of a domain check, by host, and the order they came in.
  std::map<std::string, nlohmann::json> DomainCheck(const std::vector<std::string>& hosts,
                                                    std::vector<std::string>* order = nullptr) {
    nlohmann::json params = nlohmann::json::array();
    for (const std::string& host : hosts) params.push_back({{"domain", host}});
    std::string text = base::WriteJsonText(params);
    VespinBuffer buffer{text.data(), static_cast<int32_t>(text.size()), 0};
    OneResult result;
    VespinCallback cb = result.callback();
    uint32_t id = 0;
    EXPECT_EQ(StartVespinDomainCheck(&buffer, &id, &cb), 0);
    nlohmann::json answer = base::ParseJsonText(result.Wait());
    EXPECT_EQ(result.stage(), 7);
    std::map<std::string, nlohmann::json> by_host;
    for (const nlohmann::json& h : answer["result"]) {
      // Hosts are keyed by name, so the size check below holds only if the given names are
      // distinct and each got an answer.
      by_host[h["domain"]] = h;
      if (order) order->push_back(h["domain"]);
    }
    EXPECT_EQ(by_host.size(), hosts.size()) << answer;
    return by_host;
  }

  std::string saved_hosts_;
  std::unique_ptr<DnsStub> slow_dns_, failing_dns_;
  netns::Dnsmasq dns_;
  // Declared before the servers, which keep a plain pointer to it: members are destroyed in
  // reverse order, so the servers go first.
  std::unique_ptr<zc::testing::TestCa> ca_;
  std::vector<std::unique_ptr<HttpServer>> hosts_;
  std::unique_ptr<HttpServer> ip_info_, cip_, echo_, dns_check_;
};

// Each element needs an "ip" key, as the const operator[] does not tolerate a missing one. A null
// list gives an empty vector, so an absent section fails the comparison rather than crashing.
std::vector<std::string> Ips(const nlohmann::json& list) {
  std::vector<std::string> ips;
  for (const nlohmann::json& e : list) ips.push_back(e["ip"]);
  return ips;
}

// The environment check comes first because it leaves the client's region and carrier in
// HostCheckAnalyse, against which the servers' addresses are then judged.
TEST_F(VespinNetCheckNetnsTest, EnvironmentThenDomains) {
  nlohmann::json env = EnvironmentCheck();
  EXPECT_EQ(env["dns"]["dns_server"], nlohmann::json::array({"127.0.0.1:53"})) << env;
  EXPECT_EQ(env["dns"]["export_dns"]["ip"], "198.51.100.53") << env;
  EXPECT_EQ(env["dns"]["export_dns"]["ipinfo"]["isp"], "中国电信") << env;
  EXPECT_EQ(Ips(env["clientip"]["public"]), std::vector<std::string>{"198.51.100.7"}) << env;
  EXPECT_EQ(env["clientip"]["public"][0]["ipinfo"], base::ParseJsonText(kClientInfo));
  // No proxy was configured by the test, yet the shared proxy text is not empty; it fills
  // "proxy_info" and, without a VPN, is also the whole of "proxy".
  EXPECT_EQ(env["proxy_info"], "proxy-system");
  EXPECT_EQ(Ips(env["clientip"]["private"]), std::vector<std::string>{"10.79.1.1"}) << env;
  // A veth carrying the default route is no VPN.
  EXPECT_EQ(env["VPN"], false);
  EXPECT_EQ(env["proxy"], "proxy-system");
  EXPECT_EQ(env["host"], "127.0.0.1 localhost\n");
  EXPECT_TRUE(env["routetable"].is_string());
  EXPECT_EQ(env["ipconfig"], "");
  EXPECT_EQ(devtools::HostCheckAnalyse::GetInstance().client_region(), 1);
  EXPECT_EQ(devtools::HostCheckAnalyse::GetInstance().client_carrier(), 3);

  std::vector<std::string> order;
  // The eight names each end differently: a plain success, two mismatching addresses, an unknown
  // name, a SERVFAIL, a closed port, a server that never answers and a resolver that never
  // answers.
  std::map<std::string, nlohmann::json> r =
      DomainCheck({"good.vc.test", "far.vc.test", "isp.vc.test", "missing.vc.test",
                   "fail.vc.test", "closed.vc.test", "slow.vc.test", "slowname.vc.test"},
                  &order);

  const nlohmann::json& good = r["good.vc.test"];
  EXPECT_EQ(good["dnsdetect"]["dnscode"], 0) << good;
  EXPECT_EQ(Ips(good["dnsdetect"]["dnslookupip"]), std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(good["dnsdetect"]["dnslookupip"][0]["ipinfo"]["city"], "上海");
  // Two endpoints were tried. They stand in the order first reported, and the three attempts on
  // port 443 are grouped under the second.
  ASSERT_EQ(good["connectdetect"].size(), 2u) << good;
  EXPECT_EQ(good["connectdetect"][1]["connectip"], "127.0.0.2:443");
  EXPECT_EQ(good["connectdetect"][1]["connectinfo"].size(), 3u);
  EXPECT_EQ(good["connectdetect"][1]["connectinfo"][0]["code"], 0);
  const nlohmann::json& gd = good["domaindetect"];
  EXPECT_EQ(gd["neterror"], 0);
  EXPECT_EQ(gd["responsecode"], 200);
  EXPECT_EQ(gd["requestip"], "127.0.0.2");
  EXPECT_EQ(gd["cert_issuer"], "Zel Curavel Test CA");
  EXPECT_EQ(gd["ipinfo"]["city"], "上海");
  EXPECT_EQ(gd["error_type"], 0);
  EXPECT_EQ(gd["notice_level"], 0);

  // Hijacked names: the server sits in another region, or with another
  // carrier than the client.
  EXPECT_EQ(r["far.vc.test"]["domaindetect"]["error_type"], 4) << r["far.vc.test"];
  EXPECT_EQ(r["far.vc.test"]["domaindetect"]["notice_level"], 1);
  // Same country but another carrier: verdict 1 sets error type 3 and lifts the level to 1. This
  // holds only while IsOsprelEnv() is false.
  EXPECT_EQ(r["isp.vc.test"]["domaindetect"]["error_type"], 3) << r["isp.vc.test"];
  EXPECT_EQ(r["isp.vc.test"]["domaindetect"]["notice_level"], 1);

  const nlohmann::json& missing = r["missing.vc.test"];
  EXPECT_EQ(missing["dnsdetect"]["dnscode"], -105) << missing;
  EXPECT_EQ(missing["dnsdetect"]["dnslookupip"], nlohmann::json::array());
  // Without an address there is no endpoint to connect to, so the list is empty rather than
  // absent.
  EXPECT_EQ(missing["connectdetect"], nlohmann::json::array());
  EXPECT_EQ(missing["domaindetect"]["neterror"], -105);

  EXPECT_EQ(r["fail.vc.test"]["dnsdetect"]["dnscode"], -137) << r["fail.vc.test"];

  const nlohmann::json& closed = r["closed.vc.test"];
  EXPECT_EQ(closed["domaindetect"]["neterror"], -102) << closed;
  EXPECT_EQ(closed["domaindetect"]["error_type"], 2);
  EXPECT_EQ(closed["domaindetect"]["highlight"], true);
  EXPECT_EQ(closed["connectdetect"][0]["connectinfo"][0]["code"], -102);

  // The same code, -7, shows up at two different steps: here the name resolves and the HTTPS
  // request runs out of time, while for slowname.vc.test the look-up itself does.
  EXPECT_EQ(r["slow.vc.test"]["domaindetect"]["neterror"], -7) << r["slow.vc.test"];
  EXPECT_EQ(r["slow.vc.test"]["dnsdetect"]["dnscode"], 0);
  EXPECT_EQ(r["slowname.vc.test"]["dnsdetect"]["dnscode"], -7) << r["slowname.vc.test"];

  // Listed as they finish: the two slow ones last.
  ASSERT_EQ(order.size(), 8u);
  // Compared as a set, because nothing fixes which of the two slow hosts finishes first.
  std::set<std::string> last_two = {order[6], order[7]};
  EXPECT_EQ(last_two, (std::set<std::string>{"slow.vc.test", "slowname.vc.test"}));
}

TEST_F(VespinNetCheckNetnsTest, OnlyATunnelCarryingTheDefaultRouteIsAVpn) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> setup;  // ip commands
    const char* uplink;                            // carries the default route
    const char* gateway;                           // empty: a device route
    bool vpn;
  };
  const Case cases[] = {
      {"veth", {}, "vcp0", "10.79.1.2", false},
      {"bridge",
       {{"link", "add", "vcb0", "type", "bridge"},
        {"addr", "add", "10.79.3.1/24", "dev", "vcb0"},
        {"link", "set", "vcb0", "up"}},
       "vcb0",
       "10.79.3.2",
       false},
      {"tun",
       {{"tuntap", "add", "mode", "tun", "name", "vct0"},
        {"addr", "add", "10.79.2.1/24", "dev", "vct0"},
        {"link", "set", "vct0", "up"}},
       "vct0",
       "",
       true},
  };
  for (const Case& c : cases) {
    for (const auto& args : c.setup) ASSERT_TRUE(netns::Ip(args)) << c.what;
    std::vector<std::string> route = {"route", "replace", "default"};
    if (*c.gateway) route.insert(route.end(), {"via", c.gateway});
    route.insert(route.end(), {"dev", c.uplink});
    ASSERT_TRUE(netns::Ip(route)) << c.what;
    nlohmann::json env = EnvironmentCheck();
    EXPECT_EQ(env["VPN"], c.vpn) << c.what << env;
    // The VPN notice is joined to the shared proxy text with " | ", as BuildEnvironmentReport
    // does.
    EXPECT_EQ(env["proxy"], c.vpn ? "proxy-system | 当前设备存在VPN环境" : "proxy-system") << c.what;
    // The route goes back to the veth before the device is deleted, so the namespace keeps a
    // default route for the next case and the next test.
    ASSERT_TRUE(netns::Ip({"route", "replace", "default", "via", "10.79.1.2", "dev", "vcp0"}));
    // The veth case made no device of its own, and the suite's pair must survive, so it is
    // skipped.
    if (!c.setup.empty()) netns::Ip({"link", "del", c.uplink});
  }
}

TEST_F(VespinNetCheckNetnsTest, HostsGivenByAddressAreJudgedFromTheirConnects) {
  // 127.0.0.2 answers on 443 only, nothing listens on 127.0.0.6, and
  // 127.0.0.30 drops every SYN.
  ASSERT_TRUE(netns::Nft(
      "table ip silent {\n chain out {\n  type filter hook output priority 0;\n"
      "  ip daddr 127.0.0.30 tcp flags syn drop\n }\n}\n"));
  struct Case {
    const char* host;
    int neterror;
    int error_type;
    bool highlight;
  };
  const Case cases[] = {
      {"127.0.0.2", 0, 0, false},
      {"127.0.0.6", -102, 2, true},
      {"127.0.0.30", -118, 2, true},
  };
  std::vector<std::string> hosts;
  for (const Case& c : cases) hosts.push_back(c.host);
  std::map<std::string, nlohmann::json> r = DomainCheck(hosts);
  for (const Case& c : cases) {
    const nlohmann::json& d = r[c.host]["domaindetect"];
    EXPECT_EQ(d["header"], "no headers") << c.host << r[c.host];
    EXPECT_EQ(d["neterror"], c.neterror) << c.host << r[c.host];
    EXPECT_EQ(d["error_type"], c.error_type) << c.host;
    // The level is compared with the error type on purpose: in these rows both are 0 or both are
    // 2. A new row where they differ needs its own field.
    EXPECT_EQ(d["notice_level"], c.error_type) << c.host;
    EXPECT_EQ(d["highlight"], c.highlight) << c.host;
    EXPECT_EQ(r[c.host]["dnsdetect"]["dnscode"], 0) << c.host;
  }
  // The rules belong to the namespace and not to the test, so they would stay in force for later
  // ones.
  netns::Nft("delete table ip silent");
}

TEST_F(VespinNetCheckNetnsTest, RequestThroughTheProxyAddsItsAddress) {
  // The name resolves to 127.0.0.5; the request goes to the proxy on
  // 127.0.0.1, which reaches the server there.
  ASSERT_TRUE(netns::SetHosts("127.0.0.5 localhost\n"));
  HttpServer::Options options;
  options.address = "127.0.0.1";
  options.port = 443;
  options.tls = ca_.get();
  HttpServer server(options);
  ASSERT_TRUE(server.Start());
  server.SetDefaultResponse(ScriptedResponse::Ok("via proxy"));
  zc::testing::TestProxy proxy;
  ASSERT_TRUE(proxy.Start());
  // The proxy and its login become process-wide settings, which TearDown clears.
  std::string config = R"({"proxy_config":")" + proxy.Url() +
                       R"(","username":"user","password":"secret"})";
  VespinBuffer buffer{config.data(), static_cast<int32_t>(config.size()), 0};
  ASSERT_EQ(SetVespinProxyConfig(&buffer), 0);

  std::map<std::string, nlohmann::json> r = DomainCheck({"localhost"});
  const nlohmann::json& h = r["localhost"];
  EXPECT_EQ(h["domaindetect"]["neterror"], 0) << h;
  EXPECT_EQ(h["domaindetect"]["requestip"], "127.0.0.1");
  EXPECT_EQ(Ips(h["dnsdetect"]["dnslookupip"]),
            (std::vector<std::string>{"127.0.0.1", "127.0.0.5"}));
  // The IP-information service is out of this proxy's reach, so neither
  // address has information and there is no verdict.
  EXPECT_FALSE(h["domaindetect"].contains("ipinfo")) << h;
  EXPECT_EQ(h["domaindetect"]["error_type"], 0);
  ASSERT_FALSE(proxy.requests().empty());
  // An HTTPS request goes through a proxy as a tunnel, which is opened with CONNECT.
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
}

TEST_F(VespinNetCheckNetnsTest, ReleaseDuringADomainCheck) {
  std::string text = R"([{"domain":"slow.vc.test"}])";
  VespinBuffer buffer{text.data(), static_cast<int32_t>(text.size()), 0};
  // Atomic because the SDK may run the callback on a thread of its own. The lambda captures
  // nothing, so that it converts to a plain function pointer, and reaches the counter through
  // user_data.
  std::atomic<int> delivered{0};
  VespinCallback cb{[](const VespinTaskResult* r) {
                      static_cast<std::atomic<int>*>(r->user_data)->fetch_add(1);
                    },
                    &delivered};
  uint32_t id = 0;
  ASSERT_EQ(StartVespinDomainCheck(&buffer, &id, &cb), 0);
  // Wait until the check holds its HTTPS request.
  ASSERT_TRUE(hosts_.back()->WaitForRequests(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReleaseVespinSDK(), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  // Bounded by the HTTPS step's time-out (2 s here), not by the whole check.
  EXPECT_LT(took, std::chrono::seconds(6));
  // A release ends the running check without delivering its result, so the counter is still zero
  // once the call has returned.
  EXPECT_EQ(delivered.load(), 0);
}

}  // namespace
}  // namespace vespin_interface
