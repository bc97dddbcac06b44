/*
 * Exercises the POST client against a real local HTTP server and compares what arrives there, down
 * to the raw bytes, with what the caller gets back. The cases cover request framing, answers,
 * refused input, the error text for each failing step, the time limits, proxy choice and
 * certificate checks. The client's options are process-wide, so tests that change them work on a
 * saved copy and put it back. Failures are provoked with closed ports, held answers, a full accept
 * queue and bodies that break midway, so no outside host is needed.
 */
#include "tiny_tormel/tormel_http.h"

#include <gtest/gtest.h>
#include <vector>
#include <optional>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include "testing/http_server.h"
#include "win/proxy_settings.h"
#include "win/test_support.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"
#include "tiny_tormel/multipart_body.h"
#include "tiny_tormel/os_version.h"

namespace tormel {
namespace {

using zc::testing::HttpServer;
using zc::testing::RecordedRequest;
using zc::testing::ScriptedResponse;

// Each test gets its own server and temporary folder. The options are saved before the test body
// and restored in TearDown, which also runs after a failed assertion, so a shortened limit does
// not leak into the next test.
class TormelHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    saved_ = GetTormelHttpOptions();
  }
  void TearDown() override { SetTormelHttpOptions(saved_); }

  // A body whose file part holds `file_size` bytes.
  std::unique_ptr<MultipartBody> FileBody(size_t file_size, const std::string& form = "form") {
    // The form text comes before the file part in the body, and the file is all 'z', so expected
    // chunks can be rebuilt from their sizes alone.
    auto body = std::make_unique<MultipartBody>();
    body->SetFormText(form);
    body->SetFilePart(dir_.WriteFile("x.dmp", std::string(file_size, 'z')), "multipart/form-data",
                      "upload_file_minidump");
    // Prepare has to succeed before the body is sent; BodyErrorEndsTheUpload shows what happens
    // without it.
    EXPECT_TRUE(body->Prepare());
    return body;
  }

  HttpServer server_;
  zc::testing::ScopedTempDir dir_;
  TormelHttpOptions saved_;
};

TEST_F(TormelHttpTest, PostBodySendsExactRequest) {
  server_.SetResponse("/p", ScriptedResponse::Status(204));
  TormelHttpResponse r;
  // The fragment is not sent, the query is; no content coding is announced
  // for a body that is not compressed.
  PostBody(server_.Url("/p?x=1#frag"), "{\"a\":1}", "application/json", 7, r);
  EXPECT_EQ(r.status_code, 204);
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(server_.request_count(), 1u);
  // Comparing the whole request also catches headers libcurl would add by itself, such as Accept
  // or Expect. The length 7 is exactly the size of {"a":1}.
  EXPECT_EQ(server_.requests()[0].raw,
            "POST /p?x=1 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n"
            "User-Agent: Tormel-Native-Net2022\r\n"
            "Content-Type: application/json\r\n"
            "Accept-Encoding: deflate \r\n"
            "Content-Length: 7\r\n"
            "\r\n"
            "{\"a\":1}");
}

// The smaller of the given length and the body's size wins: 3 of 6 bytes sends "abc", and 100 for
// a 2-byte body sends only "ab".
TEST_F(TormelHttpTest, PostBodySendsNoMoreThanTheBodyHolds) {
  TormelHttpResponse r;
  PostBody(server_.Url("/p"), "abcdef", "text/plain", 3, r);
  EXPECT_EQ(server_.requests().at(0).body, "abc");
  PostBody(server_.Url("/p"), "ab", "text/plain", 100, r);
  EXPECT_EQ(server_.requests().at(1).body, "ab");
}

TEST_F(TormelHttpTest, StatusAndAnswerBody) {
  std::string big(10000, 'q');  // read in several pieces
  ScriptedResponse chunked = ScriptedResponse::Ok(big);
  chunked.chunked = true;
  // The listed sizes cover 7097 of the 10000 bytes, with uneven pieces down to a single byte, so
  // the answer must be joined correctly across chunk borders.
  chunked.chunk_sizes = {4096, 1, 3000};
  struct Case {
    ScriptedResponse answer;
    int status;
    std::string body;
  } cases[] = {
      {ScriptedResponse::Status(204), 204, ""},
      {ScriptedResponse::Ok("fine"), 200, "fine"},
      {ScriptedResponse::Status(500, "oops"), 500, "oops"},
      {chunked, 200, big},
  };
  for (const Case& c : cases) {
    server_.QueueResponse(c.answer);
    // A fresh response for each case, since an error left from one case would be kept and fail the
    // next check.
    TormelHttpResponse r;
    PostBody(server_.Url("/s"), "{}", "application/json", 2, r);
    EXPECT_EQ(r.status_code, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.error, "");  // any answer is no failure of the client
  }
}

TEST_F(TormelHttpTest, UnusableUrlsOrHeadersFailToPrepare) {
  // These fail at different gates: the first two do not parse, ftp and file are refused for their
  // scheme, and the last one is stopped by the check for line breaks.
  const char* urls[] = {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd",
                        "http://127.0.0.1:1/a\r\nX: y"};
  for (const char* url : urls) {
    TormelHttpResponse r;
    PostBody(url, "{}", "application/json", 2, r);
    EXPECT_EQ(r.status_code, 0) << url;
    EXPECT_EQ(r.error, "Failed to prepare win http request.") << url;
    MultipartBody body;
    // The result is not checked because the URL is refused before the body is read.
    body.Prepare();
    TormelHttpResponse m;
    PostMultipart(url, body, m);
    EXPECT_EQ(m.error, "Failed to prepare win http request.") << url;
  }
  TormelHttpResponse r;
  // Here the URL is fine and only the content type holds a line break, so this reaches the second
  // check in PostBody.
  PostBody(server_.Url("/p"), "{}", "text/plain\r\nX-Injected: 1", 2, r);
  EXPECT_EQ(r.error, "Failed to prepare win http request.");
  // Proves that the refusal comes before anything is sent, not merely that an error is reported.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TormelHttpTest, FailuresNameTheirStep) {
  // A port nobody listens on.
  uint16_t closed_port;
  {
    // The server only serves to obtain a port number; once the scope ends it is gone and
    // connecting there is refused.
    HttpServer gone;
    ASSERT_TRUE(gone.Start());
    closed_port = gone.port();
  }
  std::string refused = "http://127.0.0.1:" + std::to_string(closed_port) + "/p";
  TormelHttpResponse r;
  PostBody(refused, "{}", "application/json", 2, r);
  EXPECT_EQ(r.status_code, 0);
  EXPECT_TRUE(r.error.starts_with("Failed to Send Request. Last Error Code:")) << r.error;
  EXPECT_EQ(r.error, "Failed to Send Request. Last Error Code:111");  // ECONNREFUSED

  auto body = FileBody(10);
  TormelHttpResponse m;
  PostMultipart(refused, *body, m);
  EXPECT_EQ(m.status_code, 0);
  // Same failure and number as above, but the multipart call adds its running suffix.
  EXPECT_EQ(m.error, "Failed to Send Request. Last Error Code:111. Is_running: true");

  // The server reads the request and closes without answering.
  server_.QueueResponse(ScriptedResponse::CloseEarly(0));
  TormelHttpResponse cut;
  // The two body bytes have gone out by the time the connection closes, so the failure counts as
  // receiving, not writing.
  PostBody(server_.Url("/p"), "{}", "application/json", 2, cut);
  EXPECT_EQ(cut.status_code, 0);
  EXPECT_TRUE(cut.error.starts_with("Failed to receive response. Last Error Code:")) << cut.error;

  // The first failure's text is kept.
  TormelHttpResponse again;
  // Presets the error as an earlier call would have left it; SetError must not replace it.
  again.error = "earlier";
  PostBody(refused, "{}", "application/json", 2, again);
  EXPECT_EQ(again.error, "earlier");
}

// Connecting has its own limit, not the sum of the resolve and connect ones.
TEST_F(TormelHttpTest, ConnectLimitBoundsTheConnectAlone) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port is left at 0, so the system picks a free one, which getsockname reads back below.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // The smallest backlog, and nothing here calls accept, so the few connections made below are
  // enough to fill the queue.
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // A full accept queue: later handshakes get no answer.
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because a connect that gets no answer would otherwise hang the test itself.
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    fillers.push_back(f);
  }
  TormelHttpOptions o = saved_;
  // libcurl's own bound is the sum, here 60.3 s. Finishing within 30 s is therefore possible only
  // if the progress callback applies the 300 ms connect limit by itself.
  o.resolve_timeout = std::chrono::milliseconds(60000);
  o.connect_timeout = std::chrono::milliseconds(300);
  SetTormelHttpOptions(o);
  const auto start = std::chrono::steady_clock::now();
  TormelHttpResponse r;
  PostBody("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/p", "{}", "application/json", 2, r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // 28 is CURLE_OPERATION_TIMEDOUT. The callback's abort has a different code, so this also checks
  // that Finish rewrites it.
  EXPECT_EQ(r.error, "Failed to Send Request. Last Error Code:28");
  for (int f : fillers) ::close(f);
  ::close(listener);
}

// The machine's WinHTTP proxy record decides, never the environment.
TEST_F(TormelHttpTest, UsesTheMachineProxyRecord) {
  HttpServer proxy;
  ASSERT_TRUE(proxy.Start());
  // Both servers answer 204, so the status alone does not tell which way a request went; the
  // proxy's request count does.
  proxy.SetDefaultResponse(ScriptedResponse::Status(204));
  server_.SetDefaultResponse(ScriptedResponse::Status(204));
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    const char* name;
    // No value means that no record is written for the case, which must lead to a direct
    // connection.
    std::optional<std::pair<std::string, std::string>> record;  // proxy, bypass
    bool via_proxy;
  };
  const std::vector<Case> cases = {
      {"no record", std::nullopt, false},
      {"one proxy for all", std::pair{at, std::string()}, true},
      {"per scheme", std::pair{"https=127.0.0.1:1;http=" + at, std::string()}, true},
      {"only for https", std::pair{"https=" + at, std::string()}, false},
      {"bypassed", std::pair{at, std::string("<local>;127.0.0.*")}, false},
  };
  // Points the environment at a port where no proxy is expected, so a request that followed it
  // would fail instead of returning 204.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win::testing::MachineRootForTest root;
    if (c.record) {
      win::ConnectionSettings settings;
      settings.flags = win::PROXY_TYPE_PROXY;
      settings.proxy = c.record->first;
      settings.bypass = c.record->second;
      ASSERT_EQ(win::WriteWinHttpConnectionSettings(settings), 0u);
    }
    // The proxy server is shared by all cases, so only the growth of its count says anything about
    // the current one.
    const size_t before_proxy = proxy.request_count();
    TormelHttpResponse r;
    PostBody(server_.Url("/p"), "{}", "application/json", 2, r);
    EXPECT_EQ(r.status_code, 204) << r.error;
    EXPECT_EQ(proxy.request_count() > before_proxy, c.via_proxy);
    if (c.via_proxy) {
      // A request through an HTTP proxy carries the absolute URL in its request line, not just the
      // path.
      EXPECT_EQ(proxy.requests().back().target, server_.Url("/p"));
    }
  }
  unsetenv("http_proxy");
}

TEST_F(TormelHttpTest, ReceiveTimeOut) {
  TormelHttpOptions o = saved_;
  // Only the receive limit is shortened. The request goes out normally and the held answer then
  // runs into this limit, which gives the receive wording.
  o.receive_timeout = std::chrono::milliseconds(50);
  SetTormelHttpOptions(o);
  server_.QueueResponse(ScriptedResponse::Hold());
  TormelHttpResponse r;
  PostBody(server_.Url("/p"), "{}", "application/json", 2, r);
  EXPECT_EQ(r.status_code, 0);
  EXPECT_TRUE(r.error.starts_with("Failed to receive response.")) << r.error;
  // Lets go of the request the server is still holding before the fixture is torn down.
  server_.ReleaseHeld();
}

TEST_F(TormelHttpTest, MultipartIsChunkedOnePortionPerChunk) {
  server_.SetResponse("/m", ScriptedResponse::Status(204));
  // Portions: the head (4 bytes of form, boundary line, part header), one
  // full portion, a 10-byte rest, the closing boundary.
  auto body = FileBody(kMaxChunk + 10, "form");
  TormelHttpResponse r;
  PostMultipart(server_.Url("/m"), *body, r);
  EXPECT_EQ(r.status_code, 204);
  ASSERT_EQ(server_.request_count(), 1u);
  RecordedRequest req = server_.requests()[0];
  const std::string head =
      "POST /m HTTP/1.1\r\n"
      "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n"
      "User-Agent: Tormel-Native-Net2022\r\n"
      "Content-Type: multipart/form-data; boundary=10bPoAuRnFdAaIrTy24\r\n"
      "Accept-Encoding: deflate\r\n"
      "Transfer-Encoding: chunked\r\n"
      "\r\n";
  const std::string part_head =
      "form--10bPoAuRnFdAaIrTy24\r\n"
      "Content-Disposition: form-data; name=\"upload_file_minidump\"; filename=\"x.dmp\"\r\n"
      "Content-Type: multipart/form-data\r\n\r\n";
  char hex[16];
  // The head's chunk size is computed from the text, so only the sizes of the other portions are
  // fixed numbers below.
  snprintf(hex, sizeof(hex), "%zx", part_head.size());
  const std::string closing = "\r\n--10bPoAuRnFdAaIrTy24--";
  // Chunk sizes are hexadecimal: 8000 is a full portion of 32768 bytes, "a" the remaining 10, and
  // 19 the 25 bytes of the closing line (CR LF, two dashes, the 19-character boundary, two
  // dashes). The zero chunk ends the body.
  EXPECT_EQ(req.raw, head + hex + "\r\n" + part_head + "\r\n" + "8000\r\n" +
                         std::string(kMaxChunk, 'z') + "\r\n" + "a\r\n" +
                         std::string(10, 'z') + "\r\n" + "19\r\n" + closing + "\r\n" +
                         "0\r\n\r\n");
  EXPECT_EQ(req.chunk_size_lines, (std::vector<std::string>{hex, "8000", "a", "19"}));
}

TEST_F(TormelHttpTest, BodyErrorEndsTheUpload) {
  server_.SetResponse("/m", ScriptedResponse::Status(204));
  // Without Prepare the body cannot deliver a portion. The read callback then aborts the upload,
  // which a multipart call reports with the send wording, not the write one.
  MultipartBody unprepared;
  TormelHttpResponse r;
  PostMultipart(server_.Url("/m"), unprepared, r);
  EXPECT_EQ(r.status_code, 0);
  EXPECT_TRUE(r.error.starts_with("Failed to Send Request. Last Error Code:")) << r.error;
  EXPECT_TRUE(r.error.ends_with(". Is_running: true")) << r.error;
}

TEST_F(TormelHttpTest, ShrinkingFileFailsTheUpload) {
  server_.SetResponse("/m", ScriptedResponse::Status(204));
  auto body = FileBody(3 * kMaxChunk);
  std::string portion;
  // Taking two portions by hand fixes the file size the body expects before the file is cut. The
  // upload then continues from the third portion.
  ASSERT_GT(body->NextChunk(portion), 0);                   // head
  ASSERT_EQ(body->NextChunk(portion), int64_t{kMaxChunk});  // size measured here
  // Leaves 32868 bytes of the original 98304. After the first full portion only 100 bytes remain
  // where 65536 are still expected.
  std::filesystem::resize_file(dir_.path() / "x.dmp", kMaxChunk + 100);
  TormelHttpResponse r;
  PostMultipart(server_.Url("/m"), *body, r);
  // The service never sees a complete body, so it cannot accept it.
  EXPECT_EQ(r.status_code, 0);
  EXPECT_TRUE(r.error.starts_with("Failed to Send Request.")) << r.error;
}

// Uses no fixture, so it saves the options and puts them back itself.
TEST(TormelHttpsTest, VerifiesTheServerCertificate) {
  auto ca = zc::testing::TestCa::Create();
  ASSERT_TRUE(ca);
  HttpServer::Options so;
  so.tls = ca.get();
  HttpServer server(so);
  ASSERT_TRUE(server.Start());
  server.SetResponse("/p", ScriptedResponse::Status(204));
  TormelHttpOptions saved = GetTormelHttpOptions();

  TormelHttpOptions o = saved;
  // Trusts only the test's own CA, so success depends on the server's certificate being signed by
  // it.
  o.ca_file = ca->ca_cert_path();
  SetTormelHttpOptions(o);
  // The certificate has to match the host in the URL, so the address and the name are both tried.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    TormelHttpResponse r;
    PostBody("https://" + host + ":" + std::to_string(server.port()) + "/p", "{}",
             "application/json", 2, r);
    EXPECT_EQ(r.status_code, 204) << host << " " << r.error;
  }

  // Systems before 8.1 pin the older protocol range; that still connects.
  win::SetOsVersionSourceForTesting([] {
    win::OsVersionFacts f;
    f.system_library_file_os = 0x40004;
    f.native_library_loaded = true;
    // 6.1 lies below 6.3, the version number of Windows 8.1, so OpenPostRequest takes its branch
    // for older systems.
    f.nt_version_numbers = win::OsVersionNumbers{6, 1, 7601};
    return f;
  });
  ResetOsVersionForTesting();
  // Without this check the request below could pass on the default protocol range and prove
  // nothing about the older one.
  ASSERT_FALSE(IsAtLeastWindows81());
  TormelHttpResponse old_system;
  PostBody(server.Url("/p"), "{}", "application/json", 2, old_system);
  EXPECT_EQ(old_system.status_code, 204) << old_system.error;
  // Put back before the last case, so that one runs with the real version again.
  win::SetOsVersionSourceForTesting(nullptr);
  ResetOsVersionForTesting();

  // A CA that did not sign the server's certificate.
  auto other = zc::testing::TestCa::Create();
  o.ca_file = other->ca_cert_path();
  SetTormelHttpOptions(o);
  TormelHttpResponse r;
  PostBody(server.Url("/p"), "{}", "application/json", 2, r);
  EXPECT_EQ(r.status_code, 0);
  // The certificate is rejected during the handshake, before any request bytes go out, so the
  // failure belongs to the send step.
  EXPECT_TRUE(r.error.starts_with("Failed to Send Request.")) << r.error;
  SetTormelHttpOptions(saved);
}

}  // namespace
}  // namespace tormel
