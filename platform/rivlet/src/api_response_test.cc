// Responses through the flat interface: bodies, bodiless answers, slow
// consumers and headers.
#include "api_test_support.h"

namespace rivlet_test {
namespace {

TEST_F(RivletTest, StreamsLargeBodyInBoundedReadsAndKeepsOwnHeadersOffTheWire) {
  const std::string payload = Pattern(1 << 20);
  On("/big", {.headers = {{"Content-Type", "application/octet-stream"}}, .body = payload});
  Engine engine;
  ASSERT_EQ(engine.start_result(), Cronet_RESULT_SUCCESS);
  Driver d(engine, executor, server.Url("/big"),
           {.headers = {{"x-request-id", "r1"},
                        {"x-rivlet-bypass-cookie", "0"},
                        {"X-Rivlet-Bypass-Decompression", "1"},
                        {"Accept", "*/*"}}});
  ASSERT_EQ(d.init_result, Cronet_RESULT_SUCCESS);
  ASSERT_TRUE(d.Run());
  ExpectCleanDelivery(d);
  EXPECT_EQ(d.terminal, "succeeded");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.protocol, "http/1.1");
  EXPECT_EQ(d.body.size(), payload.size());
  EXPECT_TRUE(d.body == payload);
  for (uint64_t n : d.read_sizes) EXPECT_LE(n, 16384u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("x-request-id"), "r1");
  EXPECT_EQ(reqs[0].Header("user-agent"), "rivlet-test/1");
  for (const auto& [k, v] : reqs[0].headers) EXPECT_NE(k.rfind("x-rivlet", 0) == 0 || k.rfind("X-Rivlet", 0) == 0, true) << k;
  EXPECT_FALSE(reqs[0].HasHeader("expect"));
}

TEST_F(RivletTest, ResponsesWithoutBodyEndNormally) {
  struct Case {
    const char* name;
    std::string method;
    std::string response;
    int status;
  };
  const std::vector<Case> cases = {
      {"head", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 200},
      {"no content", "GET", "HTTP/1.1 204 No Content\r\n\r\n", 204},
      {"zero length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200},
      {"zero length chunked", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200},
      {"not modified", "GET", "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n", 304},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    On("/empty", Raw(c.response));
    Engine engine;
    Driver d(engine, executor, server.Url("/empty"), {.method = c.method});
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.terminal, "succeeded");
    EXPECT_EQ(d.status, c.status);
    EXPECT_TRUE(d.body.empty());
    EXPECT_TRUE(d.read_sizes.empty());
  }
}

TEST_F(RivletTest, SlowConsumerPausesTheTransferAndLosesNothing) {
  const std::string payload = Pattern(32 << 20);  // beyond every buffer on the way
  On("/big", {.body = payload});
  Engine engine;
  Driver d(engine, executor, server.Url("/big"), {.hold_after_bytes = 16384});
  ASSERT_EQ(d.Start(), Cronet_RESULT_SUCCESS);
  ASSERT_TRUE(d.WaitFor([&] { return !d.body.empty(); }));
  // Nothing more is delivered while the consumer holds its buffer.
  executor.RunSync([] {});
  {
    std::lock_guard<std::mutex> lock(d.mu_);
    EXPECT_EQ(d.read_sizes.size(), 1u);
  }
  d.ResumeReading();
  ASSERT_TRUE(d.WaitDone());
  ExpectCleanDelivery(d);
  EXPECT_TRUE(d.body == payload);
}

TEST_F(RivletTest, ResponseHeadersKeepOrderAndRepeats) {
  On("/h", Raw("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-One: 1\r\nSet-Cookie: b=2\r\nContent-Length: 2\r\n\r\nok"));
  Engine engine;
  Driver d(engine, executor, server.Url("/h"), {});
  ASSERT_TRUE(d.Run());
  std::vector<std::pair<std::string, std::string>> want = {
      {"Set-Cookie", "a=1"}, {"X-One", "1"}, {"Set-Cookie", "b=2"}, {"Content-Length", "2"}};
  EXPECT_EQ(d.headers, want);
  EXPECT_EQ(d.body, "ok");
}

}  // namespace
}  // namespace rivlet_test
