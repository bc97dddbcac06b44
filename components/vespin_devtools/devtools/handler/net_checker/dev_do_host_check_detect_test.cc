/*
 * Drives DevDoHostCheckDetect through host and environment checks with scripted probes, then
 * compares the kinds that ran, the parameters they were given and the reports that came out. A
 * script fills the task's result and returns a code to finish the probe, or returns std::nullopt
 * to leave it pending until Answer, a time-out or a cancel. The fixture registers the scripts of a
 * successful host check, and a test replaces one by calling On again before it starts the check.
 * Time-outs pass only when a test moves the clock of env_ forward.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_do_host_check_detect.h"

#include <gtest/gtest.h>

#include "components/vespin_devtools/devtools/handler/net_checker/host_check_analyse.h"
#include "components/vespin_devtools/test/scripted_probes.h"
#include "testing/log_capture.h"
#include "testing/task_environment.h"

namespace devtools {
namespace {

using vespin_test::ScriptedProbes;
using Call = ScriptedProbes::Call;

// Writes down every report as a short text.
class RecordingObserver : public DevHostCheckObserver {
 public:
  void OnDetectEnvDone(const NetEnvRecord& environment) override {
    events.push_back("env");
    env = environment;
  }
  void OnDnsDetectDone(const std::string&, const DnsDetectRecord& record) override {
    events.push_back("dns");
    dns = record;
  }
  void OnConnectDetectDone(const std::vector<ConnectAttemptRecord>& list) override {
    events.push_back("connect");
    // Appended, not assigned, because each connect pass reports its own list: one address over
    // three passes leaves three attempts. The other records keep only the latest report.
    attempts.insert(attempts.end(), list.begin(), list.end());
  }
  void OnHttpDetectDone(const std::string&, const HttpDetectRecord& record) override {
    events.push_back("http");
    http = record;
  }
  void OnAllTaskDone(const std::string& host) override {
    events.push_back("all " + host);
    // Runs after the event is stored, because the hook may destroy the pipeline that is making
    // this call. The observer itself must outlive the hook.
    if (on_all_done) on_all_done();
  }

  std::vector<std::string> events;
  NetEnvRecord env;
  DnsDetectRecord dns;
  std::vector<ConnectAttemptRecord> attempts;
  HttpDetectRecord http;
  std::function<void()> on_all_done;
};

net::IPEndPoint Ep(const char* ip) { return net::IPEndPoint(*net::IPAddress::FromString(ip), 0); }

class DevDoHostCheckDetectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The analyser is one shared instance, and an environment check teaches it the client's region
    // and carrier. Without the reset, values learned in one test would still be there in the next.
    HostCheckAnalyse::GetInstance().ResetClientForTesting();
    // A lookup of one address, its information, connects that succeed and
    // an HTTPS request to that address.
    probes_.On(kDetectHostLookup, [](const Call& c) -> std::optional<int32_t> {
      auto* r = static_cast<DevHostLookupTask*>(c.task)->GetResult();
      r->endpoints = {Ep("10.0.0.1")};
      r->elapsed_ms = 12;
      // The code only ends the probe and is not what observers see: this lookup returns 1, yet the
      // DNS record's code is 0.
      return 1;
    });
    probes_.On(kDetectIpInfo, [this](const Call& c) -> std::optional<int32_t> {
      auto* r = static_cast<DevGetIpInfoTask*>(c.task)->GetResult();
      ip_info_params_.push_back(static_cast<DevGetIpInfoTask*>(c.task)->ip_list_text());
      for (auto& [ip, text] : r->infos) text = R"({"code":0,"country":"X)" + ip + R"("})";
      return 0;
    });
    probes_.On(kDetectConnect, [this](const Call& c) -> std::optional<int32_t> {
      auto* task = static_cast<DevNetThreadConnectTask*>(c.task);
      connect_params_.push_back(task->addresses());
      for (const net::IPEndPoint& a : task->addresses()) {
        // The last value is the connect time, here 3. With an empty address list the loop adds no
        // entry, so a failed lookup leads to no attempts.
        task->GetResult()->entries.push_back({0, net::IPEndPoint(a.address(), 80), 0, 3});
      }
      return 1;
    });
    probes_.On(kDetectHostHttp, [this](const Call& c) -> std::optional<int32_t> {
      auto* r = static_cast<DevDoHostHttpTask*>(c.task)->GetResult();
      r->remote_ip = http_remote_ip_;
      r->status_code = 200;
      r->total_ms = 40;
      return 0;
    });
    detect_.AddObserver(&observer_);
  }

  // Declared first, so it exists before detect_ is built and is destroyed after it. The scripts
  // capture the fixture and write to the vectors below, which also outlive detect_.
  base::test::TaskEnvironment env_;
  ScriptedProbes probes_;
  std::string http_remote_ip_ = "10.0.0.1";
  std::vector<std::string> ip_info_params_;
  std::vector<std::vector<net::IPEndPoint>> connect_params_;
  DevDoHostCheckDetect detect_;
  RecordingObserver observer_;
};

TEST_F(DevDoHostCheckDetectTest, TimeOutsAreTheFixedDefaults) {
  // LateAnswerAfterTheTimeOutChangesNothing steps the clock by exactly these two values, so a
  // changed default must be changed there too.
  EXPECT_EQ(detect_.general_timeout_ms(), 5000);
  EXPECT_EQ(detect_.http_timeout_ms(), 10000);
}

TEST_F(DevDoHostCheckDetectTest, HostByName) {
  detect_.StartHostDetect("svc.test");
  env_.RunUntilIdle();
  EXPECT_EQ(probes_.kinds(), (std::vector<int32_t>{2, 6, 3, 3, 3, 4}));
  EXPECT_EQ(observer_.events, (std::vector<std::string>{"dns", "connect", "connect", "connect",
                                                        "http", "all svc.test"}));
  EXPECT_EQ(ip_info_params_, (std::vector<std::string>{R"(["10.0.0.1"])"}));
  ASSERT_EQ(connect_params_.size(), 3u);
  EXPECT_EQ(connect_params_[0], (std::vector<net::IPEndPoint>{Ep("10.0.0.1")}));
  EXPECT_EQ(observer_.dns.code, 0);
  EXPECT_EQ(observer_.dns.duration, 12);
  EXPECT_EQ(observer_.dns.ip_infos.count("10.0.0.1"), 1u);
  EXPECT_EQ(observer_.http.request_ip, "10.0.0.1");
  // The script sets no redirect URL, so the record falls back to the bare host, without a scheme.
  EXPECT_EQ(observer_.http.request_url, "svc.test");
  EXPECT_EQ(observer_.http.response_code, 200);
  ASSERT_EQ(observer_.attempts.size(), 3u);
  EXPECT_EQ(observer_.attempts[0].endpoint, "10.0.0.1:80");
  EXPECT_EQ(detect_.state(), kHostCheckDone);
}

TEST_F(DevDoHostCheckDetectTest, RequestOnAnotherAddressGetsItsInformationToo) {
  http_remote_ip_ = "10.0.0.9";
  zc::testing::ScopedLogCapture log;
  detect_.StartHostDetect("svc.test");
  env_.RunUntilIdle();
  EXPECT_EQ(probes_.kinds(), (std::vector<int32_t>{2, 6, 3, 3, 3, 4, 6}));
  EXPECT_EQ(ip_info_params_, (std::vector<std::string>{R"(["10.0.0.1"])", R"(["10.0.0.9"])"}));
  EXPECT_EQ(observer_.events.back(), "all svc.test");
  EXPECT_EQ(observer_.events[observer_.events.size() - 2], "dns");
  EXPECT_TRUE(log.Contains("has one more ip to detect 10.0.0.9"));
}

TEST_F(DevDoHostCheckDetectTest, FailedRequestAsksNoMoreInformation) {
  http_remote_ip_ = "";
  detect_.StartHostDetect("svc.test");
  env_.RunUntilIdle();
  // No second 6 follows the request, unlike in the test before. Only the remote address differs,
  // as the script still reports status 200.
  EXPECT_EQ(probes_.kinds(), (std::vector<int32_t>{2, 6, 3, 3, 3, 4}));
}

TEST_F(DevDoHostCheckDetectTest, HostGivenAsAnAddress) {
  struct Case {
    const char* host;
    const char* ip_list;
    const char* endpoint;
  } cases[] = {
      {"10.0.0.7", R"(["10.0.0.7"])", "10.0.0.7:80"},
      // Connected on its own address, not on an empty one.
      {"2001:db8::7", R"(["2001:db8::7"])", "[2001:db8::7]:80"},
  };
  for (const Case& c : cases) {
    ScriptedProbes probes;
    std::vector<std::string> ip_lists;
    probes.On(kDetectIpInfo, [&](const Call& call) -> std::optional<int32_t> {
      ip_lists.push_back(static_cast<DevGetIpInfoTask*>(call.task)->ip_list_text());
      return 0;
    });
    probes.On(kDetectConnect, [](const Call& call) -> std::optional<int32_t> {
      auto* task = static_cast<DevNetThreadConnectTask*>(call.task);
      for (const net::IPEndPoint& a : task->addresses()) {
        task->GetResult()->entries.push_back({0, net::IPEndPoint(a.address(), 80), 0, 5});
      }
      return 1;
    });
    DevDoHostCheckDetect detect;
    RecordingObserver observer;
    detect.AddObserver(&observer);
    detect.StartHostDetect(c.host);
    env_.RunUntilIdle();
    // An address needs no lookup and gets no HTTPS request, so kinds 2 and 4 are missing while the
    // information and the three connect passes stay.
    EXPECT_EQ(probes.kinds(), (std::vector<int32_t>{6, 3, 3, 3})) << c.host;
    EXPECT_EQ(ip_lists, (std::vector<std::string>{c.ip_list})) << c.host;
    // The record that stands in for the HTTPS request comes before the last
    // pass's attempts.
    EXPECT_EQ(observer.events, (std::vector<std::string>{"dns", "connect", "connect", "http",
                                                         "connect", "all " + std::string(c.host)}))
        << c.host;
    ASSERT_EQ(observer.attempts.size(), 3u) << c.host;
    // An IPv6 address is put in brackets only where a port follows; the information list and
    // request_ip carry it bare.
    EXPECT_EQ(observer.attempts[0].endpoint, c.endpoint);
    EXPECT_EQ(observer.http.request_ip, c.host);
    EXPECT_EQ(observer.http.header, "no headers");
    EXPECT_EQ(observer.http.request_time, 5);
    EXPECT_EQ(observer.http.connect_time, 5);
    EXPECT_EQ(observer.dns.code, 0);
    EXPECT_EQ(observer.dns.duration, 0);
  }
}

TEST_F(DevDoHostCheckDetectTest, FailedLookupConnectsNothing) {
  // Replaces the fixture's lookup script. The -105 reaches observers through net_error, since the
  // returned code is 0.
  probes_.On(kDetectHostLookup, [](const Call& c) -> std::optional<int32_t> {
    static_cast<DevHostLookupTask*>(c.task)->GetResult()->net_error = -105;
    return 0;
  });
  http_remote_ip_ = "";
  detect_.StartHostDetect("missing.test");
  env_.RunUntilIdle();
  // A failed lookup does not cut the check short: the later probes still run, with an empty
  // address list.
  EXPECT_EQ(probes_.kinds(), (std::vector<int32_t>{2, 6, 3, 3, 3, 4}));
  EXPECT_EQ(ip_info_params_, (std::vector<std::string>{"[]"}));
  for (const auto& params : connect_params_) EXPECT_TRUE(params.empty());
  EXPECT_EQ(observer_.dns.code, -105);
  EXPECT_TRUE(observer_.attempts.empty());
}

TEST_F(DevDoHostCheckDetectTest, LateAnswerAfterTheTimeOutChangesNothing) {
  probes_.On(kDetectHostLookup, [](const Call&) -> std::optional<int32_t> { return std::nullopt; });
  probes_.On(kDetectHostHttp, [](const Call&) -> std::optional<int32_t> { return std::nullopt; });
  detect_.StartHostDetect("slow.test");
  env_.RunUntilIdle();
  EXPECT_EQ(probes_.kinds(), (std::vector<int32_t>{2}));
  // One millisecond short of the 5000 of the general time-out, so the lookup must still be the
  // only probe; the next millisecond ends it with -7 and the queue moves on up to the pending
  // HTTPS request.
  env_.FastForwardBy(base::Milliseconds(4999));
  EXPECT_EQ(probes_.kinds().size(), 1u);
  env_.FastForwardBy(base::Milliseconds(1));
  EXPECT_EQ(probes_.kinds(), (std::vector<int32_t>{2, 6, 3, 3, 3, 4}));
  EXPECT_EQ(observer_.dns.code, -7);
  // The lookup's late answer is dropped.
  EXPECT_TRUE(probes_.Answer(kDetectHostLookup, 1));
  env_.RunUntilIdle();
  EXPECT_EQ(probes_.kinds().size(), 6u);
  // One DNS report and three connect reports, the latter with empty lists. The HTTPS request is
  // still pending, so neither its report nor the last call has come.
  EXPECT_EQ(observer_.events.size(), 4u);

  // The request started when the lookup timed out, so its own 10000 milliseconds end exactly here.
  env_.FastForwardBy(base::Milliseconds(10000));
  EXPECT_EQ(observer_.http.net_error, -7);
  EXPECT_EQ(observer_.events.back(), "all slow.test");
  const size_t events = observer_.events.size();
  EXPECT_TRUE(probes_.Answer(kDetectHostHttp, 0));
  // Goes well beyond both time-outs, so a timer left running by a finished step would show up as
  // an extra event.
  env_.FastForwardBy(base::Seconds(30));
  EXPECT_EQ(observer_.events.size(), events);
}

TEST_F(DevDoHostCheckDetectTest, EnvironmentCheck) {
  probes_.On(kDetectDnsEnvironment, [](const Call& c) -> std::optional<int32_t> {
    auto* r = static_cast<DevDnsEnvDetectTask*>(c.task)->GetResult();
    r->name_servers = {net::IPEndPoint(*net::IPAddress::FromString("127.0.0.53"), 53)};
    r->hosts = "127.0.0.1 localhost\n";
    r->vpn = true;
    return 1;
  });
  probes_.On(kDetectHardwareNetInfo, [](const Call& c) -> std::optional<int32_t> {
    auto* r = static_cast<DevGetHardwareNetInfoTask*>(c.task)->GetResult();
    // The two adapters differ in name, gateway and last number, and only the first one's address
    // reaches private_ips below.
    r->adapters = {{"192.168.1.5", "eth", "", "192.168.1.1", 6}, {"10.9.0.2", "tun", "", "", 53}};
    r->route_table = "routes";
    return 0;
  });
  probes_.On(kDetectDnsEgressIp, [](const Call& c) -> std::optional<int32_t> {
    auto* r = static_cast<DevGetDNSExportIPTask*>(c.task)->GetResult();
    r->ip = "198.51.100.53";
    r->ip_info = R"({"country":"中国"})";
    return 0;
  });
  probes_.On(kDetectClientIp, [](const Call& c) -> std::optional<int32_t> {
    static_cast<DevCipEnvDetectTask*>(c.task)->GetResult()->ips = {"198.51.100.7"};
    return 0;
  });
  probes_.On(kDetectIpInfo, [this](const Call& c) -> std::optional<int32_t> {
    ip_info_params_.push_back(static_cast<DevGetIpInfoTask*>(c.task)->ip_list_text());
    auto* r = static_cast<DevGetIpInfoTask*>(c.task)->GetResult();
    (*r)["198.51.100.7"] = R"({"code":0,"country":"中国","isp":"中国电信"})";
    return 0;
  });
  detect_.StartEnvDetect();
  env_.RunUntilIdle();
  // Kinds 1, 8, 7, 5 and 6 are the DNS environment, the hardware information, the DNS egress
  // address, the client addresses and their information. The last must follow 5, whose addresses
  // it asks about.
  EXPECT_EQ(probes_.kinds(), (std::vector<int32_t>{1, 8, 7, 5, 6}));
  EXPECT_EQ(observer_.events, (std::vector<std::string>{"dns", "env"}));
  EXPECT_EQ(ip_info_params_, (std::vector<std::string>{R"(["198.51.100.7"])"}));
  const NetEnvRecord& e = observer_.env;
  EXPECT_EQ(e.name_servers, (std::vector<std::string>{"127.0.0.53:53"}));
  EXPECT_EQ(e.private_ips, (std::vector<std::string>{"192.168.1.5"}));
  EXPECT_EQ(e.dns_egress.at("198.51.100.53"), R"({"country":"中国"})");
  EXPECT_EQ(e.public_ips.at("198.51.100.7"), R"({"code":0,"country":"中国","isp":"中国电信"})");
  EXPECT_TRUE(e.vpn);
  EXPECT_EQ(e.hosts, "127.0.0.1 localhost\n");
  EXPECT_EQ(e.route_table, "routes");
  // The client's own values are learned from its public addresses.
  EXPECT_EQ(HostCheckAnalyse::GetInstance().client_region(), 1);
  EXPECT_EQ(HostCheckAnalyse::GetInstance().client_carrier(), 3);
}

TEST_F(DevDoHostCheckDetectTest, EnvironmentWithoutClientIpsStillAsksForInformation) {
  detect_.StartEnvDetect();
  env_.RunUntilIdle();
  // The unscripted kinds end without any time passing, so the whole queue runs within
  // RunUntilIdle. The information probe is not skipped for want of addresses; it gets an empty
  // list.
  EXPECT_EQ(probes_.kinds(), (std::vector<int32_t>{1, 8, 7, 5, 6}));
  EXPECT_EQ(ip_info_params_, (std::vector<std::string>{"[]"}));
  EXPECT_TRUE(observer_.env.public_ips.empty());
}

TEST_F(DevDoHostCheckDetectTest, CancelDuringTheDnsEnvironmentStep) {
  probes_.On(kDetectDnsEnvironment, [](const Call& c) -> std::optional<int32_t> {
    auto* r = static_cast<DevDnsEnvDetectTask*>(c.task)->GetResult();
    r->name_servers = {net::IPEndPoint(*net::IPAddress::FromString("10.0.0.53"), 53)};
    r->proxy = "proxy text";
    r->loopback_dns = true;
    // The result is filled but the probe stays pending, so the cancel meets a step with partial
    // data.
    return std::nullopt;
  });
  zc::testing::ScopedLogCapture log;
  detect_.StartEnvDetect();
  env_.RunUntilIdle();
  detect_.Cancel();
  EXPECT_TRUE(log.Contains("DevDoHostCheckDetect::Cancel"));
  // The running step ends at once, not at its time-out: the check reports
  // what it had, and a late answer of the step is dropped.
  EXPECT_EQ(observer_.events, (std::vector<std::string>{"env"}));
  probes_.Answer(kDetectDnsEnvironment, 1);
  env_.RunUntilIdle();
  EXPECT_EQ(probes_.kinds(), (std::vector<int32_t>{1}));
  EXPECT_EQ(observer_.events, (std::vector<std::string>{"env"}));
  // The script had already written a name server, but a step's result enters the environment
  // record only when the step finishes, so the cancelled one contributes nothing.
  EXPECT_TRUE(observer_.env.name_servers.empty());
  EXPECT_TRUE(observer_.env.private_ips.empty());
  detect_.Cancel();
  EXPECT_EQ(observer_.events, (std::vector<std::string>{"env"})) << "a second cancel reports nothing";
}

TEST_F(DevDoHostCheckDetectTest, ObserverDestroysThePipelineWhenDone) {
  // One round is a host check and the other an environment check, as their last calls differ:
  // OnAllTaskDone and OnDetectEnvDone.
  for (const char* host : {"svc.test", ""}) {
    ScriptedProbes probes;
    auto detect = std::make_unique<DevDoHostCheckDetect>();
    RecordingObserver first, second;
    // Destroys the pipeline from inside its last report, as the check
    // manager's checker does.
    auto destroy = [&] { detect.reset(); };
    first.on_all_done = destroy;
    struct EnvDestroyer : RecordingObserver {
      std::function<void()> destroy;
      void OnDetectEnvDone(const NetEnvRecord& e) override {
        // Records first, then destroys, since the pipeline making this call is gone afterwards.
        RecordingObserver::OnDetectEnvDone(e);
        destroy();
      }
    } env_first;
    env_first.destroy = destroy;
    // The destroying observer must come before `second`: only then would a notify loop that ran on
    // after the destruction reach `second` and be noticed.
    detect->AddObserver(*host ? &first : &env_first);
    detect->AddObserver(&second);
    if (*host) {
      detect->StartHostDetect(host);
    } else {
      detect->StartEnvDetect();
    }
    env_.RunUntilIdle();
    EXPECT_EQ(detect, nullptr) << host;
    // The loop ended with its pipeline: the second observer got no last call.
    EXPECT_TRUE(second.events.empty() || (second.events.back() != "env" &&
                                          second.events.back().rfind("all", 0) != 0))
        << host;
  }
}

}  // namespace
}  // namespace devtools
