// Redirects through the flat interface: reported, followed when asked, method
// rules, rewinds and unsafe targets.
#include "api_test_support.h"

namespace rivlet_test {
namespace {

TEST_F(RivletTest, RedirectIsReportedThenFollowedOnlyWhenAsked) {
  On("/from", {.status = 302, .headers = {{"Location", "/to?x=1"}}, .body = "moved"});
  On("/to", {.body = "arrived"});
  Engine engine;
  {
    Driver d(engine, executor, server.Url("/from"), {.follow_redirects = true});
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.redirect_location, server.Url("/to?x=1"));
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.body, "arrived");
    std::vector<std::string> want = {"redirect", "started", "read", "succeeded"};
    EXPECT_EQ(d.events, want);
  }
  {
    Driver d(engine, executor, server.Url("/from"), {.cancel_on_redirect = true});
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.terminal, "canceled");
    EXPECT_EQ(d.status, 302);
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/from");
  EXPECT_EQ(reqs[1].target, "/to?x=1");
  EXPECT_EQ(reqs[2].target, "/from");
}

TEST_F(RivletTest, RedirectMethodRulesRewindAndUnsafeTargets) {
  On("/post", {.status = 303, .headers = {{"Location", "/done"}}});
  On("/done", [](const RecordedRequest& r) { return ScriptedResponse{.body = r.method}; });
  On("/ftp", {.status = 301, .headers = {{"Location", "ftp://127.0.0.1/x"}}});
  Engine engine;
  Provider provider({"abc"}, 3);
  Driver post(engine, executor, server.Url("/post"), {.method = "POST", .provider = &provider});
  ASSERT_TRUE(post.Run());
  EXPECT_EQ(post.body, "GET");
  EXPECT_EQ(provider.rewinds, 0);
  EXPECT_TRUE(WaitFor([&] { return provider.closes == 1; }, 20s));

  // Sending the body again needs a rewind, which this provider refuses.
  On("/keep", {.status = 307, .headers = {{"Location", "/done"}}});
  Provider once({"abc"}, 3);
  Driver keep(engine, executor, server.Url("/keep"), {.method = "POST", .provider = &once});
  ASSERT_TRUE(keep.Run());
  ExpectCleanDelivery(keep);
  EXPECT_EQ(keep.terminal, "failed");
  EXPECT_EQ(keep.error_code, 0);
  EXPECT_EQ(keep.error_message, "does not support rewind");
  EXPECT_EQ(once.rewinds, 1);
  EXPECT_TRUE(WaitFor([&] { return once.closes == 1; }, 20s));

  Driver ftp(engine, executor, server.Url("/ftp"), {});
  ASSERT_TRUE(ftp.Run());
  EXPECT_EQ(ftp.terminal, "failed");
  EXPECT_EQ(ftp.error_code, 11);
  EXPECT_EQ(ftp.internal_code, -311);
}

}  // namespace
}  // namespace rivlet_test
