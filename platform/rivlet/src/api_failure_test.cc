// Failures through the flat interface: network errors, calls out of order,
// null handles.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api_test_support.h"

namespace rivlet_test {
namespace {

int RefusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // bound, never listening: connections are refused
  return ntohs(addr.sin_port);
}

TEST_F(RivletTest, NetworkFailuresMapToErrorCodes) {
  On("/reset", {.reset = true});
  On("/nothing", ScriptedResponse::CloseEarly(0));
  On("/short", Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", /*close=*/true));
  On("/silent", ScriptedResponse::Hold());  // until the client leaves
  On("/bad-status", Raw("HTTP/1.1 abc Nope\r\nContent-Length: 2\r\n\r\nok", /*close=*/true));
  On("/two-lengths", Raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n0123456", true));
  On("/big-line", Raw("HTTP/1.1 200 OK\r\nX-Big: " + std::string(300000, 'a') + "\r\n\r\n", true));
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "X-H" + std::to_string(i) + ": " + std::string(90, 'b') + "\r\n";
  On("/big-head", Raw("HTTP/1.1 200 OK\r\n" + many + "Content-Length: 2\r\n\r\nok", true));
  struct Case {
    const char* name;
    std::string url;
    int read_timeout_ms;
    int code;
    int internal_code;
    bool head_seen;
  };
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/", 0, 7, -102, false},
      {"reset", server.Url("/reset"), 0, 8, -101, false},
      {"closed without answer", server.Url("/nothing"), 0, 11, -324, false},
      {"body shorter than its length", server.Url("/short"), 0, 11, -354, true},
      {"read time-out", server.Url("/silent"), 50, 4, -7, false},
      {"status line that is not HTTP", server.Url("/bad-status"), 0, 11, -363, false},
      {"two different lengths", server.Url("/two-lengths"), 0, 11, -346, false},
      {"a header line past libcurl's limit", server.Url("/big-line"), 0, 11, -325, false},
      {"a head past 256 KiB", server.Url("/big-head"), 0, 11, -325, false},
  };
  Engine engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d(engine, executor, c.url, {.read_timeout_ms = c.read_timeout_ms});
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.terminal, "failed");
    EXPECT_EQ(d.error_code, c.code);
    EXPECT_EQ(d.internal_code, c.internal_code);
    EXPECT_EQ(d.status != 0, c.head_seen);
  }
}

TEST_F(RivletTest, CallsOutOfOrderAreRefused) {
  Engine engine;
  On("/r", {.body = "x"});
  // A second start, reads and redirects at the wrong time.
  Driver d(engine, executor, server.Url("/r"), {});
  EXPECT_EQ(Cronet_UrlRequest_FollowRedirect(d.request()), Cronet_RESULT_ILLEGAL_STATE_UNEXPECTED_REDIRECT);
  Cronet_BufferPtr b = Cronet_Buffer_Create();
  Cronet_Buffer_InitWithAlloc(b, 10);
  EXPECT_EQ(Cronet_UrlRequest_Read(d.request(), b), Cronet_RESULT_ILLEGAL_STATE_UNEXPECTED_READ);
  Cronet_Buffer_Destroy(b);
  ASSERT_EQ(d.Start(), Cronet_RESULT_SUCCESS);
  EXPECT_EQ(d.Start(), Cronet_RESULT_ILLEGAL_STATE_REQUEST_ALREADY_STARTED);
  ASSERT_TRUE(d.WaitDone());

  struct Case {
    const char* name;
    std::string url;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    Cronet_RESULT result;
  };
  const std::vector<Case> cases = {
      {"other scheme", "ftp://127.0.0.1/x", "", {}, Cronet_RESULT_ILLEGAL_ARGUMENT},
      {"not a url", "127.0.0.1 x", "", {}, Cronet_RESULT_ILLEGAL_ARGUMENT},
      {"bad method", server.Url("/"), "GE T", {}, Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_HTTP_METHOD},
      {"line feed in value", server.Url("/"), "", {{"X-A", "a\r\nX-B: b"}}, Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_HTTP_HEADER},
      {"bad name", server.Url("/"), "", {{"X A", "a"}}, Cronet_RESULT_ILLEGAL_ARGUMENT_INVALID_HTTP_HEADER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver bad(engine, executor, c.url, {.method = c.method, .headers = c.headers});
    EXPECT_EQ(bad.init_result, c.result);
    EXPECT_EQ(bad.Start(), Cronet_RESULT_ILLEGAL_STATE_REQUEST_NOT_INITIALIZED);
  }
}

TEST(RivletFatalTest, NullHandleEndsTheProcessWithCodeSeven) {
  EXPECT_EXIT(Cronet_Buffer_GetSize(nullptr), ::testing::ExitedWithCode(7), "null handle");
  EXPECT_EXIT(Cronet_UrlRequest_Cancel(nullptr), ::testing::ExitedWithCode(7), "Cronet_UrlRequest_Cancel");
}

}  // namespace
}  // namespace rivlet_test
