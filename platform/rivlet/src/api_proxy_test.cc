// The engine's proxy rule, proxy credentials and the bypass flag.
#include <stdlib.h>

#include "api_test_support.h"

namespace rivlet_test {
namespace {

TEST_F(RivletTest, ProxyRuleWithCredentialsAndBypassFlag) {
  zc::testing::HttpServer proxy;
  ASSERT_TRUE(proxy.Start());
  proxy.SetHandler([](const RecordedRequest& r) -> std::optional<ScriptedResponse> {
    if (!r.HasHeader("proxy-authorization"))
      return ScriptedResponse{.status = 407, .headers = {{"Proxy-Authenticate", "Basic realm=\"p\""}}};
    return ScriptedResponse{.body = "proxied " + r.target};
  });
  On("/via", {.body = "direct"});
  std::string hp = "127.0.0.1:" + std::to_string(proxy.port());
  // A proxy from the environment never applies.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("no_proxy", "", 1);
  Engine engine({.proxy_rule = "http=" + hp + ";https=" + hp});
  {
    Driver d(engine, executor, server.Url("/via"), {.proxy_credentials = std::make_pair("user", "s3cret")});
    ASSERT_TRUE(d.Run());
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.body, "proxied " + server.Url("/via"));
    auto reqs = proxy.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Header("proxy-authorization"), "Basic dXNlcjpzM2NyZXQ=");
  }
  {
    Driver d(engine, executor, server.Url("/via"), {.load_flags = RIVLET_LOAD_BYPASS_PROXY});
    ASSERT_TRUE(d.Run());
    EXPECT_EQ(d.body, "direct");
  }
  Engine plain;
  {
    Driver d(plain, executor, server.Url("/via"), {});
    ASSERT_TRUE(d.Run());
    EXPECT_EQ(d.body, "direct");
  }
  unsetenv("http_proxy");
  unsetenv("no_proxy");
}

}  // namespace
}  // namespace rivlet_test
