/*
 * Checks the page and body parsers with tables of inputs, then runs both tasks against two local
 * TLS servers. The fixture points the host settings at those servers and trusts their test CA, so
 * the tasks go through their real request path. The settings and the trust source are global,
 * which is why TearDown puts them back after each test. Request counts show how often a host was
 * asked, and captured logs show that query values are kept out of them.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_public_ip_tasks.h"

#include <gtest/gtest.h>

#include "components/vespin_devtools/test/pool_environment.h"
#include "components/vespin_devtools/test/sdk_test_support.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"
#include "net/trust_store.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/test_ca.h"

namespace devtools {
namespace {

using vespin_test::CaTrust;

using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;

TEST(DevPublicIpTasksTest, DnsCheckPageUrl) {
  struct Case {
    const char* body;
    const char* url;
  } cases[] = {
      {"<iframe src='https://a.test/x?y=1' width=0>", "https://a.test/x?y=1"},
      // Unquoted: from the second character up to the next single quote.
      {"<iframe src=https://a.test/x width='0'>", "ttps://a.test/x width="},
      {"<iframe src=https://a.test/x>", ""},
      {"<iframe href='https://a.test/x'>", ""},
      {"", ""},
  };
  // The body is streamed so that a failure names the case it came from.
  for (const Case& c : cases) EXPECT_EQ(FindDnsCheckPageUrl(c.body), c.url) << c.body;
}

// The first address on the page is the visitor's own, so one address alone gives an empty result
// and a third is ignored.
TEST(DevPublicIpTasksTest, EgressIpIsTheSecondAddress) {
  struct Case {
    const char* body;
    const char* ip;
  } cases[] = {
      {"Your IP 198.51.100.1 DNS 198.51.100.53", "198.51.100.53"},
      {"198.51.100.1, 198.51.100.53, 198.51.100.54", "198.51.100.53"},
      {"Your IP 198.51.100.1 only", ""},
      {"none here", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FindDnsEgressIp(c.body), c.ip) << c.body;
}

// Covers JSON answers, where an empty or non-string "cip" gives nothing, and plain bodies, which
// must be an address from the first character to the last.
TEST(DevPublicIpTasksTest, ClientIpFromBody) {
  struct Case {
    const char* body;
    const char* ip;
  } cases[] = {
      {R"({"cip":"198.51.100.7"})", "198.51.100.7"},
      {R"({"cip":""})", ""},
      {R"({"cip":7})", ""},
      {"198.51.100.8", "198.51.100.8"},
      {"2001:db8::8", "2001:db8::8"},
      {"198.51.100.8\n", ""},
      {"<html>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientIpFromBody(c.body), c.ip) << c.body;
}

// TLS servers on loopback stand in for the DNS-check, DNS-query and IP echo
// services.
class DevPublicIpTasksServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = zc::testing::TestCa::Create();
    ASSERT_TRUE(ca_);
    // Must come before any request, or the servers' certificates would not verify.
    net::SetTrustStoreSource(std::make_shared<CaTrust>(ca_->ca_cert_pem()));
    HttpServer::Options options;
    // The servers get a raw pointer to the CA; ca_ is declared before them and so outlives them.
    options.tls = ca_.get();
    first_ = std::make_unique<HttpServer>(options);
    second_ = std::make_unique<HttpServer>(options);
    ASSERT_TRUE(first_->Start());
    ASSERT_TRUE(second_->Start());
  }
  void TearDown() override {
    vespin_interface::SetClientIpProbeTargetsForTesting({});
    vespin_interface::SetDnsCheckHostForTesting("");
    vespin_interface::ClearOsprelEnv();
    net::SetTrustStoreSource(nullptr);
  }
  std::string Host(const HttpServer& server) {
    // The port is chosen when the server starts, so this is of use only after SetUp.
    return "127.0.0.1:" + std::to_string(server.port());
  }
  // Runs one client-IP task to its end and returns a copy of its addresses, since the task dies
  // with this call. Capturing done by reference works because the callback is not needed after
  // RunUntil returns.
  std::vector<std::string> RunCip() {
    DevCipEnvDetectTask task;
    bool done = false;
    task.Execute(DevDetectDoneCallback([&](int32_t code) {
      EXPECT_EQ(code, 0);
      done = true;
    }));
    pool_.RunUntil([&] { return done; });
    return task.GetResult()->ips;
  }

  vespin_test::PoolEnvironment pool_;
  std::unique_ptr<zc::testing::TestCa> ca_;
  std::unique_ptr<HttpServer> first_;
  std::unique_ptr<HttpServer> second_;
};

// The first host answers with an empty "cip" each time and the second with an address at once. The
// task must wait for the first host's tries to run out, yet still return what the second one
// found.
TEST_F(DevPublicIpTasksServerTest, ClientIpRetriesAnEmptyAnswerThreeTimesPerHost) {
  first_->SetDefaultResponse(ScriptedResponse::Ok(R"({"cip":""})", "application/json"));
  second_->SetDefaultResponse(ScriptedResponse::Ok("198.51.100.9"));
  vespin_interface::SetClientIpProbeTargetsForTesting(
      {Host(*first_) + "/q?host=web.test&ttl=1&s3cr3t", Host(*second_)});
  zc::testing::ScopedLogCapture log;
  EXPECT_EQ(RunCip(), std::vector<std::string>{"198.51.100.9"});
  // One first try and two retries.
  EXPECT_EQ(first_->request_count(), 3u);
  // An address on the first try needs no retry, and another host's failures do not cause one.
  EXPECT_EQ(second_->request_count(), 1u);
  // The server receives the query unchanged; only the logged form is redacted.
  EXPECT_EQ(first_->requests()[0].target, "/q?host=web.test&ttl=1&s3cr3t");
  // The log names the request without its query's values.
  EXPECT_TRUE(log.Contains("do url request https://" + Host(*first_) +
                           "/q?host=[redacted]&ttl=[redacted]&[redacted]"));
  // Looks at everything captured during the run, so any other log line that leaked the value would
  // fail here too.
  EXPECT_FALSE(log.Contains("web.test"));
  EXPECT_FALSE(log.Contains("s3cr3t"));
}

TEST_F(DevPublicIpTasksServerTest, ClientIpFromBothServicesIsListedOnce) {
  first_->SetDefaultResponse(ScriptedResponse::Ok(R"({"cip":"198.51.100.7"})"));
  second_->SetDefaultResponse(ScriptedResponse::Ok("198.51.100.7"));
  vespin_interface::SetClientIpProbeTargetsForTesting({Host(*first_) + "/q", Host(*second_)});
  EXPECT_EQ(RunCip(), std::vector<std::string>{"198.51.100.7"});
  // The Osprel environment asks the DNS-query service alone.
  vespin_interface::SetOsprelEnv();
  EXPECT_EQ(RunCip(), std::vector<std::string>{"198.51.100.7"});
  // Still 1 from the first run: the second run did not ask this host.
  EXPECT_EQ(second_->request_count(), 1u);
}

// Both cases pass through two pages. Two addresses on the second page give code 0, while one
// leaves the result empty and gives -1.
TEST_F(DevPublicIpTasksServerTest, EgressIpFromTheSecondPage) {
  struct Case {
    const char* second_page;
    int32_t code;
    const char* ip;
  } cases[] = {
      {"visitor 198.51.100.1 resolver 198.51.100.53", 0, "198.51.100.53"},
      {"visitor 198.51.100.1", -1, ""},
  };
  vespin_interface::SetDnsCheckHostForTesting(Host(*first_));
  for (const Case& c : cases) {
    // Each round replaces the scripted pages on the same two servers. The quoted src is what leads
    // the task from the first server to the second.
    first_->SetResponse("/", ScriptedResponse::Ok("<iframe src='" + second_->Url("/who?k=s3cr3t") +
                                                  "'></iframe>", "text/html"));
    second_->SetResponse("/who", ScriptedResponse::Ok(c.second_page));
    zc::testing::ScopedLogCapture log;
    DevGetDNSExportIPTask task;
    // The task reports 0 or -1, so 100 marks that it has not reported yet.
    int32_t code = 100;
    task.Execute(DevDetectDoneCallback([&](int32_t rv) { code = rv; }));
    // In the first case this also waits for the address information lookup, which comes before
    // done.
    pool_.RunUntil([&] { return code != 100; });
    EXPECT_EQ(code, c.code) << c.second_page;
    EXPECT_EQ(task.GetResult()->ip, c.ip);
    EXPECT_TRUE(log.Contains("get_ip_data_url_ " + second_->Url("/who?k=[redacted]")));
    EXPECT_FALSE(log.Contains("s3cr3t"));
  }
}

TEST_F(DevPublicIpTasksServerTest, EgressIpDoesNothingInTheOsprelEnvironment) {
  vespin_interface::SetDnsCheckHostForTesting(Host(*first_));
  vespin_interface::SetOsprelEnv();
  zc::testing::ScopedLogCapture log;
  DevGetDNSExportIPTask task;
  int32_t code = 100;
  task.Execute(DevDetectDoneCallback([&](int32_t rv) { code = rv; }));
  // Checked without running the pool, so done must have been called inside Execute.
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(log.Contains("no impl for osprel env"));
  // The host is set, so a count of 0 shows that the environment check comes before any request.
  EXPECT_EQ(first_->request_count(), 0u);
}

}  // namespace
}  // namespace devtools
