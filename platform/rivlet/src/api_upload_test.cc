// Uploads through the flat interface: streamed from a slow producer, its
// errors, and answers that come after the end.
#include "api_test_support.h"

namespace rivlet_test {
namespace {

// A length of -1 must produce chunked framing without content-length, even for the empty body; a
// known length must produce content-length instead. The server answers with the byte count it
// received, so the response body checks the upload too.
TEST_F(RivletTest, UploadsStreamFromASlowProducer) {
  On("/up", [](const RecordedRequest& r) { return ScriptedResponse{.body = std::to_string(r.body.size())}; });
  const std::string big = Pattern(200000);
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    int64_t length;
    bool chunked;
  };
  const std::vector<Case> cases = {
      {"chunked", {"hello ", "streamed ", big}, -1, true},
      {"known length", {"hello ", big}, static_cast<int64_t>(6 + big.size()), false},
      {"chunked, empty", {}, -1, true},
  };
  Engine engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Provider provider(c.chunks, c.length);
    Driver d(engine, executor, server.Url("/up"), {.method = "PUT", .provider = &provider});
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.terminal, "succeeded");
    // The expected body is all chunks joined: the first case gives 6 + 9 + big.size() bytes, the
    // empty case gives "0".
    std::string want;
    for (const auto& s : c.chunks) want += s;
    EXPECT_EQ(d.body, std::to_string(want.size()));
    auto reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    const RecordedRequest& r = reqs.back();
    EXPECT_EQ(r.method, "PUT");
    EXPECT_TRUE(r.body == want);
    EXPECT_EQ(r.chunked, c.chunked);
    EXPECT_EQ(r.HasHeader("content-length"), !c.chunked);
    EXPECT_FALSE(r.HasHeader("content-type"));
    // The close can arrive after the request has ended, hence the wait; the count must be exactly
    // one.
    EXPECT_TRUE(WaitFor([&] { return provider.closes == 1; }, 20s));
    EXPECT_FALSE(provider.overlap);
    EXPECT_FALSE(provider.off_executor);
  }
}

TEST_F(RivletTest, UploadErrorFailsWithTheProvidersText) {
  On("/up", ScriptedResponse{});
  Engine engine;
  Provider provider({"part"}, -1);
  provider.error_after_chunks = "Custom Error: producer broke";
  Driver d(engine, executor, server.Url("/up"), {.method = "POST", .provider = &provider});
  ASSERT_TRUE(d.Run());
  ExpectCleanDelivery(d);
  EXPECT_EQ(d.terminal, "failed");
  // Code 0 is Cronet's ERROR_CALLBACK, used when client code fails rather than the network.
  EXPECT_EQ(d.error_code, 0);
  EXPECT_EQ(d.error_message, "Custom Error: producer broke");
  EXPECT_TRUE(WaitFor([&] { return provider.closes == 1; }, 20s));
}

TEST_F(RivletTest, UploadAnswerAfterTheEndIsIgnored) {
  On("/up", ScriptedResponse{});
  Engine engine;
  Provider provider({"x"}, -1);
  provider.HoldReads();
  Driver d(engine, executor, server.Url("/up"), {.method = "POST", .provider = &provider});
  ASSERT_EQ(d.Start(), Cronet_RESULT_SUCCESS);
  // The cancel has to arrive while a read is outstanding, otherwise the provider would owe no late
  // answer.
  ASSERT_TRUE(provider.wait_for_read());
  Cronet_UrlRequest_Cancel(d.request());
  ASSERT_TRUE(d.WaitDone());
  EXPECT_EQ(d.terminal, "canceled");
  // The library never closes a provider whose read is unanswered.
  executor.RunSync([] {});
  EXPECT_EQ(provider.closes, 0);
  // This answer reaches a request that has already reported "canceled"; the delivery check below
  // must still hold afterwards.
  provider.AnswerHeld();
  executor.RunSync([] {});
  ExpectCleanDelivery(d);
  provider.CloseSelf();
}

}  // namespace
}  // namespace rivlet_test
