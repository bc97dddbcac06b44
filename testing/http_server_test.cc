#include "testing/http_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "testing/test_ca.h"
#include "testing/test_proxy.h"

namespace zc::testing {
namespace {

struct CurlResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
};

size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct ChunkedSource {
  std::vector<std::string> pieces;
  size_t next = 0;
};

// Hands libcurl one piece per call, so each becomes one chunk.
size_t ReadPiece(char* buf, size_t size, size_t n, void* src) {
  auto* s = static_cast<ChunkedSource*>(src);
  if (s->next >= s->pieces.size()) return 0;
  const std::string& p = s->pieces[s->next++];
  if (p.size() > size * n) return CURL_READFUNC_ABORT;
  memcpy(buf, p.data(), p.size());
  return p.size();
}

class Curl {
 public:
  Curl() : h_(curl_easy_init()) {
    curl_easy_setopt(h_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, 10000L);
  }
  ~Curl() {
    curl_slist_free_all(list_);
    curl_easy_cleanup(h_);
  }
  CURL* get() { return h_; }
  void AddHeader(const char* h) { list_ = curl_slist_append(list_, h); }
  CurlResult Perform(const std::string& url) {
    CurlResult r;
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &r.headers);
    if (list_) curl_easy_setopt(h_, CURLOPT_HTTPHEADER, list_);
    r.code = curl_easy_perform(h_);
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &r.status);
    return r;
  }

 private:
  CURL* h_;
  curl_slist* list_ = nullptr;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  HttpServer server_;
};

TEST_F(HttpServerTest, RecordsRawRequestAndAnswersByPath) {
  server_.SetResponse("/hello", ScriptedResponse::Ok("world"));
  Curl c;
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, "a=1&b=2");
  c.AddHeader("X-Test: yes");
  c.AddHeader("Expect:");
  CurlResult r = c.Perform(server_.Url("/hello?q=1"));
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "world");

  ASSERT_EQ(server_.request_count(), 1u);
  RecordedRequest req = server_.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/hello?q=1");
  EXPECT_EQ(req.Path(), "/hello");
  EXPECT_EQ(req.version, "HTTP/1.1");
  EXPECT_EQ(req.Header("x-test"), "yes");
  EXPECT_EQ(req.Header("content-length"), "7");
  EXPECT_EQ(req.body, "a=1&b=2");
  EXPECT_TRUE(req.raw.starts_with("POST /hello?q=1 HTTP/1.1\r\n"));
  EXPECT_TRUE(req.raw.ends_with("\r\n\r\na=1&b=2"));

  // Unknown paths get the default answer.
  EXPECT_EQ(Curl().Perform(server_.Url("/other")).status, 404);
}

TEST_F(HttpServerTest, DecodesChunkedUploadAndKeepsFraming) {
  Curl c;
  ChunkedSource src{{"hello", std::string(32768, 'x'), "!"}};
  curl_easy_setopt(c.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(c.get(), CURLOPT_READFUNCTION, ReadPiece);
  curl_easy_setopt(c.get(), CURLOPT_READDATA, &src);
  curl_easy_setopt(c.get(), CURLOPT_UPLOAD_BUFFERSIZE, 65536L);
  c.AddHeader("Transfer-Encoding: chunked");
  c.AddHeader("Expect:");
  ASSERT_EQ(c.Perform(server_.Url("/up")).code, CURLE_OK);
  RecordedRequest req = server_.requests().at(0);
  EXPECT_TRUE(req.chunked);
  EXPECT_EQ(req.chunk_sizes, (std::vector<size_t>{5, 32768, 1}));
  EXPECT_EQ(req.chunk_size_lines, (std::vector<std::string>{"5", "8000", "1"}));
  EXPECT_EQ(req.body, "hello" + std::string(32768, 'x') + "!");
  EXPECT_TRUE(req.raw.ends_with("\r\n5\r\nhello\r\n8000\r\n" + std::string(32768, 'x') +
                                "\r\n1\r\n!\r\n0\r\n\r\n"));
}

TEST_F(HttpServerTest, AnswersExpectContinue) {
  Curl c;
  std::string big(5000, 'b');
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, big.c_str());
  c.AddHeader("Expect: 100-continue");
  CurlResult r = c.Perform(server_.Url("/x"));
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(server_.requests().at(0).body, big);
}

TEST_F(HttpServerTest, SendsChunkedAnswersInGivenPieces) {
  ScriptedResponse resp = ScriptedResponse::Ok("abcdefghij");
  resp.chunked = true;
  resp.chunk_sizes = {3, 3};
  resp.delay_between_parts = std::chrono::milliseconds(5);
  resp.headers.emplace_back("X-Extra", "1");
  server_.SetResponse("/c", resp);
  CurlResult r = Curl().Perform(server_.Url("/c"));
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.body, "abcdefghij");
  EXPECT_NE(r.headers.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(r.headers.find("X-Extra: 1"), std::string::npos);
}

TEST_F(HttpServerTest, QueuesAnswerInOrderBeforeFixedOnes) {
  server_.SetResponse("/s", ScriptedResponse::Status(204));
  server_.QueueResponse("/s", ScriptedResponse::Status(500));
  server_.QueueResponse(ScriptedResponse::Status(201));
  EXPECT_EQ(Curl().Perform(server_.Url("/s")).status, 500);
  EXPECT_EQ(Curl().Perform(server_.Url("/s")).status, 201);
  EXPECT_EQ(Curl().Perform(server_.Url("/s")).status, 204);
  EXPECT_EQ(Curl().Perform(server_.Url("/s")).status, 204);
}

TEST_F(HttpServerTest, HandlerSeesRequestFirst) {
  server_.SetHandler([](const RecordedRequest& r) -> std::optional<ScriptedResponse> {
    if (r.Path() == "/h") return ScriptedResponse::Ok("from handler");
    return std::nullopt;
  });
  server_.SetResponse("/f", ScriptedResponse::Ok("fixed"));
  EXPECT_EQ(Curl().Perform(server_.Url("/h")).body, "from handler");
  EXPECT_EQ(Curl().Perform(server_.Url("/f")).body, "fixed");
}

TEST_F(HttpServerTest, KeepAliveReusesOneConnection) {
  server_.SetResponse("/k", ScriptedResponse::Ok("k"));
  Curl c;
  ASSERT_EQ(c.Perform(server_.Url("/k")).code, CURLE_OK);
  ASSERT_EQ(c.Perform(server_.Url("/k")).code, CURLE_OK);
  EXPECT_EQ(server_.connection_count(), 1u);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].connection_index, 0u);

  ScriptedResponse closing = ScriptedResponse::Ok("bye");
  closing.close_connection = true;
  server_.SetResponse("/k", closing);
  CurlResult r = c.Perform(server_.Url("/k"));
  EXPECT_NE(r.headers.find("Connection: close"), std::string::npos);
  ASSERT_EQ(c.Perform(server_.Url("/k")).code, CURLE_OK);
  EXPECT_EQ(server_.connection_count(), 2u);
}

TEST_F(HttpServerTest, EarlyCloseAndRawAnswers) {
  const size_t head_size =
      std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n")
          .size();
  ScriptedResponse in_body = ScriptedResponse::Ok("0123456789");
  in_body.close_after_bytes = head_size + 4;
  ScriptedResponse raw;
  raw.raw = "HTTP/1.1 299 Odd\r\nContent-Length: 2\r\n\r\nok";
  struct Case {
    ScriptedResponse response;
    CURLcode code;
    long status;
    std::string body;
  } cases[] = {
      {ScriptedResponse::CloseEarly(0), CURLE_GOT_NOTHING, 0, ""},
      {in_body, CURLE_PARTIAL_FILE, 200, "0123"},
      {raw, CURLE_OK, 299, "ok"},
  };
  for (const Case& c : cases) {
    server_.QueueResponse(c.response);
    CurlResult r = Curl().Perform(server_.Url("/e"));
    EXPECT_EQ(r.code, c.code) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // The queue is used up; the next request gets the default.
  EXPECT_EQ(Curl().Perform(server_.Url("/e")).status, 404);
}

TEST_F(HttpServerTest, ResetsAndStreamsBodiesItDoesNotHold) {
  ScriptedResponse reset;
  reset.reset = true;
  server_.SetResponse("/reset", reset);
  CurlResult r = Curl().Perform(server_.Url("/reset"));
  EXPECT_EQ(r.code, CURLE_RECV_ERROR) << curl_easy_strerror(r.code);

  ScriptedResponse streamed;
  streamed.body_source = [](uint64_t offset, size_t max) {
    std::string piece(std::min<size_t>(max, 3), ' ');
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + (offset + i) % 26);
    return piece;
  };
  streamed.body_source_length = 30;
  server_.SetResponse("/streamed", streamed);
  r = Curl().Perform(server_.Url("/streamed"));
  EXPECT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.body, "abcdefghijklmnopqrstuvwxyzabcd");
  EXPECT_NE(r.headers.find("Content-Length: 30"), std::string::npos) << r.headers;
  // Each easy handle closed its connection when it ended.
  EXPECT_TRUE(server_.WaitForClosedConnections(2));
  EXPECT_EQ(server_.closed_connection_count(), 2u);
}

TEST_F(HttpServerTest, HeldRequestTimesOutAndIsReleased) {
  server_.QueueResponse(ScriptedResponse::Hold());
  Curl c;
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, 200L);
  EXPECT_EQ(c.Perform(server_.Url("/hold")).code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(server_.request_count(), 1u);
  server_.ReleaseHeld();
  EXPECT_EQ(Curl().Perform(server_.Url("/hold")).status, 404);
}

TEST_F(HttpServerTest, StopEndsHeldConnections) {
  server_.QueueResponse(ScriptedResponse::Hold());
  std::thread client([&] {
    Curl c;
    EXPECT_NE(c.Perform(server_.Url("/hold")).code, CURLE_OK);
  });
  ASSERT_TRUE(server_.WaitForRequests(1));
  server_.Stop();
  client.join();
}

class TlsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = TestCa::Create();
    ASSERT_TRUE(ca_);
    HttpServer::Options o;
    o.tls = ca_.get();
    server_ = std::make_unique<HttpServer>(o);
    ASSERT_TRUE(server_->Start());
    server_->SetResponse("/s", ScriptedResponse::Ok("secure"));
  }
  std::unique_ptr<TestCa> ca_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(TlsServerTest, TrustedWithTheTestCaForNameAndAddress) {
  EXPECT_TRUE(server_->BaseUrl().starts_with("https://127.0.0.1:"));
  for (std::string host : {"127.0.0.1", "localhost"}) {
    Curl c;
    curl_easy_setopt(c.get(), CURLOPT_CAINFO, ca_->ca_cert_path().c_str());
    std::string url = "https://" + host + ":" + std::to_string(server_->port()) + "/s";
    CurlResult r = c.Perform(url);
    EXPECT_EQ(r.code, CURLE_OK) << host << ": " << curl_easy_strerror(r.code);
    EXPECT_EQ(r.body, "secure");
  }
}

TEST_F(TlsServerTest, UntrustedWithoutTheCa) {
  auto other = TestCa::Create();
  ASSERT_TRUE(other);
  Curl c;
  curl_easy_setopt(c.get(), CURLOPT_CAINFO, other->ca_cert_path().c_str());
  EXPECT_EQ(c.Perform(server_->Url("/s")).code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST(TestCaTest, WritesPemFiles) {
  auto ca = TestCa::Create();
  ASSERT_TRUE(ca);
  EXPECT_TRUE(ca->ca_cert_pem().starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_TRUE(ca->leaf_key_pem().starts_with("-----BEGIN PRIVATE KEY-----"));
  EXPECT_EQ(ReadFileToString(ca->leaf_cert_path()), ca->leaf_cert_pem());
}

class TestProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(proxy_.Start());
    ASSERT_TRUE(server_.Start());
    server_.SetResponse("/p", ScriptedResponse::Ok("through"));
  }
  CurlResult Via(const std::string& url, const char* userpwd, bool tunnel) {
    Curl c;
    curl_easy_setopt(c.get(), CURLOPT_NOPROXY, "");
    curl_easy_setopt(c.get(), CURLOPT_PROXY, proxy_.Url().c_str());
    if (userpwd) curl_easy_setopt(c.get(), CURLOPT_PROXYUSERPWD, userpwd);
    curl_easy_setopt(c.get(), CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    if (tunnel) curl_easy_setopt(c.get(), CURLOPT_HTTPPROXYTUNNEL, 1L);
    CurlResult r = c.Perform(url);
    if (tunnel && r.status == 0) curl_easy_getinfo(c.get(), CURLINFO_HTTP_CONNECTCODE, &r.status);
    return r;
  }
  TestProxy proxy_;
  HttpServer server_;
};

TEST_F(TestProxyTest, ForwardsAbsoluteUriWithRightCredentials) {
  CurlResult r = Via(server_.Url("/p"), "user:secret", false);
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "through");
  RecordedRequest req = server_.requests().at(0);
  EXPECT_EQ(req.target, "/p");
  EXPECT_FALSE(req.HasHeader("Proxy-Authorization"));
  auto seen = proxy_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, server_.Url("/p"));
  EXPECT_TRUE(seen[0].authorized);
}

TEST_F(TestProxyTest, TunnelsConnectWithRightCredentials) {
  CurlResult r = Via(server_.Url("/p"), "user:secret", true);
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.body, "through");
  auto seen = proxy_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, "127.0.0.1:" + std::to_string(server_.port()));
}

TEST_F(TestProxyTest, WrongOrMissingCredentialsGet407) {
  for (bool tunnel : {false, true}) {
    for (const char* cred : {"user:wrong", static_cast<const char*>(nullptr)}) {
      CurlResult r = Via(server_.Url("/p"), cred, tunnel);
      if (tunnel) {
        EXPECT_NE(r.code, CURLE_OK);
      } else {
        EXPECT_EQ(r.code, CURLE_OK);
      }
      EXPECT_EQ(r.status, 407);
    }
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TestProxyTest, RefusesTargetsOffLoopback) {
  CurlResult r = Via("http://192.0.2.1/p", "user:secret", false);
  EXPECT_EQ(r.status, 403);
}

}  // namespace
}  // namespace zc::testing
