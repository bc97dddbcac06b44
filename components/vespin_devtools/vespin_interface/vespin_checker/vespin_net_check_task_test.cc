/*
 * Tests the parsing of net check parameters, whole domain and environment checks, and the report
 * built from an environment record. The fixture answers the probes from its maps: a test fills
 * them, runs a VespinNetCheckTask through Check or by hand, and compares the result JSON. A host
 * in held_http_ gets no answer to its request, which keeps a task in flight so that its order of
 * results or its cancelling can be observed. The client's IP information, the Osprel setting and
 * the request layer's proxy live outside the fixture and have to be reset between uses.
 */
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_check_task.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/json_text.h"
#include "components/cronet/simple_url_request_manager.h"
#include "components/vespin_devtools/devtools/handler/net_checker/host_check_analyse.h"
#include "components/vespin_devtools/devtools/handler/utils/net_io_thread.h"
#include "components/vespin_devtools/test/scripted_probes.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"
#include "testing/log_capture.h"
#include "testing/task_environment.h"

namespace vespin_interface {
namespace {

using devtools::DevDoHostHttpTask;
using devtools::DevGetIpInfoTask;
using devtools::DevHostLookupTask;
using devtools::DevNetThreadConnectTask;
using vespin_test::ScriptedProbes;
using Call = ScriptedProbes::Call;

TEST(NetCheckParamsTest, HostEntries) {
  struct Case {
    const char* json;
    int32_t rv;
    const char* hosts;  // "host/destip " per entry
  } cases[] = {
      {"[]", 0, ""},
      {"{}", -1005, ""},
      {"not json", -1005, ""},
      {R"([{"host":"a.test","destip":"10.0.0.1"}])", 0, "a.test/10.0.0.1 "},
      {R"([{"host":"a.test","domain":"b.test"}])", 0, "b.test/ "},
      // A "domain" that is no text counts as missing.
      {R"([{"host":"a.test","domain":7}])", 0, "a.test/ "},
      {R"([{"destip":"10.0.0.1"},"c.test",5,{"host":"d.test"}])", 0, "d.test/ "},
      // An empty host would stand for the environment check.
      {R"([{"host":""},{"domain":"","host":"e.test"},{"host":"f.test"}])", 0, "f.test/ "},
      {R"([{"host":"a.test"},{"host":"a.test"}])", 0, "a.test/ a.test/ "},
  };
  for (const Case& c : cases) {
    // New params for each case, since ParsedJsonParams appends to hosts and would carry entries
    // over from the case before.
    NetCheckParams params(kVespinTaskDomainCheck, 1);
    EXPECT_EQ(params.ParsedJsonParams(c.json), c.rv) << c.json;
    std::string hosts;
    for (const NetCheckHostEntry& e : params.hosts) hosts += e.host + "/" + e.dest_ip + " ";
    EXPECT_EQ(hosts, c.hosts) << c.json;
  }
  // The environment check takes no parameters at all.
  NetCheckParams env(kVespinTaskEnvironmentCheck, 2);
  // The constructor decides this from the task type. It is also why "{}", refused with -1005 in
  // the table above, gives 0 here.
  EXPECT_FALSE(env.domain_check);
  EXPECT_EQ(env.ParsedJsonParams("{}"), 0);
}

// The text has to be a valid address, as the parse result is dereferenced directly. Port 0 stands
// in because a lookup yields addresses only.
net::IPEndPoint Ep(const std::string& ip) {
  return net::IPEndPoint(*net::IPAddress::FromString(ip), 0);
}

// A whole check with scripted probes: every name resolves to the address
// of `addresses_`, the HTTPS request reports `http_`.
class VespinNetCheckTaskTest : public ::testing::Test {
 protected:
  // The defaults describe a request that succeeds in 30 ms. An empty remote_ip means that it
  // reached the address the lookup gave.
  struct HttpScript {
    std::string remote_ip;
    int32_t net_error = 0;
    int64_t total_ms = 30;
  };
  void SetUp() override {
    // The analyser is shared through GetInstance(), so client information set by an earlier test
    // would otherwise take part in this test's verdicts.
    devtools::HostCheckAnalyse::GetInstance().ResetClientForTesting();
    probes_.On(devtools::kDetectHostLookup, [this](const Call& c) -> std::optional<int32_t> {
      auto* r = static_cast<DevHostLookupTask*>(c.task)->GetResult();
      // A name that is looked up needs an entry in addresses_ first; operator[] would otherwise
      // add an empty text, which is no address for Ep.
      r->endpoints = {Ep(addresses_[c.host])};
      r->elapsed_ms = 9;
      return 1;
    });
    probes_.On(devtools::kDetectIpInfo, [this](const Call& c) -> std::optional<int32_t> {
      // Fills in only addresses the task already lists. One that is not in infos_ keeps the text
      // it had, which is how a test leaves an address without information.
      for (auto& [ip, text] : static_cast<DevGetIpInfoTask*>(c.task)->GetResult()->infos) {
        auto it = infos_.find(ip);
        if (it != infos_.end()) text = it->second;
      }
      return 0;
    });
    probes_.On(devtools::kDetectConnect, [](const Call& c) -> std::optional<int32_t> {
      auto* task = static_cast<DevNetThreadConnectTask*>(c.task);
      for (const net::IPEndPoint& a : task->addresses()) {
        // Each address gives two entries per run, code 0 for port 80 and -102 for port 443, both
        // with 4 ms, so tests can tell the endpoints apart.
        for (uint16_t port : {80, 443}) {
          task->GetResult()->entries.push_back({port == 80 ? 0 : -102,
                                                net::IPEndPoint(a.address(), port), 0, 4});
        }
      }
      return 1;
    });
    probes_.On(devtools::kDetectHostHttp, [this](const Call& c) -> std::optional<int32_t> {
      // No value means no answer yet: the request stays open until the test calls Answer() or
      // cancels the task.
      if (held_http_.count(c.host)) return std::nullopt;
      auto* r = static_cast<DevDoHostHttpTask*>(c.task)->GetResult();
      const HttpScript& s = http_[c.host];
      // A script with its own remote_ip makes the request end at another address than the lookup
      // gave, as the "other ip" verdict needs.
      r->remote_ip = s.remote_ip.empty() ? addresses_[c.host] : s.remote_ip;
      r->net_error = s.net_error;
      r->total_ms = s.total_ms;
      // A failed request has no HTTP status, so 200 goes only with net_error 0.
      r->status_code = s.net_error == 0 ? 200 : 0;
      return s.net_error;
    });
  }
  void TearDown() override {
    // Neither the thread nor the Osprel setting belongs to the fixture, so both are ended here and
    // the next test starts without them.
    devtools::StopNetIoThread();
    ClearOsprelEnv();
  }

  // Runs a check to its end; the result JSON.
  nlohmann::json Check(int32_t type, const std::string& params) {
    NetCheckParams p(type, 1);
    EXPECT_EQ(p.ParsedJsonParams(params), 0) << params;
    auto task = std::make_unique<VespinNetCheckTask>(1, type);
    task->TakeParams(p);
    bool done = false;
    task->SetDoneCallback(base::BindRepeating([&done](VespinTask*) { done = true; }));
    EXPECT_EQ(task->Run(), 0);
    // Drives the check until no work is left. The done flag then tells a check that reported from
    // one that merely ran dry.
    env_.RunUntilIdle();
    EXPECT_TRUE(done);
    EXPECT_FALSE(task->IsRunning());
    return base::ParseJsonText(task->GetResultJson());
  }

  base::test::TaskEnvironment env_;
  ScriptedProbes probes_;
  std::map<std::string, std::string> addresses_;
  std::map<std::string, std::string> infos_;
  std::map<std::string, HttpScript> http_;
  std::set<std::string> held_http_;
};

TEST_F(VespinNetCheckTaskTest, NoHosts) {
  zc::testing::ScopedLogCapture log;
  // Check also expects the done callback, so an empty host list has to be answered with an empty
  // object and must not leave the task waiting.
  EXPECT_EQ(base::WriteJsonText(Check(kVespinTaskDomainCheck, "[]")), "{}");
  EXPECT_TRUE(log.Contains("get default host empty1"));
}

TEST_F(VespinNetCheckTaskTest, HostObjectOfAName) {
  addresses_["a.test"] = "10.0.0.1";
  infos_["10.0.0.1"] = R"({"code":0,"country":"Y"})";
  nlohmann::json result = Check(kVespinTaskDomainCheck, R"([{"host":"a.test"}])");
  ASSERT_EQ(result["result"].size(), 1u) << result;
  const nlohmann::json& h = result["result"][0];
  EXPECT_EQ(h["domain"], "a.test");
  // The scripted 9 ms comes out as the text "9". The lookup script answers 1, yet dnscode is 0, so
  // the script's answer is not what is reported here. The information text from infos_ is embedded
  // as an object.
  EXPECT_EQ(base::WriteJsonText(h["dnsdetect"]),
            R"({"dnscode":0,"dnsdurtime":"9","dnslookupip":[{"ip":"10.0.0.1","ipinfo":)"
            R"({"code":0,"country":"Y"}}]})");
  // Three passes, each attempt listed under its endpoint in arrival order.
  EXPECT_EQ(base::WriteJsonText(h["connectdetect"]),
            R"([{"connectinfo":[{"code":0,"connecttime":"4"},{"code":0,"connecttime":"4"},)"
            R"({"code":0,"connecttime":"4"}],"connectip":"10.0.0.1:80"},)"
            R"({"connectinfo":[{"code":-102,"connecttime":"4"},{"code":-102,"connecttime":"4"},)"
            R"({"code":-102,"connecttime":"4"}],"connectip":"10.0.0.1:443"}])");
  // Codes are numbers and durations are texts: status 200 stays 200, while 30 ms becomes "30".
  const nlohmann::json& d = h["domaindetect"];
  EXPECT_EQ(d["requestip"], "10.0.0.1");
  EXPECT_EQ(d["requesturl"], "a.test");
  EXPECT_EQ(d["responsecode"], 200);
  EXPECT_EQ(d["requestime"], "30");
  EXPECT_EQ(d["certvalidstart"], "0");
  EXPECT_EQ(d["ipinfo"], nlohmann::json({{"code", 0}, {"country", "Y"}}));
  EXPECT_EQ(d["highlight"], false);
  EXPECT_EQ(d["notes"], "");
  EXPECT_EQ(d["notice_level"], 0);
  EXPECT_EQ(d["error_type"], 0);
}

TEST_F(VespinNetCheckTaskTest, HostGivenAsAnAddress) {
  // No entry is made in addresses_, because an address needs no lookup. The figures show which
  // scripts were left out: the lookup time is "0" and not the scripted 9, and the request time is
  // the 4 ms of a connect and not the 30 of HttpScript.
  nlohmann::json result = Check(kVespinTaskDomainCheck, R"([{"host":"10.0.0.7"}])");
  ASSERT_EQ(result["result"].size(), 1u) << result;
  const nlohmann::json& h = result["result"][0];
  EXPECT_EQ(h["dnsdetect"]["dnscode"], 0);
  EXPECT_EQ(h["dnsdetect"]["dnsdurtime"], "0");
  EXPECT_EQ(h["domaindetect"]["header"], "no headers");
  EXPECT_EQ(h["domaindetect"]["requestip"], "10.0.0.7");
  EXPECT_EQ(h["domaindetect"]["requestime"], "4");
  // One element per endpoint, ports 80 and 443 of the single address.
  EXPECT_EQ(h["connectdetect"].size(), 2u);
}

TEST_F(VespinNetCheckTaskTest, ResultsInFinishingOrderAndOneForAHostGivenTwice) {
  addresses_ = {{"a.test", "10.0.0.1"}, {"b.test", "10.0.0.2"}};
  // Holding a.test lets b.test finish first although it comes second in the list, so the order of
  // the results can be told from the order of the input.
  held_http_ = {"a.test"};
  NetCheckParams p(kVespinTaskDomainCheck, 1);
  ASSERT_EQ(p.ParsedJsonParams(R"([{"host":"a.test"},{"host":"b.test"},{"domain":"b.test"}])"), 0);
  VespinNetCheckTask task(1, kVespinTaskDomainCheck);
  task.TakeParams(p);
  int done = 0;
  task.SetDoneCallback(base::BindRepeating([&done](VespinTask*) { ++done; }));
  task.Run();
  env_.RunUntilIdle();
  // b.test has nothing left to wait for, but the task reports once for all hosts and so has to
  // stay silent while a.test is open.
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(task.IsRunning());
  held_http_.clear();
  // Ends the held request with 0. As the last host to finish, a.test now takes the second place in
  // the result.
  ASSERT_TRUE(probes_.Answer(devtools::kDetectHostHttp, 0));
  env_.RunUntilIdle();
  EXPECT_EQ(done, 1);
  nlohmann::json result = base::ParseJsonText(task.GetResultJson());
  // Three entries went in and two results come out: b.test, given once as "host" and once as
  // "domain", is checked as one host.
  ASSERT_EQ(result["result"].size(), 2u) << result;
  EXPECT_EQ(result["result"][0]["domain"], "b.test");
  EXPECT_EQ(result["result"][1]["domain"], "a.test");
}

TEST_F(VespinNetCheckTaskTest, Verdicts) {
  const std::string mainland_telecom = R"({"code":0,"country":"中国","isp":"中国电信"})";
  // The table fixes limits and precedence. A request of 800 ms is slow and one of 799 ms is not.
  // When a server abroad also fails, the error type stays 4 as for "abroad", while notice level 2
  // and the highlight come from the failure.
  struct Case {
    const char* name;
    HttpScript http;
    const char* server_info;  // null: the request IP has no information
    bool osprel;
    bool highlight;
    int notice_level;
    int error_type;
  } cases[] = {
      {"fine", {"", 0, 30}, R"({"code":0,"country":"中国","isp":"中国电信"})", false, false, 0, 0},
      {"failed", {"", -7, 30}, nullptr, false, true, 2, 2},
      {"slow", {"", 0, 800}, nullptr, false, true, 1, 1},
      {"not slow", {"", 0, 799}, nullptr, false, false, 0, 0},
      {"abroad", {"", 0, 30}, R"({"code":0,"country":"Z"})", false, false, 1, 4},
      {"abroad and failed", {"", -102, 30}, R"({"code":0,"country":"Z"})", false, true, 2, 4},
      {"other carrier", {"", 0, 30}, R"({"code":0,"country":"中国","isp":"Q"})", false, false, 1, 3},
      {"other carrier, Osprel", {"", 0, 30}, R"({"code":0,"country":"中国","isp":"Q"})", true,
       false, 0, 0},
      {"big three", {"", 0, 30}, R"({"code":0,"country":"中国","isp":"中国联通"})", false, false, 0,
       0},
      // The request went elsewhere: no information for that IP, no verdict.
      {"other ip", {"10.0.0.99", 0, 30}, R"({"code":0,"country":"Z"})", false, false, 0, 0},
  };
  // SetUp has cleared the client information, so it is set once here and serves every case; the
  // country and carrier verdicts compare the server with it.
  devtools::HostCheckAnalyse::GetInstance().SetClientIpInfos({mainland_telecom});
  for (const Case& c : cases) {
    addresses_["v.test"] = "10.0.0.5";
    http_["v.test"] = c.http;
    infos_.clear();
    if (c.server_info) infos_["10.0.0.5"] = c.server_info;
    if (c.osprel) SetOsprelEnv();
    nlohmann::json result = Check(kVespinTaskDomainCheck, R"([{"host":"v.test"}])");
    // Cleared ahead of the ASSERT, which may leave the function, and before the next case, which
    // may expect the setting to be off.
    ClearOsprelEnv();
    ASSERT_EQ(result["result"].size(), 1u) << c.name;
    const nlohmann::json& d = result["result"][0]["domaindetect"];
    EXPECT_EQ(d["highlight"], c.highlight) << c.name;
    EXPECT_EQ(d["notice_level"], c.notice_level) << c.name;
    EXPECT_EQ(d["error_type"], c.error_type) << c.name;
    EXPECT_EQ(d.contains("ipinfo"), c.server_info && !*c.http.remote_ip.c_str()) << c.name;
  }
}

TEST_F(VespinNetCheckTaskTest, CancelStillAnswersWithWhatWasFound) {
  addresses_["a.test"] = "10.0.0.1";
  held_http_ = {"a.test"};
  NetCheckParams p(kVespinTaskDomainCheck, 1);
  ASSERT_EQ(p.ParsedJsonParams(R"([{"host":"a.test"}])"), 0);
  VespinNetCheckTask task(1, kVespinTaskDomainCheck);
  task.TakeParams(p);
  bool done = false;
  task.SetDoneCallback(base::BindRepeating([&done](VespinTask*) { done = true; }));
  task.Run();
  // Brings the check to the point where the lookup is finished and the held request is still open.
  env_.RunUntilIdle();
  // Captures from here on, so the line looked for comes from Cancel and not from the start of the
  // task.
  zc::testing::ScopedLogCapture log;
  task.Cancel();
  EXPECT_TRUE(log.Contains("VespinNetCheckTask::CancelTask"));
  // The running request ends at once, not at its time-out, and reads as
  // stopped.
  env_.RunUntilIdle();
  EXPECT_TRUE(done);
  nlohmann::json result = base::ParseJsonText(task.GetResultJson());
  ASSERT_EQ(result["result"].size(), 1u) << result;
  // A stopped request counts as failed and is highlighted, while the lookup that finished before
  // the cancel keeps its code 0.
  EXPECT_EQ(result["result"][0]["domaindetect"]["neterror"], -3);
  EXPECT_EQ(result["result"][0]["domaindetect"]["highlight"], true);
  EXPECT_EQ(result["result"][0]["dnsdetect"]["dnscode"], 0);
}

TEST_F(VespinNetCheckTaskTest, EnvironmentCheck) {
  // SetUp has no script for the client address probe, so this one is added before the check
  // starts.
  probes_.On(devtools::kDetectClientIp, [](const Call& c) -> std::optional<int32_t> {
    static_cast<devtools::DevCipEnvDetectTask*>(c.task)->GetResult()->ips = {"198.51.100.7"};
    return 0;
  });
  infos_["198.51.100.7"] = R"({"code":0,"country":"中国"})";
  // An empty string is no JSON, but the environment check does not read its parameters.
  nlohmann::json report = Check(kVespinTaskEnvironmentCheck, "");
  EXPECT_EQ(report["clientip"]["public"],
            nlohmann::json::parse(R"([{"ip":"198.51.100.7","ipinfo":{"code":0,"country":"中国"}}])"));
  // Besides its report, the check leaves the client's region in the shared analyser; the country
  // given above yields 1.
  EXPECT_EQ(devtools::HostCheckAnalyse::GetInstance().client_region(), 1);
}

// Builds reports straight from records, without a task or probes, to fix which members appear and
// how the proxy text is put together.
TEST(EnvironmentReportTest, Members) {
  const std::string notice = "当前设备存在VPN环境";
  devtools::NetEnvRecord bare;
  // The proxy is a shared setting that would show up in the report, so it is emptied first.
  zel::SetSimpleUrlRequestProxy("");
  EXPECT_EQ(base::WriteJsonText(dev_net_tool::BuildEnvironmentReport(bare)),
            R"({"VPN":false,"clientip":{},"dns":{},"host":"","ipconfig":"","loopback_dns":false,)"
            R"("proxy":"","routetable":""})");

  devtools::NetEnvRecord full;
  full.public_ips = {{"198.51.100.7", R"({"code":0})"}};
  full.private_ips = {"192.168.1.5"};
  full.name_servers = {"127.0.0.1:53"};
  // An information text that is no JSON drops only "ipinfo"; the address itself is still reported.
  full.dns_egress = {{"198.51.100.53", "not json"}};
  full.vpn = true;
  full.loopback_dns = true;
  full.hosts = "h";
  full.route_table = "r";
  full.ipconfig = "i";
  nlohmann::json r = dev_net_tool::BuildEnvironmentReport(full);
  EXPECT_EQ(base::WriteJsonText(r["clientip"]),
            R"({"private":[{"ip":"192.168.1.5"}],"public":[{"ip":"198.51.100.7","ipinfo":{"code":0}}]})");
  EXPECT_EQ(base::WriteJsonText(r["dns"]),
            R"({"dns_server":["127.0.0.1:53"],"export_dns":{"ip":"198.51.100.53"}})");
  // With no proxy known, the notice is the whole text and "proxy_info" is left out. Once there is
  // a proxy, the notice follows it after " | ".
  EXPECT_EQ(r["proxy"], notice);
  EXPECT_FALSE(r.contains("proxy_info"));
  EXPECT_EQ(r["VPN"], true);
  EXPECT_EQ(r["loopback_dns"], true);

  full.proxy = "from the record";
  EXPECT_EQ(dev_net_tool::BuildEnvironmentReport(full)["proxy"], "from the record | " + notice);
  // The request layer's shared proxy comes first.
  zel::SetSimpleUrlRequestProxy("http://127.0.0.1:3128");
  // The record still has its own proxy here, but the shared one replaces it in the text and also
  // appears alone as "proxy_info".
  r = dev_net_tool::BuildEnvironmentReport(full);
  EXPECT_EQ(r["proxy_info"], "http://127.0.0.1:3128");
  EXPECT_EQ(r["proxy"], "http://127.0.0.1:3128 | " + notice);
  // Emptied again, as the setting outlives this test.
  zel::SetSimpleUrlRequestProxy("");
}

}  // namespace
}  // namespace vespin_interface
