/*
 * Checks how proxy settings become proxy servers: single URIs are parsed, rule strings are applied
 * to an http and an https URL, and a bad proxy is moved back in its list. The last test feeds a
 * system record through a fake source that is set process-wide, so it puts null back at the end.
 */
#include "net/proxy.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(ProxyServerTest, ParsesUris) {
  using S = ProxyServer::Scheme;
  struct {
    const char* uri;
    S scheme;
    const char* host;
    int port;
  } cases[] = {
      {"proxy:8080", S::kHttp, "proxy", 8080},
      {"proxy", S::kHttp, "proxy", 80},
      {"https://secure", S::kHttps, "secure", 443},
      {"socks4://s:1081", S::kSocks4, "s", 1081},
      {"SOCKS5://s", S::kSocks5, "s", 1080},
      {"[::1]:3128", S::kHttp, "::1", 3128},
      {" 127.0.0.1:3128 ", S::kHttp, "127.0.0.1", 3128},
  };
  for (const auto& c : cases) {
    ProxyServer p = ProxyServer::FromUri(c.uri);
    ASSERT_TRUE(p.is_valid()) << c.uri;
    EXPECT_EQ(p.scheme(), c.scheme) << c.uri;
    EXPECT_EQ(p.host(), c.host) << c.uri;
    EXPECT_EQ(p.port(), c.port) << c.uri;
  }
  // Port 0, port 70000, an IPv6 address without brackets, a space and user info are each refused.
  for (const char* bad : {"", "host:0", "host:70000", "host:x", "::1:80", "a b:1", "user@h:1"})
    EXPECT_FALSE(ProxyServer::FromUri(bad).is_valid()) << bad;
  EXPECT_TRUE(ProxyServer::FromUri("direct://").is_direct());
  // With socks5h curl leaves the name lookup to the proxy.
  EXPECT_EQ(ProxyServer::FromUri("socks5://s:9").ToCurlProxy(), "socks5h://s:9");
  EXPECT_EQ(ProxyServer::FromUri("[::1]:9").ToUri(), "http://[::1]:9");
}

TEST(ProxyRulesTest, AppliesPerScheme) {
  GURL http("http://a/"), https("https://a/");
  // The key names the URL's scheme, not the proxy's: "https=s:2" still gives an HTTP proxy. A
  // scheme without an entry takes the socks one if there is one, else it goes direct.
  struct {
    const char* rules;
    const char* for_http;
    const char* for_https;
  } cases[] = {
      {"p:1", "http://p:1", "http://p:1"},
      {"http=h:1;https=s:2", "http://h:1", "http://s:2"},
      {"http=h:1", "http://h:1", "DIRECT"},
      {"https=s:2;socks=k:3", "socks4://k:3", "http://s:2"},
      {"socks=socks5://k:3", "socks5://k:3", "socks5://k:3"},
      {"http=h:1,h2:2", "http://h:1;http://h2:2", "DIRECT"},
      {" http = h:1 ; ", "http://h:1", "DIRECT"},
  };
  for (const auto& c : cases) {
    ProxyRules rules;
    rules.ParseFromString(c.rules);
    EXPECT_FALSE(rules.empty()) << c.rules;
    ProxyInfo a, b;
    rules.Apply(http, &a);
    rules.Apply(https, &b);
    EXPECT_EQ(a.ToString(), c.for_http) << c.rules;
    EXPECT_EQ(b.ToString(), c.for_https) << c.rules;
  }
  for (const char* empty : {"", ";", "ftp=f:1", "http=", "bad host:1"}) {
    ProxyRules rules;
    rules.ParseFromString(empty);
    EXPECT_TRUE(rules.empty()) << empty;
  }
}

TEST(ProxyInfoTest, DeprioritizesBadProxies) {
  ProxyInfo info;
  info.UseProxyList({ProxyServer::FromUri("a:1"), ProxyServer::FromUri("b:2")});
  // The bad proxy goes last instead of being dropped, so it is still there to try when b:2 fails.
  info.DeprioritizeBadProxies({{"http://a:1", base::TimeTicks::Now() + base::Minutes(5)}});
  EXPECT_EQ(info.ToString(), "http://b:2;http://a:1");
}

class FakeSystemProxy : public SystemProxySource {
 public:
  std::optional<SystemProxyRecord> record;
  std::optional<SystemProxyRecord> ReadProxyRecord() override { return record; }
};

TEST(SystemProxyTest, ReadsRecordThroughSeam) {
  EXPECT_TRUE(ReadSystemProxyConfig().proxy_rules.empty());
  auto fake = std::make_shared<FakeSystemProxy>();
  fake->record = SystemProxyRecord{true, "http=h:1", "<local>", false, ""};
  // The source is shared, so the test can change the record afterwards and the next read sees it.
  SetSystemProxySource(fake);
  ProxyConfig config = ReadSystemProxyConfig();
  EXPECT_FALSE(config.proxy_rules.empty());
  EXPECT_EQ(config.bypass_list, "<local>");
  // A switched-off manual proxy gives no rules.
  fake->record->proxy_enabled = false;
  fake->record->auto_detect = true;
  config = ReadSystemProxyConfig();
  EXPECT_TRUE(config.proxy_rules.empty());
  EXPECT_TRUE(config.auto_detect);
  SetSystemProxySource(nullptr);
}

}  // namespace
}  // namespace net
