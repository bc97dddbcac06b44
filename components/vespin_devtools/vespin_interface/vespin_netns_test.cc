// The net-detect probes against listeners, a resolver and TLS servers in a
// network namespace of the test's own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/json_text.h"
#include "base/md5.h"
#include "base/waitable_event.h"
#include "base/thread_pool.h"
#include "base/thread.h"
#include "components/cronet/simple_url_request_manager.h"
#include "components/vespin_devtools/devtools/handler/net_checker/dev_host_lookup_task.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"
#include "components/vespin_devtools/test/sdk_test_support.h"
#include "net/trust_store.h"
#include "testing/http_server.h"
#include "testing/netns.h"
#include "testing/test_ca.h"

namespace vespin_interface {
namespace {

using vespin_test::OneResult;
using vespin_test::CaTrust;

using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;
namespace netns = zc::testing::netns;

// Gives each test a freshly started SDK inside the private namespace, with NetDetect as a blocking
// way to run one probe.
class VespinNetnsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Test suites derived from this fixture call this function again in the same process. The flag
    // keeps them from adding the same interfaces a second time.
    static bool links_made = false;
    if (!netns::Entered() || links_made) return;
    links_made = true;
    ASSERT_TRUE(netns::AddVethPair("vsa0", "10.78.1.1/24", "vsa1", "10.78.1.2/24"));
    ASSERT_TRUE(netns::AddVethPair("vsb0", "10.78.2.1/24", "vsb1", "10.78.2.2/24"));
    ASSERT_TRUE(netns::AddVethPair("vsc0", "10.78.3.1/24", "vsc1", "10.78.3.2/24"));
    ASSERT_TRUE(netns::SetHosts(
        "127.0.0.1 localhost\n10.78.1.2 svc.vespin.test\n10.78.3.2 silent.vespin.test\n"));
  }
  void SetUp() override {
    ZC_REQUIRE_NETNS();
    std::string config = R"({"info_key":"k3y-for-tests"})";
    VespinBuffer buffer{config.data(), static_cast<int32_t>(config.size()), 0};
    ASSERT_EQ(InitializeVespinSDK(&buffer), 0);
  }
  void TearDown() override { ReleaseVespinSDK(); }

  // Starts one probe, waits for its result and returns the parsed JSON. The collector lives on
  // this stack frame, which is sound only because Wait holds the frame until the result has been
  // delivered. Every kind of net detect reports the same stage code.
  nlohmann::json NetDetect(const std::string& params) {
    OneResult result;
    VespinCallback cb{&OneResult::OnResult, &result};
    VespinBuffer buffer{const_cast<char*>(params.data()), static_cast<int32_t>(params.size()), 0};
    uint32_t id = 0;
    EXPECT_EQ(StartVespinNetDetect(&buffer, &id, &cb), 0);
    std::string json = result.Wait();
    EXPECT_EQ(result.stage(), 12);
    return base::ParseJsonText(json);
  }
};

std::string ConnectText(const nlohmann::json& records) {
  std::string text;
  for (const auto& r : records) {
    text += r["connectip"].get<std::string>() + "=" + std::to_string(r["code"].get<int>()) + " ";
  }
  return text;
}

TEST_F(VespinNetnsTest, ConnectTest) {
  HttpServer::Options o80, o443;
  // The probe tries ports 80 and 443 of each address, so one server is needed on each for both
  // attempts to succeed.
  o80.address = o443.address = "10.78.1.2";
  o80.port = 80;
  o443.port = 443;
  HttpServer s80(o80), s443(o443);
  ASSERT_TRUE(s80.Start());
  ASSERT_TRUE(s443.Start());
  // Dropping the outgoing packets leaves a connect without any answer. An address without a
  // listener would refuse at once, which is the separate case of 10.78.2.2.
  ASSERT_TRUE(netns::Nft("table inet vs_drop {\n"
                         "  chain out { type filter hook output priority 0; ip daddr 10.78.3.2 drop; }\n"
                         "}\n"));
  // The code tells how the attempt ended: 0 for a connection, -102 for a port nobody listens on,
  // -118 when no answer came. Text that is not a full dotted address, by a missing part or by a
  // 300, gives -108 for both ports with an empty "connectip". An empty list gives an empty array.
  struct Case {
    const char* params;
    const char* expected;
  } cases[] = {
      {R"({"net_detect_task_type":2,"ips":["10.78.1.2"]})", "10.78.1.2:80=0 10.78.1.2:443=0 "},
      // The same address twice: each attempt reports into its own entry.
      {R"({"net_detect_task_type":2,"ips":["10.78.1.2","10.78.1.2"]})",
       "10.78.1.2:80=0 10.78.1.2:443=0 10.78.1.2:80=0 10.78.1.2:443=0 "},
      {R"({"net_detect_task_type":2,"ips":["10.78.2.2"]})",
       "10.78.2.2:80=-102 10.78.2.2:443=-102 "},
      {R"({"net_detect_task_type":2,"ips":["10.78.3.2"]})",
       "10.78.3.2:80=-118 10.78.3.2:443=-118 "},
      {R"({"net_detect_task_type":2,"ips":["10.78.1"]})", "=-108 =-108 "},
      {R"({"net_detect_task_type":2,"ips":["10.78.1.300"]})", "=-108 =-108 "},
      {R"({"net_detect_task_type":2,"ips":[]})", ""},
  };
  for (const Case& c : cases) {
    nlohmann::json records = NetDetect(c.params);
    ASSERT_TRUE(records.is_array()) << c.params;
    EXPECT_EQ(ConnectText(records), c.expected) << c.params;
    for (const auto& r : records) EXPECT_TRUE(r["connecttime"].is_string());
  }
  // One batch: the answered attempts report at once, the dropped ones at the
  // connect time-out, and none of them twice.
  nlohmann::json mixed = NetDetect(R"({"net_detect_task_type":2,"ips":["10.78.3.2","10.78.1.2"]})");
  ASSERT_TRUE(mixed.is_array());
  // The records follow the order of the request, not of completion: the silent address comes first
  // although its attempts end last.
  EXPECT_EQ(ConnectText(mixed), "10.78.3.2:80=-118 10.78.3.2:443=-118 10.78.1.2:80=0 10.78.1.2:443=0 ");
  for (const auto& r : mixed) {
    // The time is delivered as text in milliseconds. The limit of 1500 separates attempts that
    // were answered from those that ran into the connect time-out.
    int ms = std::stoi(r["connecttime"].get<std::string>());
    if (r["code"] == 0) {
      EXPECT_LT(ms, 1500) << r;
    } else {
      EXPECT_GE(ms, 1500) << r;
      EXPECT_LT(ms, 3000) << r;
    }
  }
  // The namespace is shared by the tests of this process, so a rule left behind would also drop
  // their traffic.
  EXPECT_TRUE(netns::Nft("delete table inet vs_drop\n"));
}

TEST_F(VespinNetnsTest, DnsLookup) {
  netns::Dnsmasq dns;
  // The server knows a single name, so the second lookup below gets a real negative answer and
  // does not have to wait for a time-out.
  ASSERT_TRUE(dns.Start("10.78.2.1", {{"probe.vespin.test", "10.78.1.2"}}));
  ASSERT_TRUE(netns::SetResolvConf("nameserver 10.78.2.1\noptions timeout:1 attempts:1\n"));
  nlohmann::json found = NetDetect(R"({"net_detect_task_type":1,"domain":"probe.vespin.test"})");
  EXPECT_EQ(found["dnscode"], 0);
  ASSERT_FALSE(found["dnslookupip"].empty());
  // The address comes with a port part, which is 0 because a lookup involves no port.
  EXPECT_EQ(found["dnslookupip"][0], nlohmann::json({{"ip", "10.78.1.2:0"}}));
  EXPECT_TRUE(found["dnsdurtime"].is_string());

  nlohmann::json missing =
      NetDetect(R"({"net_detect_task_type":1,"domain":"missing.vespin.test"})");
  EXPECT_EQ(missing["dnscode"], -105);
  // A failed lookup still carries the list, empty, so a reader need not test for the member.
  EXPECT_EQ(missing["dnslookupip"], nlohmann::json::array());
}

// A name whose server never answers takes its whole time-out; a lookup
// started beside it, even just after another one answered, does not wait.
TEST(VespinNetnsLookupTest, SlowNameHoldsBackNoOtherLookup) {
  ZC_REQUIRE_NETNS();
  // A name server that takes every query and answers none.
  int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(0x7f000002);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
  ASSERT_TRUE(netns::SetResolvConf("nameserver 127.0.0.2\noptions timeout:1 attempts:1\n"));
  // This test uses no SDK fixture, so it has to provide the thread pool itself.
  base::ThreadPoolInstance::CreateAndStartWithDefaultParams("VespinLookupTestPool");
  // A real loop, so each answer is taken as soon as it arrives.
  base::Thread probes("lookup probes");
  ASSERT_TRUE(probes.Start());
  // One lookup with its completion time and an optional follow-up step. The time is written before
  // the event is signalled, so the test thread may read it once its wait has succeeded.
  struct Lookup {
    std::unique_ptr<devtools::DevHostLookupTask> task;
    base::WaitableEvent done;
    std::chrono::steady_clock::time_point at;
    std::function<void()> then;
    void Start(const std::string& host) {
      task = std::make_unique<devtools::DevHostLookupTask>();
      task->SetParams(host);
      task->Execute(base::OnceCallback<void(int32_t)>([this](int32_t) {
        at = std::chrono::steady_clock::now();
        // The follow-up runs inside the completion callback and before the signal, so the next
        // lookups start at the very moment this one has answered.
        if (then) then();
        done.Signal();
      }));
    }
  } first, slow, fast;
  // Started as the first answer arrives, while its worker may still be awake.
  std::chrono::steady_clock::time_point start;
  // The slow lookup is started before the fast one. If lookups were handled one after another, the
  // fast one would have to sit out the slow one's time-out.
  first.then = [&] {
    start = std::chrono::steady_clock::now();
    slow.Start("slow.vespin.test");
    fast.Start("10.78.1.3");
  };
  probes.task_runner()->PostTask(FROM_HERE, base::OnceClosure([&] { first.Start("10.78.1.2"); }));
  ASSERT_TRUE(fast.done.TimedWait(base::Seconds(5)));
  // The fast lookup has finished while the earlier one is still waiting, which is the independence
  // this test is about.
  EXPECT_FALSE(slow.done.IsSignaled());
  EXPECT_LT(fast.at - start, std::chrono::milliseconds(500));
  ASSERT_TRUE(slow.done.TimedWait(base::Seconds(5)));
  EXPECT_NE(slow.task->GetResult()->net_error, 0);
  // The resolver gives up after one attempt of one second. The limit of 900 ms leaves a little
  // room for timers and still proves that the wait took place.
  EXPECT_GE(slow.at - start, std::chrono::milliseconds(900));
  // The probes go on their own thread.
  probes.task_runner()->PostTask(FROM_HERE, base::OnceClosure([&] {
    first.task.reset();
    slow.task.reset();
    fast.task.reset();
  }));
  // The thread is stopped before the pool is removed, so no lookup can still be using the pool.
  probes.Stop();
  base::ThreadPoolInstance::Set(nullptr);
  close(silent);
}

// Adds an HTTPS server on port 443 of svc.vespin.test, whose certificate comes from a test CA that
// the network layer is told to trust.
class VespinNetnsTlsTest : public VespinNetnsTest {
 protected:
  void SetUp() override {
    VespinNetnsTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the server
    // would be set up outside the namespace.
    if (IsSkipped()) return;
    zc::testing::TestCa::Options ca_options;
    // The certificate must carry the name the probes ask for, which the hosts file maps to the
    // server's address.
    ca_options.leaf_names = {"svc.vespin.test"};
    ca_ = zc::testing::TestCa::Create(ca_options);
    ASSERT_TRUE(ca_);
    net::SetTrustStoreSource(std::make_shared<CaTrust>(ca_->ca_cert_pem()));
    HttpServer::Options options;
    options.address = "10.78.1.2";
    options.port = 443;
    options.tls = ca_.get();
    server_ = std::make_unique<HttpServer>(options);
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    // The server and the overrides go first and the base class releases the SDK last, the reverse
    // of the order in SetUp.
    server_.reset();
    net::SetTrustStoreSource(nullptr);
    SetIpInfoBaseUrlForTesting("");
    VespinNetnsTest::TearDown();
  }
  std::unique_ptr<zc::testing::TestCa> ca_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(VespinNetnsTlsTest, HttpsCheck) {
  ScriptedResponse ok = ScriptedResponse::Ok("hello");
  ok.headers = {{"X-One", "1"}, {"X-Two", "2"}};
  ok.add_content_length = true;
  server_->SetResponse("/", ok);
  nlohmann::json r = NetDetect(R"({"net_detect_task_type":3,"domain":"svc.vespin.test"})");
  EXPECT_EQ(r["neterror"], 0);
  EXPECT_EQ(r["responsecode"], 200);
  EXPECT_EQ(r["requestip"], "10.78.1.2");
  // Without a redirect "requesturl" is the domain as it was given, with no scheme added.
  EXPECT_EQ(r["requesturl"], "svc.vespin.test");
  EXPECT_EQ(r["domain"], "svc.vespin.test");
  EXPECT_EQ(r["cert_issuer"], "Zel Curavel Test CA");
  EXPECT_EQ(r["cert_subject"], "svc.vespin.test");
  EXPECT_EQ(r["cert"], "issuer: Zel Curavel Test CA, subject svc.vespin.test");
  EXPECT_NE(r["certvalidstart"], "0");
  EXPECT_NE(r["certvalidEnd"], "0");
  std::string header = r["header"];
  // The headers are joined into one text as "name : value" with commas between them, and the text
  // ends in a full stop.
  EXPECT_NE(header.find("X-One : 1, X-Two : 2"), std::string::npos) << header;
  EXPECT_EQ(header.back(), '.');

  ScriptedResponse moved = ScriptedResponse::Status(302);
  moved.headers = {{"Location", "https://svc.vespin.test/next"}};
  server_->SetResponse("/", moved);
  nlohmann::json redirected =
      NetDetect(R"({"net_detect_task_type":3,"domain":"svc.vespin.test"})");
  // The redirect is reported, not followed: the status stays 302 and "requesturl" now holds the
  // target from the Location header.
  EXPECT_EQ(redirected["requesturl"], "https://svc.vespin.test/next");
  EXPECT_EQ(redirected["responsecode"], 302);
}

TEST_F(VespinNetnsTlsTest, HttpsCheckWithAnUntrustedCertificate) {
  // Takes away the trust in the test CA that SetUp had installed. The handshake then fails, so the
  // error is negative and no HTTP status is ever received, which leaves "responsecode" at 0.
  net::SetTrustStoreSource(nullptr);
  nlohmann::json r = NetDetect(R"({"net_detect_task_type":3,"domain":"svc.vespin.test"})");
  EXPECT_LT(r["neterror"].get<int>(), 0);
  EXPECT_EQ(r["responsecode"], 0);
}

TEST_F(VespinNetnsTlsTest, IpInformationIsSignedAndEscaped) {
  SetIpInfoBaseUrlForTesting("https://svc.vespin.test");
  // The handler fills these two locals by reference. They are read only after NetDetect has
  // returned, when the request has been answered.
  std::string seen_target;
  bool signature_ok = false;
  server_->SetHandler([&](const zc::testing::RecordedRequest& request)
                          -> std::optional<ScriptedResponse> {
    seen_target = request.target;
    std::string ts = request.Header("timestamp").value_or("");
    std::string nonce = request.Header("nonce").value_or("");
    std::string sign = request.Header("sign").value_or("");
    // The signature is the MD5 of the timestamp, the nonce and the configured key, joined by
    // single spaces. Recomputing it from the received headers shows that all three travelled
    // unchanged.
    signature_ok = !ts.empty() && !nonce.empty() &&
                   sign == base::MD5String(ts + " " + nonce + " k3y-for-tests");
    // A wrong signature is refused, so the mistake would also show in the result text compared at
    // the end.
    if (!signature_ok) return ScriptedResponse::Status(403);
    return ScriptedResponse::Ok(
        R"({"code":0,"data":{"ip_info":{"10.0.0.1":{"code":0,"city":"Lanth"},)"
        R"("10.0.0.2":{"code":4}}}})",
        "application/json");
  });
  nlohmann::json r =
      NetDetect(R"({"net_detect_task_type":4,"ips":["10.0.0.1","10.0.0.2","10.0.0.1"]})");
  EXPECT_TRUE(signature_ok);
  EXPECT_EQ(seen_target.rfind("/api/net_diagnosis/ip?ipList=", 0), 0u) << seen_target;
  // The request keeps the repeated address, and the quotes around each entry are sent as %22. A
  // raw quote must not appear anywhere in the target.
  EXPECT_NE(seen_target.find("%2210.0.0.1%22,%2210.0.0.2%22,%2210.0.0.1%22"), std::string::npos)
      << seen_target;
  EXPECT_EQ(seen_target.find('"'), std::string::npos);
  // Three addresses were asked for, yet the result lists two: the repeated one appears once. The
  // address that the service answered with code 4 keeps its "ip" but gets no "ip_info".
  EXPECT_EQ(base::WriteJsonText(r),
            R"({"code":0,"ip_info_result":[{"ip":"10.0.0.1","ip_info":{"city":"Lanth","code":0}},)"
            R"({"ip":"10.0.0.2"}]})");
}

// 10.78.3.2 (silent.vespin.test) drops every SYN to its port 443.
class VespinNetnsSilentTest : public VespinNetnsTlsTest {
 protected:
  void SetUp() override {
    VespinNetnsTlsTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(netns::Nft(
        "table ip vsilent {\n chain out {\n  type filter hook output priority 0;\n"
        "  ip daddr 10.78.3.2 tcp dport 443 drop\n }\n}\n"));
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, so the rule is deleted only when the private
    // namespace was really entered.
    if (netns::Entered()) netns::Nft("delete table ip vsilent");
    SetClientIpProbeTargetsForTesting({});
    SetDnsCheckHostForTesting("");
    VespinNetnsTlsTest::TearDown();
  }
};

TEST_F(VespinNetnsSilentTest, ProbesOfASilentServerEndAtTheirStepBound) {
  // The fixed bounds at a fifth: the HTTPS check's 10 s and the IP
  // information's 5 s become 2 s and 1 s.
  VespinSettings::Get().set_time_scale_percent_for_testing(20);
  SetIpInfoBaseUrlForTesting("https://silent.vespin.test");
  // The two probes report their error under different names, so each case brings its own key along
  // with its bound.
  const struct {
    const char* params;
    const char* code_key;
    std::chrono::milliseconds bound;
  } cases[] = {
      {R"({"net_detect_task_type":3,"domain":"silent.vespin.test"})", "neterror",
       std::chrono::milliseconds(2000)},
      {R"({"net_detect_task_type":4,"ips":["10.0.0.1"]})", "code", std::chrono::milliseconds(1000)},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    nlohmann::json r = NetDetect(c.params);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r[c.code_key], -7) << c.params << r;
    // The lower limit shows that the probe really waited and did not fail early; the upper one
    // shows that the bound ended it. For the HTTPS check this means 1900 ms up to 3500 ms, for the
    // IP information 900 ms up to 2500 ms.
    EXPECT_GE(took, c.bound - std::chrono::milliseconds(100)) << c.params;
    EXPECT_LT(took, c.bound + std::chrono::milliseconds(1500)) << c.params;
  }
}

TEST_F(VespinNetnsSilentTest, ReleaseDuringChecksOfASilentServerReturnsAtOnce) {
  SetIpInfoBaseUrlForTesting("https://silent.vespin.test");
  // These two overrides point the client address probe and the DNS check at the silent server, so
  // the environment tasks hang there as well.
  SetClientIpProbeTargetsForTesting({"silent.vespin.test"});
  SetDnsCheckHostForTesting("silent.vespin.test");
  // Final results only: the speed test tells its address at once.
  std::atomic<int> delivered{0};
  // A lambda without captures converts to the plain function pointer the callback needs, so the
  // counter has to travel in user_data.
  VespinCallback cb{[](const VespinTaskResult* r) {
                      const bool progress = r->stage_code == 9 &&
                                            std::string(r->json).find("\"finished\"") == std::string::npos;
                      if (!progress) static_cast<std::atomic<int>*>(r->user_data)->fetch_add(1);
                    },
                    &delivered};
  // Every kind of task that waits on the network, each held by the silent
  // server.
  const struct {
    // The start functions share one signature, so tasks of different kinds can be started from a
    // single table.
    int32_t (*start)(const VespinBuffer*, uint32_t*, const VespinCallback*);
    const char* params;
  } starts[] = {
      {&StartVespinNetDetect, R"({"net_detect_task_type":3,"domain":"silent.vespin.test"})"},
      {&StartVespinNetDetect, R"({"net_detect_task_type":4,"ips":["10.0.0.1"]})"},
      {&StartVespinDomainCheck, R"([{"domain":"silent.vespin.test"}])"},
      {&StartVespinEnvDetect, R"({"net_env_detect_task_type":5})"},
      {&StartVespinEnvDetect, R"({"net_env_detect_task_type":6})"},
      {&StartVespinSpeedTest,
       R"({"download_test":{"speed_test_url":"https://silent.vespin.test/file"}})"},
  };
  for (const auto& s : starts) {
    std::string text = s.params;
    VespinBuffer buffer{text.data(), static_cast<int32_t>(text.size()), 0};
    uint32_t id = 0;
    ASSERT_EQ(s.start(&buffer, &id, &cb), 0) << s.params;
  }
  uint32_t env_id = 0;
  // The environment check takes no parameter text, so it does not fit the table and is started
  // separately.
  ASSERT_EQ(StartVespinEnvironmentCheck(&env_id, &cb), 0);
  // Long enough for every request to be on its way.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The clock starts after the pause, so only the release itself is measured.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReleaseVespinSDK(), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(2));
  // Tasks ended by the release must not deliver a final result. The counter is a local variable,
  // so a callback after the release would also write to memory that is about to go away.
  EXPECT_EQ(delivered.load(), 0);
}

}  // namespace
}  // namespace vespin_interface
