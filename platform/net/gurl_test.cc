#include "net/gurl.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(GURLTest, ParsesAndNormalises) {
  GURL url("HTTP://Example.com:8080/a/b?x=1");
  ASSERT_TRUE(url.is_valid());
  EXPECT_EQ(url.scheme(), "http");
  EXPECT_EQ(url.host(), "example.com");
  EXPECT_EQ(url.IntPort(), 8080);
  EXPECT_EQ(url.PathForRequest(), "/a/b?x=1");
  EXPECT_TRUE(url.SchemeIsHTTPOrHTTPS());

  GURL v6("https://[::1]/");
  ASSERT_TRUE(v6.is_valid());
  EXPECT_EQ(v6.host(), "::1");
  EXPECT_EQ(v6.EffectiveIntPort(), 443);
  EXPECT_TRUE(v6.HostIsIPAddress());
}

TEST(GURLTest, InvalidTextsGiveEmptySpec) {
  const std::string texts[] = {"", "not a url", "http://", std::string("http://a\0b", 10)};
  for (const std::string& text : texts) {
    GURL url(text);
    EXPECT_FALSE(url.is_valid()) << text;
    EXPECT_TRUE(url.text().empty()) << text;
  }
  GURL ftp("ftp://host/file");
  EXPECT_TRUE(ftp.is_valid());
  EXPECT_FALSE(ftp.SchemeIsHTTPOrHTTPS());
}

TEST(GURLTest, ResolvesRelativeLocations) {
  GURL base("http://127.0.0.1:81/dir/page?q");
  struct {
    const char* location;
    const char* expected;
  } cases[] = {
      {"other", "http://127.0.0.1:81/dir/other"},
      {"/root", "http://127.0.0.1:81/root"},
      {"//host2/x", "http://host2/x"},
      {"https://secure/y", "https://secure/y"},
      {"?z=1", "http://127.0.0.1:81/dir/page?z=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(base.Resolve(c.location).text(), c.expected) << c.location;
}

TEST(GURLTest, EscapesQuotesAndBlanksInTheQuery) {
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"https://h/api?ipList=[\"1.2.3.4\",\"::1\"]",
       "https://h/api?ipList=[%221.2.3.4%22,%22::1%22]"},
      {"https://h/p?a=b c+d", "https://h/p?a=b%20c+d"},
      {"https://h/p?a=%22already%22", "https://h/p?a=%22already%22"},
      {"https://h/a b?q", "https://h/a%20b?q"},
      {"https://h/p#frag?x", "https://h/p#frag?x"},
  };
  for (const auto& c : cases) EXPECT_EQ(GURL(c.text).text(), c.expected) << c.text;
  EXPECT_EQ(GURL("https://h/p?q").Resolve("?x=\"a b\"").text(), "https://h/p?x=%22a%20b%22");
}

TEST(GURLTest, UrlForLogHidesCredentialsAndQueryValues) {
  struct Case {
    const char* url;
    const char* logged;
  };
  const Case cases[] = {
      {"http://user:password@host:8080/p?token=abc&id=7#frag", "http://host:8080/p?token=[redacted]&id=[redacted]"},
      {"https://a@b@host/x", "https://host/x"},
      {"https://host/path", "https://host/path"},
      {"https://host?flag&k=v", "https://host?[redacted]&k=[redacted]"},
      {"https://host/p?0a1b2c3d4e", "https://host/p?[redacted]"},
      {"https://host/p?a&&=b", "https://host/p?[redacted]&&=[redacted]"},
      {"http://host/p?", "http://host/p?"},
      {"http://host/a@b?x=@", "http://host/a@b?x=[redacted]"},
      {"not a url at all", "not a url at all"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlForLog(c.url), c.logged) << c.url;
}

}  // namespace
}  // namespace net
