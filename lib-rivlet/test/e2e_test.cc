// The client against the Rivlet library over loopback HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "async/panic.h"
#include "async/time.h"
#include "lib-rivlet/src/client/mod.h"
#include "lib-rivlet/test/missing_function.h"
#include "lib-rivlet/rivlet-sys/src/dynsys.h"
#include "lib-rivlet/rivlet-sys/src/lib.h"
#include "lib-rivlet/test/loopback_server.h"

namespace rivlet {
namespace {

using testing::LoopbackServer;
using zc::async::Task;

std::string settings_path() { return ::testing::TempDir() + "rivlet_e2e_settings.json"; }

// Starts the one global client at the first call; later calls skip the setup. The library is
// loaded before the first sys call, and the settings file is written before its path goes to the
// engine. A failed step aborts the whole run, since no test could work without the client.
const RivletClient& client() {
  static bool started = [] {
    if (!init_rivlet_library(RIVLET_PATH)) std::abort();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // engine starts. A request whose id is "fail-me" then fails with these codes.
    std::ofstream(settings_path()) << R"({"fail_requests": {"fail-me": {"stage": "request", "error_code": 9,
                                       "internal_code": -109}}})";
    EngineParams params;
    std::string options = "{\"rivlet_test_settings\": \"" + settings_path() + "\"}";
    sys::Cronet_EngineParams_experimental_options_set(params.get(), options.c_str());
    if (!RivletClient::init(params, {"t:rivlet", std::nullopt})) std::abort();
    return true;
  }();
  (void)started;
  return RivletClient::global();
}

// The server is shared by the whole suite, while the runtime is a plain member and so is new for
// each test.
class E2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new LoopbackServer(LOOPBACK_SERVER_JS); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The first test to run pays for starting the client. The port check stops a test early when
  // there is no server to talk to.
  void SetUp() override {
    client();
    ASSERT_GT(server_->port(), 0);
  }

  struct Result {
    std::expected<Response, RivletError> response;
    CompletionReceiver completion;
  };
  // Sends one request and blocks until its head or its failure arrives. The body is still unread
  // then, so the completion receiver is handed back for the test to wait on after it has drained
  // or dropped the body. A path starting with "http" is used as a full URL; others are resolved
  // against the server.
  Result fetch(const std::string& path, RequestHead head = {}, RivletBody body = RivletBody::empty(),
               bool follow = false, std::optional<AuthCredentials> creds = std::nullopt) {
    std::string url = path.starts_with("http") ? path : server_->url(path);
    auto params = UrlRequestParams::from_request(head);
    if (creds) params.set_auth_credentials(std::move(*creds));
    auto [tx, rx] = request_completion();
    // `url` lives until the end of the function, so its pointer stays valid while block_on runs
    // the future.
    auto fut = client().new_request(url.c_str(), std::move(params), follow, std::move(body), std::move(tx));
    auto r = rt_.block_on(std::move(fut));
    return Result{std::move(r), std::move(rx)};
  }
  // All of a body; the sizes of its chunks go to `sizes`.
  std::expected<std::string, std::string> drain(RivletBody& body, std::vector<std::size_t>* sizes = nullptr) {
    std::string all;
    for (;;) {
      auto item = rt_.block_on(body.next());
      // An empty item is the normal end of the body; an error item ends it with the error's text,
      // and the bytes gathered so far are dropped.
      if (!item) return all;
      if (auto* e = std::get_if<RivletError>(&*item)) return std::unexpected(e->to_string());
      const Chunk& c = std::get<Chunk>(*item);
      if (sizes) sizes->push_back(c->size());
      all += *c;
    }
  }
  // Moves the receiver away, so call it once per fetch.
  CompletionRecord completion(CompletionReceiver& rx) { return rt_.block_on(std::move(rx)).value(); }

  static LoopbackServer* server_;
  zc::async::ThreadPoolRuntime rt_{"e2e", 2};
};
LoopbackServer* E2eTest::server_ = nullptr;

TEST_F(E2eTest, StreamsAMebibyteInBoundedReads) {
  constexpr std::size_t kSize = 1 << 20;
  auto r = fetch("/big?n=" + std::to_string(kSize));
  ASSERT_TRUE(r.response) << r.response.error().to_string();
  EXPECT_EQ(r.response->head.status, 200);
  // The length must be known before any of the body is read.
  EXPECT_EQ(r.response->body.size_hint().exact(), kSize);
  std::vector<std::size_t> sizes;
  auto body = drain(r.response->body, &sizes);
  ASSERT_TRUE(body) << body.error();
  ASSERT_EQ(body->size(), kSize);
  // Byte i must be i % 251, so byte 4099 is 83. A lost or repeated 16384-byte read would shift the
  // pattern by 69, since 251 does not divide 16384. The step of 4099 takes 256 samples instead of
  // comparing a million bytes.
  for (std::size_t i = 0; i < kSize; i += 4099) ASSERT_EQ(static_cast<unsigned char>((*body)[i]), i % 251) << i;
  for (auto s : sizes) EXPECT_LE(s, 16384u);
  EXPECT_EQ(*completion(r.completion).outcome, 200);
}

TEST_F(E2eTest, BodilessAnswersEndNormally) {
  struct Case {
    const char* method;
    const char* path;
    std::uint16_t status;
  };
  // Three ways to have no body: the method forbids it, the status forbids it, or it is just empty.
  // None may look like an error or leave the completion waiting.
  for (auto c : {Case{"HEAD", "/head", 200}, Case{"GET", "/204", 204}, Case{"GET", "/empty", 200}}) {
    auto r = fetch(c.path, RequestHead{c.method, "", {}});
    ASSERT_TRUE(r.response) << c.path << ": " << r.response.error().to_string();
    EXPECT_EQ(r.response->head.status, c.status);
    auto body = drain(r.response->body);
    ASSERT_TRUE(body) << c.path << ": " << body.error();
    EXPECT_EQ(*body, "");
    auto done = completion(r.completion);
    ASSERT_TRUE(done.outcome) << c.path << ": " << done.outcome.error().to_string();
    EXPECT_EQ(*done.outcome, c.status);
  }
}

// Sends `chunks` pieces of `size` bytes, each after a short pause, then ends.
Task<> slow_producer(RivletBodySender tx, int chunks, std::size_t size) {
  for (int i = 0; i < chunks; ++i) {
    co_await zc::async::sleep(std::chrono::milliseconds(2));
    // Each piece has its own letter, so a piece lost or sent twice changes the byte sum that the
    // server reports.
    auto c = make_chunk(std::string(size, static_cast<char>('a' + i)));
    // A chunk handed back means that nobody takes the data any more, so the producer stops. There
    // is no closing call after the loop; the sender goes away with the coroutine.
    auto back = co_await tx.send_data(std::move(c));
    if (back) co_return;
  }
}

TEST_F(E2eTest, UploadsChunkedAndKnownLengthBodiesFromASlowProducer) {
  struct Case {
    bool known_length;
  };
  for (auto c : {Case{false}, Case{true}}) {
    const int chunks = 6;
    const std::size_t size = 20000;
    // The known length is 6 * 20000 = 120000 and has to match what the producer sends.
    auto [tx, body] = RivletBody::channel(c.known_length ? std::optional<std::uint64_t>(chunks * size) : std::nullopt);
    // The producer must be running before fetch, which blocks this thread while the upload needs
    // its data.
    auto producer = rt_.handle().spawn(slow_producer(std::move(tx), chunks, size));
    auto r = fetch("/upload", RequestHead{"POST", "", {{"Content-Type", "application/octet-stream"}}}, std::move(body));
    ASSERT_TRUE(r.response) << r.response.error().to_string();
    auto text = drain(r.response->body);
    ASSERT_TRUE(text);
    long sum = 0;
    // 20000 * (97 + 98 + ... + 102) = 11940000, which is below the modulus used in the comparison,
    // so the sum appears unreduced.
    for (int i = 0; i < chunks; ++i) sum += static_cast<long>(size) * ('a' + i);
    EXPECT_NE(text->find("\"bytes\":" + std::to_string(chunks * size)), std::string::npos) << *text;
    EXPECT_NE(text->find("\"sum\":" + std::to_string(sum % 1000000007)), std::string::npos) << *text;
    bool chunked = text->find("\"transfer-encoding\":\"chunked\"") != std::string::npos;
    // Without a known length the upload has to be chunked; with one it must not be.
    EXPECT_EQ(chunked, !c.known_length) << *text;
    (void)rt_.block_on(std::move(producer));
  }
}

TEST_F(E2eTest, RedirectIsReportedThenFollowed) {
  // Without following, the 302 itself is the response. The request is canceled at that point, so
  // its completion is an error although the response is valid.
  auto reported = fetch("/redirect");
  ASSERT_TRUE(reported.response);
  EXPECT_EQ(reported.response->head.status, 302);
  EXPECT_EQ(*reported.response->head.header("location"), "/head");
  EXPECT_EQ(*drain(reported.response->body), "");
  EXPECT_EQ(completion(reported.completion).outcome.error().to_string(), "Custom Error: request canceled");

  // The same path now ends at the redirect's target, whose body is "hello".
  auto followed = fetch("/redirect", {}, RivletBody::empty(), /*follow=*/true);
  ASSERT_TRUE(followed.response);
  EXPECT_EQ(followed.response->head.status, 200);
  EXPECT_EQ(*drain(followed.response->body), "hello");
}

TEST_F(E2eTest, DroppingTheBodyMidStreamClosesTheConnection) {
  auto r = fetch("/stall");
  ASSERT_TRUE(r.response);
  // Reading one chunk first proves that the body was streaming when it is dropped.
  auto first = rt_.block_on(r.response->body.next());
  ASSERT_TRUE(first && std::holds_alternative<Chunk>(*first));
  { auto gone = std::move(r.response->body); }
  // The server reports the close, so this shows that the cancel reached the connection and not
  // just the client's own state.
  EXPECT_EQ(server_->read_line(), "closed /stall");
  EXPECT_EQ(completion(r.completion).outcome.error().to_string(), "Custom Error: request canceled");
}

TEST_F(E2eTest, FailuresCarryRivletErrorCodes) {
  // A port with nobody listening: bind, learn the port, close.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which lets the system pick a free one; getsockname
  // then reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  auto refused = fetch("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
  ASSERT_FALSE(refused.response);
  ASSERT_EQ(refused.response.error().kind(), RivletError::Kind::kFailed);
  EXPECT_EQ(refused.response.error().failed().code, 7u);
  // Response and completion each receive the failure, so both must carry the code.
  EXPECT_EQ(completion(refused.completion).outcome.error().failed().code, 7u);

  // This id matches the entry in the settings file that client() wrote, so the failure is injected
  // even though the server would answer the path.
  auto injected = fetch("/head", RequestHead{"GET", "", {{"x-request-id", "fail-me"}}});
  ASSERT_FALSE(injected.response);
  EXPECT_EQ(injected.response.error().to_string(), "Cronet Error: code=9 / internal_code=-109");
}

TEST_F(E2eTest, RequestLogAndWireKeepSecretsAndRivletHeadersBack) {
  // The secrets travel by two routes, proxy credentials on the parameters and ordinary request
  // headers, and the log must show neither.
  AuthCredentials creds;
  sys::Cronet_AuthCredentials_username_set(creds.get(), "proxyuser");
  sys::Cronet_AuthCredentials_password_set(creds.get(), "proxy-pw-789");
  RequestHead head{"POST", "", {{"Authorization", "Bearer token-123"}, {"Cookie", "sid=cookie-456"},
                                {"x-rivlet-test", "steer"}}};
  auto r = fetch("/echo", head, RivletBody::full(make_chunk("x")), false, std::move(creds));
  ASSERT_TRUE(r.response) << r.response.error().to_string();
  auto echoed = drain(r.response->body);
  ASSERT_TRUE(echoed);
  EXPECT_NE(echoed->find("token-123"), std::string::npos);  // the server does get them
  // Headers with this prefix must not reach the server.
  EXPECT_EQ(echoed->find("x-rivlet"), std::string::npos) << *echoed;
  auto done = completion(r.completion);
  // The completion record still holds the request, so its log can be read after the transfer has
  // ended. The view only borrows the text, hence the copy below while `done` is alive.
  auto log = done.request.request_log();
  ASSERT_TRUE(log);
  std::string text(log->view());
  for (const char* secret : {"token-123", "cookie-456", "proxy-pw-789"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

TEST(E2eLoadDeathTest, LoadErrorsThenTheRightLibraryAndAMissingFunction) {
  // A loaded library stays with its process, so each case needs a child that has not loaded one
  // yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed load must not block a later one with the right path. The child reports through its
  // exit code, and _Exit skips static destructors.
  EXPECT_EXIT(
      {
        bool ok = true;
        auto bad = init_rivlet_library("/nonexistent/dir/librivlet.so");
        ok &= !bad && bad.error().to_string() == "LoadLibraryExW failed";
        ok &= init_rivlet_library(RIVLET_PATH).has_value();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A function absent from the library must not make loading fail, only the call to it.
  EXPECT_EXIT(
      std::_Exit(testing::MissingRequestLogFailsOnlyWhenCalled(RIVLET_MISSING_PATH) ? 0 : 1),
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rivlet
