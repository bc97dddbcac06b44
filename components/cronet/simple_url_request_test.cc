#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <chrono>
#include <atomic>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/time.h"
#include "base/waitable_event.h"
#include "components/cronet/simple_url_request_manager.h"
#include "net/net_errors.h"
#include "net/trust_store.h"
#include "net/url_request_context.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/test_ca.h"
#include "testing/test_proxy.h"
#include "testing/wait.h"

namespace zel {
namespace {

using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;
using zc::testing::TestCa;
using zc::testing::TestProxy;
using zc::testing::WaitFor;

constexpr auto kWait = base::Seconds(20);

// Records every callback; signals at completion.
class Client : public SimpleUrlRequestClient {
 public:
  struct Response {
    int32_t status;
    HeaderPairs headers;
    std::string info;
  };

  void OnResponse(int32_t status, const HeaderPairs& headers, const std::string& info) override {
    std::lock_guard<std::mutex> lock(mu);
    responses.push_back({status, headers, info});
  }
  void OnReadData(const char* data, uint32_t length, int64_t received) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      chunks.emplace_back(data, length);
      chunk_times.push_back(base::TimeTicks::Now());
      last_received = received;
    }
    if (on_data) on_data();
  }
  void OnCompleted(const SimpleUrlRequestResult* r) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      result = *r;
      ++completions;
    }
    if (on_completed) on_completed();
    done.Signal();
  }
  bool Wait() { return done.TimedWait(kWait); }

  std::mutex mu;
  std::vector<Response> responses;
  std::vector<std::string> chunks;
  std::vector<base::TimeTicks> chunk_times;
  int64_t last_received = 0;
  SimpleUrlRequestResult result;
  int completions = 0;
  std::function<void()> on_data;
  std::function<void()> on_completed;
  base::WaitableEvent done;
};

SimpleUrlRequestParams Params(const std::string& url, const std::shared_ptr<Client>& client) {
  SimpleUrlRequestParams p;
  p.url = net::GURL(url);
  p.client = client;
  return p;
}

class FakeTrustStore : public net::TrustStoreSource {
 public:
  std::vector<std::string> GetExtraRootCertificates() override {
    std::lock_guard<std::mutex> lock(mu);
    return roots;
  }
  void Add(std::string pem) {
    std::lock_guard<std::mutex> lock(mu);
    roots.push_back(std::move(pem));
  }
  std::mutex mu;
  std::vector<std::string> roots;
};

class FakeSystemProxy : public net::SystemProxySource {
 public:
  std::optional<net::SystemProxyRecord> ReadProxyRecord() override {
    std::lock_guard<std::mutex> lock(mu);
    return record;
  }
  std::mutex mu;
  std::optional<net::SystemProxyRecord> record;
};

class SimpleUrlRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    manager_ = std::make_unique<SimpleUrlRequestManager>();
  }
  void TearDown() override {
    manager_.reset();
    net::SetTrustStoreSource(nullptr);
    net::SetSystemProxySource(nullptr);
    net::SetHostResolverOverride(nullptr);
  }
  // Starts and waits for the completion.
  std::shared_ptr<Client> Run(SimpleUrlRequestParams params) {
    auto client = std::static_pointer_cast<Client>(params.client.lock());
    if (!client) {
      client = std::make_shared<Client>();
      params.client = client;
    }
    EXPECT_NE(manager_->StartRequest(params), 0);
    EXPECT_TRUE(client->Wait());
    return client;
  }
  std::shared_ptr<Client> Get(const std::string& url) {
    return Run(Params(url, std::make_shared<Client>()));
  }

  HttpServer server_;
  std::unique_ptr<SimpleUrlRequestManager> manager_;
};

TEST_F(SimpleUrlRequestTest, IdsStartAtOneWrapSkipZeroAndLiveIds) {
  server_.SetResponse("/hold", ScriptedResponse::Hold());
  auto held = std::make_shared<Client>();
  const int32_t first = manager_->StartRequest(Params(server_.Url("/hold"), held));
  EXPECT_EQ(first, 1);
  ASSERT_TRUE(server_.WaitForRequests(1));

  auto idle = std::make_shared<Client>();
  auto start = [&] { return manager_->StartRequest(Params(server_.Url("/x"), idle)); };
  manager_->SetLastRequestIdForTesting(std::numeric_limits<int32_t>::max() - 1);
  EXPECT_EQ(start(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(start(), std::numeric_limits<int32_t>::min());
  manager_->SetLastRequestIdForTesting(-1);
  EXPECT_EQ(start(), 2);  // 0 is never handed out, 1 is still live
  manager_->SetLastRequestIdForTesting(0);
  EXPECT_EQ(start(), 3);
  server_.ReleaseHeld();
}

TEST_F(SimpleUrlRequestTest, StartsFromManyThreadsAndFromTheManagerThread) {
  server_.SetResponse("/a", ScriptedResponse::Ok("a"));
  std::vector<int32_t> ids(8);
  std::vector<std::shared_ptr<Client>> clients(ids.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i) {
    clients[i] = std::make_shared<Client>();
    threads.emplace_back([&, i] { ids[i] = manager_->StartRequest(Params(server_.Url("/a"), clients[i])); });
  }
  for (auto& t : threads) t.join();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(ids.front(), 1);
  for (auto& c : clients) ASSERT_TRUE(c->Wait());

  // A client may start the next request from inside its callback.
  auto second = std::make_shared<Client>();
  auto first = std::make_shared<Client>();
  int32_t inner_id = -1;
  first->on_completed = [&] { inner_id = manager_->StartRequest(Params(server_.Url("/a"), second)); };
  Run(Params(server_.Url("/a"), first));
  ASSERT_TRUE(second->Wait());
  EXPECT_GT(inner_id, 0);
  EXPECT_EQ(second->result.body, "a");
}

TEST_F(SimpleUrlRequestTest, RefusesRequestsWithoutUrl) {
  auto client = std::make_shared<Client>();
  EXPECT_EQ(manager_->StartRequest(Params("", client)), 0);
  EXPECT_EQ(manager_->StartRequest(Params("no url at all", client)), 0);
  EXPECT_EQ(manager_->RequestCountForTesting(), 0u);
  EXPECT_EQ(manager_->ContextCountForTesting(), 0u);
}

TEST_F(SimpleUrlRequestTest, GetDeliversHeadChunksAndResult) {
  std::string body(200000, 'x');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  ScriptedResponse ok = ScriptedResponse::Ok(body);
  ok.headers = {{"X-Test", "1"}};
  server_.SetResponse("/get", ok);
  auto c = Get(server_.Url("/get"));
  ASSERT_EQ(c->responses.size(), 1u);
  EXPECT_EQ(c->responses[0].status, 200);
  EXPECT_EQ(c->responses[0].info, "http/1.1");
  std::string joined;
  for (const auto& chunk : c->chunks) {
    EXPECT_LE(chunk.size(), 65536u);
    joined += chunk;
  }
  EXPECT_EQ(joined, body);
  const SimpleUrlRequestResult& r = c->result;
  EXPECT_EQ(r.error_code, 0);
  EXPECT_EQ(r.status_code, 200);
  EXPECT_EQ(r.request_id, 1);
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.last_chunk, c->chunks.back());
  EXPECT_EQ(r.remote_ip, "127.0.0.1");
  EXPECT_EQ(r.remote_port, server_.port());
  EXPECT_GT(r.received_bytes, static_cast<int64_t>(body.size()));
  EXPECT_EQ(r.received_bytes, c->last_received);
  EXPECT_EQ(r.metrics_received_bytes, r.received_bytes);
  EXPECT_GT(r.sent_bytes, 0);
  EXPECT_FALSE(r.socket_reused);
  EXPECT_GE(r.total_ms, r.connect_ms);
  EXPECT_NE(std::find(r.headers.begin(), r.headers.end(), std::pair<std::string, std::string>("X-Test", "1")),
            r.headers.end());

  // The next request to the same server reuses the connection.
  auto again = Get(server_.Url("/get"));
  EXPECT_TRUE(again->result.socket_reused);
  EXPECT_EQ(again->result.connect_ms, 0);
  EXPECT_EQ(server_.connection_count(), 1u);
}

// Bodies of several MiB, more than the stack holds ahead of the reads: with
// and without an announced length, one after another (the room of one body
// is reused for the next), and one that the server cuts short.
TEST_F(SimpleUrlRequestTest, LargeBodiesArriveWholeAndInOrder) {
  struct Case {
    const char* path;
    size_t size;
    bool chunked;
    std::optional<size_t> cut_after;  // bytes of the answer sent before the close
  };
  const Case cases[] = {
      {"/big-a", 3u << 20, false, std::nullopt},
      {"/big-b", (5u << 20) + 17, true, std::nullopt},
      {"/big-c", 2u << 20, false, std::nullopt},
      {"/big-cut", 4u << 20, false, (3u << 20) + 5},
  };
  char seed = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string body(c.size, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 23);
    ++seed;
    ScriptedResponse r = ScriptedResponse::Ok(body);
    r.chunked = c.chunked;
    if (c.chunked) r.chunk_sizes = {1000, 300000, 2u << 20};
    if (c.cut_after) r.close_after_bytes = *c.cut_after;
    server_.SetResponse(c.path, r);
    std::shared_ptr<Client> client;
    client = Get(server_.Url(c.path));
    std::string joined;
    for (const auto& chunk : client->chunks) {
      EXPECT_LE(chunk.size(), 65536u);
      joined += chunk;
    }
    const SimpleUrlRequestResult& result = client->result;
    EXPECT_EQ(result.body.size(), joined.size());
    EXPECT_TRUE(result.body == joined);
    ASSERT_FALSE(client->chunks.empty());
    EXPECT_EQ(result.last_chunk, client->chunks.back());
    if (c.cut_after) {
      EXPECT_NE(result.error_code, 0);
      EXPECT_LT(joined.size(), body.size());
      EXPECT_GT(joined.size(), 0u);
      EXPECT_TRUE(body.compare(0, joined.size(), joined) == 0);
    } else {
      EXPECT_EQ(result.error_code, 0);
      EXPECT_TRUE(joined == body);
    }
  }
}

TEST_F(SimpleUrlRequestTest, PostSendsBodyHeadersInOrderAndRefererLast) {
  server_.SetResponse("/post", ScriptedResponse::Status(201, "made"));
  SimpleUrlRequestParams p = Params(server_.Url("/post"), std::make_shared<Client>());
  p.method = "POST";
  p.body = std::string("a\0b=c", 5);
  p.referer = "http://referer.test/";
  p.headers = {{"Content-Type", "application/json"},
               {"X-First", "1"},
               {"X-Bad", "v\r\nX-Injected: 1"},
               {"Bad Name", "v"},
               {"X-Nul", std::string("a\0b", 3)},
               {"X-Last", "2"}};
  auto c = Run(p);
  EXPECT_EQ(c->result.status_code, 201);
  EXPECT_EQ(c->result.body, "made");
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto seen = server_.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, p.body);
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
  EXPECT_FALSE(seen.HasHeader("X-Bad"));
  EXPECT_FALSE(seen.HasHeader("X-Injected"));
  EXPECT_FALSE(seen.HasHeader("X-Nul"));
  std::vector<std::string> order;
  for (const auto& [name, value] : seen.headers)
    if (name.starts_with("X-") || name == "Referer") order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"X-First", "X-Last", "Referer"}));
}

TEST_F(SimpleUrlRequestTest, EmptyBodyGivesResponseAndCompletionOnly) {
  server_.SetResponse("/empty", ScriptedResponse::Status(204));
  auto c = Get(server_.Url("/empty"));
  EXPECT_EQ(c->responses.size(), 1u);
  EXPECT_TRUE(c->chunks.empty());
  EXPECT_EQ(c->result.status_code, 204);
  EXPECT_TRUE(c->result.body.empty());
}

TEST_F(SimpleUrlRequestTest, ReportsTheProtocolOfTheAnswerAndTestRequests) {
  ScriptedResponse old_server;
  old_server.raw = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nold";
  server_.SetResponse("/10", old_server);
  zc::testing::ScopedLogCapture logs;
  SimpleUrlRequestParams p = Params(server_.Url("/10"), std::make_shared<Client>());
  p.test_request = true;
  p.test_network = 0;
  auto c = Run(p);
  EXPECT_EQ(c->result.body, "old");
  ASSERT_EQ(c->responses.size(), 1u);
  EXPECT_EQ(c->responses[0].info, "http/1.0");
  EXPECT_TRUE(logs.Contains("request for test 0"));
}

TEST_F(SimpleUrlRequestTest, RedirectChains) {
  for (int i = 1; i <= 4; ++i) {
    ScriptedResponse moved = ScriptedResponse::Status(302);
    moved.headers = {{"Location", "/r" + std::to_string(i + 1)}, {"X-Hop", std::to_string(i)}};
    server_.SetResponse("/r" + std::to_string(i), moved);
  }
  server_.SetResponse("/r5", ScriptedResponse::Ok("end"));

  struct Case {
    const char* start;
    bool allow;
    int count;
    int requests;
    const char* redirect_url;
    bool responded;
  } cases[] = {
      {"/r1", true, 4, 4, "/r5", false},   // the fourth redirect ends it
      {"/r1", false, 1, 1, "/r2", false},  // the first one ends it
      {"/r2", true, 3, 4, "/r5", true},    // three are followed
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.start) + (k.allow ? " allowed" : " not allowed"));
    size_t before = server_.request_count();
    SimpleUrlRequestParams p = Params(server_.Url(k.start), std::make_shared<Client>());
    p.allow_redirect = k.allow;
    auto c = Run(p);
    EXPECT_EQ(c->result.error_code, 0);
    EXPECT_EQ(c->result.redirect_count, k.count);
    EXPECT_EQ(c->result.redirect_url, server_.Url(k.redirect_url));
    EXPECT_EQ(server_.request_count() - before, static_cast<size_t>(k.requests));
    EXPECT_EQ(c->result.redirect_protocol, "http/1.1");
    ASSERT_EQ(c->responses.size(), k.responded ? 1u : 0u);
    if (k.responded) {
      EXPECT_EQ(c->result.status_code, 200);
      EXPECT_EQ(c->result.body, "end");
      // Heads of the redirects come first.
      std::vector<std::string> hops;
      for (const auto& [name, value] : c->responses[0].headers)
        if (name == "X-Hop") hops.push_back(value);
      EXPECT_EQ(hops, (std::vector<std::string>{"2", "3", "4"}));
    } else {
      EXPECT_EQ(c->result.status_code, 302);
      EXPECT_TRUE(c->result.body.empty());
    }
  }
}

TEST_F(SimpleUrlRequestTest, RedirectMethodRules) {
  struct Case {
    int status;
    const char* method;
    const char* expected;
    bool body_kept;
  } cases[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {303, "PUT", "GET", false},  {307, "POST", "POST", true}, {308, "PUT", "PUT", true},
      {302, "PUT", "PUT", true},
  };
  server_.SetResponse("/to", ScriptedResponse::Ok("ok"));
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.status) + " " + k.method);
    ScriptedResponse moved = ScriptedResponse::Status(k.status);
    moved.headers = {{"Location", "/to"}};
    server_.SetResponse("/from", moved);
    size_t before = server_.request_count();
    SimpleUrlRequestParams p = Params(server_.Url("/from"), std::make_shared<Client>());
    p.method = k.method;
    p.body = "data";
    auto c = Run(p);
    EXPECT_EQ(c->result.status_code, 200);
    auto seen = server_.requests();
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen.back().method, k.expected);
    EXPECT_EQ(seen.back().body, k.body_kept ? "data" : "");
  }
}

TEST_F(SimpleUrlRequestTest, OnlyHttpSchemesForRequestsAndRedirects) {
  auto ftp = Get("ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x");
  EXPECT_EQ(ftp->result.error_code, net::ERR_DISALLOWED_URL_SCHEME);
  ScriptedResponse to_file = ScriptedResponse::Status(302);
  to_file.headers = {{"Location", "file:///etc/passwd"}};
  server_.SetResponse("/file", to_file);
  auto c = Get(server_.Url("/file"));
  EXPECT_EQ(c->result.error_code, net::ERR_UNSAFE_REDIRECT);
  EXPECT_TRUE(c->result.body.empty());
}

TEST_F(SimpleUrlRequestTest, NoCallbackAfterDestroy) {
  // Destroyed from another thread while the server holds the answer.
  server_.SetResponse("/hold", ScriptedResponse::Hold());
  auto held = std::make_shared<Client>();
  int32_t id = manager_->StartRequest(Params(server_.Url("/hold"), held));
  ASSERT_TRUE(server_.WaitForRequests(1));
  manager_->DestroyRequest(id);
  EXPECT_EQ(manager_->RequestCountForTesting(), 0u);
  server_.ReleaseHeld();
  manager_->DestroyRequest(id);  // no longer there: nothing happens
  manager_->DestroyRequest(12345);

  // Destroyed from inside its own data callback.
  server_.SetResponse("/big", ScriptedResponse::Ok(std::string(1 << 20, 'b')));
  auto reader = std::make_shared<Client>();
  std::atomic<int32_t> reader_id{0};
  reader->on_data = [&] {
    // The first chunk can arrive before StartRequest has handed back the id.
    WaitFor([&] { return reader_id.load() != 0; });
    manager_->DestroyRequest(reader_id.load());
  };
  reader_id = manager_->StartRequest(Params(server_.Url("/big"), reader));
  ASSERT_NE(reader_id.load(), 0);

  // A later request completing shows the earlier ones were drained.
  Get(server_.Url("/big"));
  EXPECT_EQ(manager_->RequestCountForTesting(), 0u);
  EXPECT_TRUE(held->responses.empty());
  EXPECT_EQ(held->completions, 0);
  EXPECT_EQ(reader->chunks.size(), 1u);
  EXPECT_EQ(reader->completions, 0);
}

TEST_F(SimpleUrlRequestTest, ReleasedClientCompletesSilently) {
  zc::testing::ScopedLogCapture logs;
  server_.SetResponse("/slow", [] {
    ScriptedResponse r = ScriptedResponse::Ok("late");
    r.delay_before = std::chrono::milliseconds(100);
    return r;
  }());
  auto client = std::make_shared<Client>();
  int32_t id = manager_->StartRequest(Params(server_.Url("/slow"), client));
  client.reset();
  Get(server_.Url("/other"));  // 404, on a second connection
  EXPECT_TRUE(WaitFor([&] { return manager_->RequestCountForTesting() == 0; }));
  EXPECT_TRUE(logs.Contains("OnCompleted, no find callback, id " + std::to_string(id)));
}

TEST_F(SimpleUrlRequestTest, NetworkErrors) {
  // A port nobody listens on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  auto refused = Get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  EXPECT_EQ(refused->result.error_code, net::ERR_CONNECTION_REFUSED);
  EXPECT_EQ(refused->result.error_text, "net::ERR_CONNECTION_REFUSED");
  EXPECT_TRUE(refused->responses.empty());

  // A name that does not resolve; the resolver seam answers without any
  // query leaving the machine.
  class NoSuchName : public net::HostResolverOverride {
   public:
    Result Resolve(const std::string& host) override {
      Result r;
      r.handled = true;
      if (host == "known.invalid") r.addresses = {"127.0.0.1"};
      else r.gai_error = EAI_NONAME;
      return r;
    }
  };
  net::SetHostResolverOverride(std::make_shared<NoSuchName>());
  auto unresolved = Get("http://nowhere.invalid/");
  EXPECT_EQ(unresolved->result.error_code, net::ERR_NAME_NOT_RESOLVED);
  server_.SetResponse("/named", ScriptedResponse::Ok("by name"));
  auto named = Get("http://known.invalid:" + std::to_string(server_.port()) + "/named");
  EXPECT_EQ(named->result.body, "by name");
  EXPECT_EQ(server_.requests().back().Header("Host"),
            "known.invalid:" + std::to_string(server_.port()));

  // The server closes without answering.
  server_.SetResponse("/close", ScriptedResponse::CloseEarly(0));
  auto empty = Get(server_.Url("/close"));
  EXPECT_EQ(empty->result.error_code, net::ERR_EMPTY_RESPONSE);
}

TEST_F(SimpleUrlRequestTest, ConnectTimesOutOnFullBacklog) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // Fill the accept queue; later handshakes get no answer.
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    fillers.push_back(f);
  }
  // A listener's TCP_INFO holds its accept queue: length, then limit.
  ASSERT_TRUE(zc::testing::WaitFor([&] {
    tcp_info info{};
    socklen_t size = sizeof(info);
    return ::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_unacked > info.tcpi_sacked;
  }));
  net::URLRequestContextConfig::SetDefaultConnectTimeoutForTesting(base::Milliseconds(300));
  auto c = Get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  net::URLRequestContextConfig::SetDefaultConnectTimeoutForTesting(base::TimeDelta());
  EXPECT_EQ(c->result.error_code, net::ERR_CONNECTION_TIMED_OUT);
  for (int f : fillers) ::close(f);
  ::close(listener);
}

class TlsTest : public SimpleUrlRequestTest {
 protected:
  void SetUp() override {
    ca_ = TestCa::Create();
    ASSERT_TRUE(ca_);
    HttpServer::Options options;
    options.tls = ca_.get();
    tls_server_ = std::make_unique<HttpServer>(options);
    ASSERT_TRUE(tls_server_->Start());
    tls_server_->SetResponse("/s", ScriptedResponse::Ok("secure"));
    SimpleUrlRequestTest::SetUp();
  }
  std::unique_ptr<TestCa> ca_;
  std::unique_ptr<HttpServer> tls_server_;
};

TEST_F(TlsTest, UnknownAuthorityThenTrustedAfterImport) {
  auto store = std::make_shared<FakeTrustStore>();
  net::SetTrustStoreSource(store);
  auto failed = Get(tls_server_->Url("/s"));
  EXPECT_EQ(failed->result.error_code, net::ERR_CERT_AUTHORITY_INVALID);
  ASSERT_TRUE(failed->result.ssl_info.cert);  // the server's certificate, also on failure
  EXPECT_EQ(failed->result.ssl_info.cert->issuer().GetDisplayName(), "Zel Curavel Test CA");
  EXPECT_EQ(failed->result.ssl_info.cert_status, net::ERR_CERT_AUTHORITY_INVALID);

  store->Add(ca_->ca_cert_pem());
  auto ok = Get(tls_server_->Url("/s"));
  EXPECT_EQ(ok->result.error_code, 0);
  EXPECT_EQ(ok->result.body, "secure");
  EXPECT_EQ(ok->responses.at(0).info, "http/1.1");
  ASSERT_TRUE(ok->result.ssl_info.cert);
  EXPECT_EQ(ok->result.ssl_info.cert->subject().GetDisplayName(), "localhost");
  EXPECT_EQ(ok->result.ssl_info.cert_status, 0);
  EXPECT_GT(ok->result.ssl_info.cert->valid_expiry(), ok->result.ssl_info.cert->valid_start());
  EXPECT_GE(ok->result.connect_ms, ok->result.tls_ms);

  // The next connection resumes the session and still reports the server.
  manager_ = std::make_unique<SimpleUrlRequestManager>();
  SimpleUrlRequestParams p = Params(tls_server_->Url("/s"), std::make_shared<Client>());
  p.dedicated_context = true;
  auto again = Run(p);
  EXPECT_EQ(again->result.error_code, 0);
  ASSERT_TRUE(again->result.ssl_info.cert);
}

TEST_F(SimpleUrlRequestTest, ContextCacheKeys) {
  server_.SetResponse("/c", ScriptedResponse::Ok("c"));
  auto run = [&](bool shared_proxy, bool dedicated) {
    SimpleUrlRequestParams p = Params(server_.Url("/c"), std::make_shared<Client>());
    p.use_shared_proxy = shared_proxy;
    p.dedicated_context = dedicated;
    Run(p);
  };
  run(false, false);
  run(false, false);
  EXPECT_EQ(manager_->ContextCountForTesting(), 1u);
  manager_->SetProxy("no-proxy-server");
  run(true, false);
  run(true, false);
  EXPECT_EQ(manager_->ContextCountForTesting(), 2u);
  // A changed password or selector flag gets a context of its own.
  manager_->SetProxyAuth("u", "p1");
  run(true, false);
  manager_->SetProxyAuth("u", "p2");
  run(true, false);
  manager_->SetProxyFlag();
  run(true, false);
  EXPECT_EQ(manager_->ContextCountForTesting(), 5u);
  // A dedicated context goes with its request.
  run(false, true);
  EXPECT_TRUE(WaitFor([&] { return manager_->ContextCountForTesting() == 5u; }));
  manager_->RemoveContext(999);
  EXPECT_EQ(manager_->ContextCountForTesting(), 5u);
}

TEST_F(SimpleUrlRequestTest, DedicatedContextNeverShared) {
  server_.SetResponse("/hold", ScriptedResponse::Hold());
  std::vector<int32_t> ids;
  for (int i = 0; i < 2; ++i) {
    SimpleUrlRequestParams p = Params(server_.Url("/hold"), std::make_shared<Client>());
    p.dedicated_context = true;
    ids.push_back(manager_->StartRequest(p));
  }
  EXPECT_EQ(manager_->ContextCountForTesting(), 2u);
  ASSERT_TRUE(server_.WaitForRequests(2));
  EXPECT_EQ(server_.connection_count(), 2u);
  for (int32_t id : ids) manager_->DestroyRequest(id);
  EXPECT_TRUE(WaitFor([&] { return manager_->ContextCountForTesting() == 0u; }));
  server_.ReleaseHeld();
}

class ProxyTest : public TlsTest {
 protected:
  void SetUp() override {
    TlsTest::SetUp();
    ASSERT_TRUE(proxy_.Start());
    server_.SetResponse("/p", ScriptedResponse::Ok("plain"));
    auto store = std::make_shared<FakeTrustStore>();
    store->Add(ca_->ca_cert_pem());
    net::SetTrustStoreSource(store);
    rules_ = "http=127.0.0.1:" + std::to_string(proxy_.port()) +
             ";https=127.0.0.1:" + std::to_string(proxy_.port());
  }
  std::shared_ptr<Client> Through(const std::string& url) {
    SimpleUrlRequestParams p = Params(url, std::make_shared<Client>());
    p.use_shared_proxy = true;
    return Run(p);
  }
  TestProxy proxy_;
  std::string rules_;
};

TEST_F(ProxyTest, BasicAuthAnswersTheChallenge) {
  manager_->SetProxyFlag();
  manager_->SetProxy(rules_);
  manager_->SetProxyAuth("user", "secret");
  auto plain = Through(server_.Url("/p"));
  EXPECT_EQ(plain->result.error_code, 0);
  EXPECT_EQ(plain->result.status_code, 200);
  EXPECT_EQ(plain->result.body, "plain");
  auto tunnel = Through(tls_server_->Url("/s"));
  EXPECT_EQ(tunnel->result.error_code, 0);
  EXPECT_EQ(tunnel->result.body, "secure");
  // The tunnel is kept and carries the next request without a new CONNECT.
  auto reused = Through(tls_server_->Url("/s"));
  EXPECT_EQ(reused->result.body, "secure");
  ASSERT_EQ(reused->responses.size(), 1u);
  EXPECT_EQ(reused->responses[0].status, 200);
  EXPECT_TRUE(reused->result.socket_reused);
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& s : proxy_.requests()) seen.emplace_back(s.method, s.authorized);
  // Only the first request is challenged; the answer is kept for the proxy.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"GET", false}, {"GET", true}, {"CONNECT", true}}));
}

TEST_F(ProxyTest, WrongCredentials) {
  zc::testing::ScopedLogCapture logs;
  manager_->SetProxyFlag();
  manager_->SetProxy(rules_);
  manager_->SetProxyAuth("user", "wrong-password");
  auto plain = Through(server_.Url("/p"));
  EXPECT_EQ(plain->result.error_code, 0);
  EXPECT_EQ(plain->result.status_code, 407);
  auto tunnel = Through(tls_server_->Url("/s"));
  EXPECT_EQ(tunnel->result.error_code, net::ERR_TUNNEL_CONNECTION_FAILED);
  // One answer per challenge, no loop; refused credentials are not sent
  // unasked again.
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& s : proxy_.requests()) seen.emplace_back(s.method, s.authorized);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"GET", false}, {"GET", false}, {"CONNECT", false}, {"CONNECT", false}}));
  for (const auto& s : proxy_.requests()) EXPECT_EQ(s.status, 407);
  EXPECT_FALSE(logs.Contains("wrong-password"));
}

// "http=dead,live": the dead proxy hands the request to the next one.
TEST_F(ProxyTest, ProxyListFallsBackToTheNextProxy) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string dead = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));  // bound, not listening
  const std::string live = "127.0.0.1:" + std::to_string(proxy_.port());
  manager_->SetProxyFlag();
  manager_->SetProxyAuth("user", "secret");
  manager_->SetProxy("http=" + dead + "," + live + ";https=" + dead + "," + live);
  for (int i = 0; i < 2; ++i) {
    auto plain = Through(server_.Url("/p"));
    EXPECT_EQ(plain->result.error_code, 0) << plain->result.error_text;
    EXPECT_EQ(plain->result.body, "plain");
  }
  auto tunnel = Through(tls_server_->Url("/s"));
  EXPECT_EQ(tunnel->result.body, "secure");
  EXPECT_FALSE(proxy_.requests().empty());
  ::close(fd);
}

TEST_F(ProxyTest, ProxyTextModes) {
  auto system = std::make_shared<FakeSystemProxy>();
  net::SetSystemProxySource(system);
  manager_->SetProxyAuth("user", "secret");
  struct Case {
    const char* name;
    bool flag;
    std::string proxy;
    std::optional<net::SystemProxyRecord> record;
    bool via_proxy;
  } cases[] = {
      {"no selector", false, rules_, std::nullopt, false},
      {"fixed rules", true, rules_, std::nullopt, true},
      {"bare host:port", true, "127.0.0.1:" + std::to_string(proxy_.port()), std::nullopt, true},
      {"direct", true, "no-proxy-server", net::SystemProxyRecord{true, rules_, "", false, ""}, false},
      {"system rules", true, "proxy-system", net::SystemProxyRecord{true, rules_, "", false, ""}, true},
      {"system auto only", true, "proxy-system", net::SystemProxyRecord{false, "", "", true, "http://pac/"}, false},
      {"no rules", true, "ftp=127.0.0.1:1", std::nullopt, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    manager_ = std::make_unique<SimpleUrlRequestManager>();
    manager_->SetProxyAuth("user", "secret");
    if (k.flag) manager_->SetProxyFlag();
    manager_->SetProxy(k.proxy);
    {
      std::lock_guard<std::mutex> lock(system->mu);
      system->record = k.record;
    }
    size_t before = proxy_.requests().size();
    auto c = Through(server_.Url("/p"));
    EXPECT_EQ(c->result.body, "plain");
    EXPECT_EQ(proxy_.requests().size() > before, k.via_proxy);
  }
}

// A hostile or stalled server ends the request with an error, never with
// a hang or a body without bound; what arrived is counted in the result.
TEST_F(SimpleUrlRequestTest, HostileServersEndTheRequest) {
  SimpleUrlRequestLimits limits;
  limits.max_body_size = 1 << 20;
  limits.idle_timeout = base::Milliseconds(200);
  manager_->SetLimits(limits);
  auto raw = [](std::string bytes) {
    ScriptedResponse r;
    r.raw = std::move(bytes);
    r.close_connection = true;
    return r;
  };
  ScriptedResponse endless = ScriptedResponse::Ok("");
  endless.chunked = true;
  endless.body_source = [](uint64_t, size_t max) { return std::string(max, 'e'); };
  endless.body_source_length = UINT64_MAX;
  ScriptedResponse stops = raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd");
  stops.chunk_sizes = {39, 1};
  stops.delay_between_parts = std::chrono::milliseconds(1500);
  ScriptedResponse big = ScriptedResponse::Ok(std::string(3 << 20, 'b'));
  struct Case {
    const char* name;
    ScriptedResponse answer;
    bool keep_body;
    int32_t error;
    size_t body_at_most;
    int64_t received_at_least;
  };
  const std::vector<Case> cases = {
      {"endless chunked body", endless, true, net::ERR_FILE_TOO_BIG, 1 << 20, 1 << 19},
      {"a counted download keeps nothing", big, false, 0, 0, 3 << 20},
      {"silent after the request", ScriptedResponse::Hold(), true, net::ERR_TIMED_OUT, 0, 0},
      {"a body that stops", stops, true, net::ERR_TIMED_OUT, 1, 39},
      {"cut short", raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"), true,
       net::ERR_CONTENT_LENGTH_MISMATCH, 10, 10},
      {"two lengths", raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n0123456"), true,
       net::ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH, 0, 0},
      {"bad status line", raw("HTTP/1.1 abc Nope\r\nContent-Length: 2\r\n\r\nok"), true,
       net::ERR_INVALID_HTTP_RESPONSE, 0, 0},
      {"oversized head", raw("HTTP/1.1 200 OK\r\nX-Big: " + std::string(300000, 'a') + "\r\n\r\n"), true,
       net::ERR_RESPONSE_HEADERS_TOO_BIG, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetResponse("/hostile", c.answer);
    SimpleUrlRequestParams p = Params(server_.Url("/hostile"), std::make_shared<Client>());
    p.keep_body = c.keep_body;
    auto client = Run(p);
    EXPECT_EQ(client->result.error_code, c.error) << client->result.error_text;
    EXPECT_LE(client->result.body.size(), c.body_at_most);
    EXPECT_GE(client->result.received_bytes, c.received_at_least);
    size_t delivered = 0;
    for (const std::string& chunk : client->chunks) delivered += chunk.size();
    if (c.keep_body) EXPECT_EQ(delivered, client->result.body.size());
    else EXPECT_EQ(delivered, size_t{3} << 20);
    server_.ReleaseHeld();
  }
}

// The announced length makes room for the body, never on trust: a length
// far beyond what arrives (or beyond any memory) keeps exactly what came,
// and a length shorter than what is sent ends the body there.
TEST_F(SimpleUrlRequestTest, LyingContentLengthKeepsWhatArrived) {
  std::string sent(3u << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + (i * 11 + i / 5003) % 26);
  struct Case {
    const char* name;
    std::string length;
    int32_t error;
    size_t kept;
  };
  const Case cases[] = {
      {"a little more than sent", std::to_string(sent.size() + 1), net::ERR_CONTENT_LENGTH_MISMATCH,
       sent.size()},
      {"64 GiB", "68719476736", net::ERR_CONTENT_LENGTH_MISMATCH, sent.size()},
      {"the largest countable length", "9223372036854775807", net::ERR_CONTENT_LENGTH_MISMATCH,
       sent.size()},
      {"less than sent", std::to_string((1u << 20) + 5), 0, (1u << 20) + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedResponse answer;
    answer.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + c.length + "\r\n\r\n" + sent;
    answer.close_connection = true;
    server_.SetResponse("/lying", answer);
    auto client = Get(server_.Url("/lying"));
    const SimpleUrlRequestResult& result = client->result;
    EXPECT_EQ(result.error_code, c.error) << result.error_text;
    EXPECT_EQ(result.body.size(), c.kept);
    EXPECT_TRUE(result.body == sent.substr(0, c.kept));
    std::string joined;
    for (const std::string& chunk : client->chunks) joined += chunk;
    EXPECT_TRUE(joined == result.body);
  }
}

// The body limit at its default: the write that passes it often comes when
// a paused transfer resumes, and must end the request there.
TEST_F(SimpleUrlRequestTest, EndlessBodyEndsAtTheDefaultLimit) {
#if defined(__SANITIZE_THREAD__)
  // 3 x 256 MiB through the race detector outlasts the waits; the limit has
  // no threading of its own, and the other builds run it.
  GTEST_SKIP();
#endif
  SimpleUrlRequestLimits limits;
  ASSERT_EQ(limits.max_body_size, int64_t{256} << 20);
  // A request left hanging would end here instead, with ERR_TIMED_OUT.
  limits.idle_timeout = base::Seconds(20);
  manager_->SetLimits(limits);
  ScriptedResponse endless = ScriptedResponse::Ok("");
  endless.chunked = true;
  endless.body_source = [](uint64_t, size_t max) { return std::string(max, 'e'); };
  endless.body_source_length = UINT64_MAX;
  server_.SetResponse("/endless", endless);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    auto client = Get(server_.Url("/endless"));
    EXPECT_EQ(client->result.error_code, net::ERR_FILE_TOO_BIG) << client->result.error_text;
    EXPECT_LE(client->result.body.size(), size_t{256} << 20);
  }
}

TEST_F(SimpleUrlRequestTest, WholeRequestDeadlineUnlessTheCallerKeepsItsOwn) {
  SimpleUrlRequestLimits limits;
  EXPECT_EQ(limits.request_deadline, base::Minutes(30));
  limits.request_deadline = base::Milliseconds(500);
  manager_->SetLimits(limits);
  auto raw = [](std::string bytes) {
    ScriptedResponse r;
    r.raw = std::move(bytes);
    r.close_connection = true;
    return r;
  };
  // Six bytes, one every 200 ms: never idle, done after 1.2 s.
  ScriptedResponse trickle = raw("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ntttttt");
  trickle.chunk_sizes = {38, 1, 1, 1, 1, 1, 1};
  trickle.delay_between_parts = std::chrono::milliseconds(200);
  server_.SetResponse("/trickle", trickle);
  struct Case {
    bool own_timeout;
    int32_t error;
  };
  for (const Case& c : {Case{false, net::ERR_TIMED_OUT}, Case{true, 0}}) {
    SCOPED_TRACE(c.own_timeout);
    SimpleUrlRequestParams p = Params(server_.Url("/trickle"), std::make_shared<Client>());
    p.own_timeout = c.own_timeout;
    auto client = Run(p);
    EXPECT_EQ(client->result.error_code, c.error) << client->result.error_text;
    if (c.own_timeout) {
      EXPECT_EQ(client->result.body, "tttttt");
    }
  }
}

TEST_F(SimpleUrlRequestTest, MethodThatIsNoTokenIsRefused) {
  server_.SetResponse("/m", ScriptedResponse::Ok("m"));
  auto client = std::make_shared<Client>();
  for (const char* method : {"GET /smuggled HTTP/1.1\r\nHost: evil\r\n\r\nGET", "GE T", "G\tT"}) {
    SimpleUrlRequestParams p = Params(server_.Url("/m"), client);
    p.method = method;
    EXPECT_EQ(manager_->StartRequest(p), 0) << method;
  }
  SimpleUrlRequestParams p = Params(server_.Url("/m"), std::make_shared<Client>());
  p.method = "DELETE";
  Run(p);
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "DELETE");
}

TEST_F(SimpleUrlRequestTest, MetricsLineHidesCredentialsAndQueryValues) {
  zc::testing::ScopedLogCapture logs;
  server_.SetResponse("/m", ScriptedResponse::Ok("m"));
  const std::string port = std::to_string(server_.port());
  Get("http://user:hunter2@127.0.0.1:" + port + "/m?token=s3cr3t&id=7");
  EXPECT_TRUE(logs.Contains(", url http://127.0.0.1:" + port + "/m?token=[redacted]&id=[redacted], id "));
  EXPECT_FALSE(logs.Contains("hunter2"));
  EXPECT_FALSE(logs.Contains("s3cr3t"));
}

TEST_F(SimpleUrlRequestTest, CrossOriginRedirectDropsCredentials) {
  HttpServer other;
  ASSERT_TRUE(other.Start());
  other.SetResponse("/there", ScriptedResponse::Ok("there"));
  ScriptedResponse moved = ScriptedResponse::Status(302);
  moved.headers = {{"Location", other.Url("/there")}};
  server_.SetResponse("/from", moved);
  SimpleUrlRequestParams p = Params(server_.Url("/from"), std::make_shared<Client>());
  p.headers = {{"Authorization", "Bearer t"}, {"Cookie", "a=1"}, {"Proxy-Authorization", "Basic eA=="},
               {"X-Kept", "1"}};
  auto c = Run(p);
  EXPECT_EQ(c->result.body, "there");
  ASSERT_EQ(other.request_count(), 1u);
  const auto seen = other.requests()[0];
  EXPECT_FALSE(seen.HasHeader("Authorization"));
  EXPECT_FALSE(seen.HasHeader("Cookie"));
  EXPECT_FALSE(seen.HasHeader("Proxy-Authorization"));
  EXPECT_EQ(seen.Header("X-Kept"), "1");
  EXPECT_EQ(server_.requests()[0].Header("Authorization"), "Bearer t");
}

TEST_F(SimpleUrlRequestTest, CertificateForAnotherNameIsANameError) {
  TestCa::Options options;
  options.leaf_names = {"other.example"};
  auto ca = TestCa::Create(options);
  ASSERT_TRUE(ca);
  HttpServer::Options server_options;
  server_options.tls = ca.get();
  HttpServer tls(server_options);
  ASSERT_TRUE(tls.Start());
  tls.SetResponse("/s", ScriptedResponse::Ok("s"));
  auto store = std::make_shared<FakeTrustStore>();
  store->Add(ca->ca_cert_pem());
  net::SetTrustStoreSource(store);
  class Localhost : public net::HostResolverOverride {
   public:
    Result Resolve(const std::string&) override { return {true, 0, {"127.0.0.1"}}; }
  };
  net::SetHostResolverOverride(std::make_shared<Localhost>());
  const std::string port = std::to_string(tls.port());
  for (const std::string& url : {"https://127.0.0.1:" + port + "/s", "https://localhost:" + port + "/s"}) {
    SCOPED_TRACE(url);
    auto c = Get(url);
    EXPECT_EQ(c->result.error_code, net::ERR_CERT_COMMON_NAME_INVALID) << c->result.error_text;
    EXPECT_EQ(c->result.ssl_info.cert_status, net::ERR_CERT_COMMON_NAME_INVALID);
  }
  EXPECT_EQ(tls.request_count(), 0u);
}

TEST_F(SimpleUrlRequestTest, SpeedRestrictionPacesReads) {
  const std::string body(3 * 2049 + 100, 's');
  server_.SetResponse("/slow", ScriptedResponse::Ok(body));
  SimpleUrlRequestParams p = Params(server_.Url("/slow"), std::make_shared<Client>());
  p.receive_speed_limit = 8192;
  auto c = Run(p);
  EXPECT_EQ(c->result.body, body);
  ASSERT_EQ(c->chunks.size(), 4u);
  for (size_t i = 0; i + 1 < c->chunks.size(); ++i) EXPECT_EQ(c->chunks[i].size(), 2049u);
  for (size_t i = 1; i < c->chunk_times.size(); ++i) {
    auto gap = c->chunk_times[i] - c->chunk_times[i - 1];
    EXPECT_GE(gap, base::Milliseconds(200));
    EXPECT_LT(gap, base::Seconds(2));
  }
  EXPECT_EQ(c->responses.at(0).info, "http/1.1#127.0.0.1");
}

TEST_F(SimpleUrlRequestTest, DestroyDuringThrottledWaitStopsReads) {
  server_.SetResponse("/slow", ScriptedResponse::Ok(std::string(20000, 's')));
  auto c = std::make_shared<Client>();
  SimpleUrlRequestParams p = Params(server_.Url("/slow"), c);
  p.receive_speed_limit = 4000;
  base::WaitableEvent first;
  c->on_data = [&] { first.Signal(); };
  int32_t id = manager_->StartRequest(p);
  ASSERT_TRUE(first.TimedWait(kWait));
  manager_->DestroyRequest(id);
  ASSERT_TRUE(zc::testing::WaitFor([&] { return manager_->RequestCountForTesting() == 0; }));
  std::lock_guard<std::mutex> lock(c->mu);
  EXPECT_EQ(c->chunks.size(), 1u);
  EXPECT_EQ(c->completions, 0);
}

TEST(SimpleUrlRequestSwitchTest, ProxyResolverSwitchSetsTheFlag) {
  EXPECT_FALSE(SimpleUrlRequestManager().GetProxyFlag());
  const char* argv[] = {"zel_curavel", "--enable-chromium-proxy-resolver"};
  base::CommandLine::Reset();
  ASSERT_TRUE(base::CommandLine::Init(2, argv));
  EXPECT_TRUE(SimpleUrlRequestManager().GetProxyFlag());
  base::CommandLine::Reset();
}

TEST(SimpleUrlRequestGlobalTest, SharedProxySettingsUnderTheLock) {
  SetSimpleUrlRequestProxy("proxy-system");
  SetSimpleUrlRequestProxyAuth("name", "pass");
  SetRequestManagerProxyFlag();
  EXPECT_EQ(GetSimpleUrlRequestProxy(), "proxy-system");
  EXPECT_EQ(GetSimpleUrlRequestProxyAuth(), std::make_pair(std::string("name"), std::string("pass")));
  EXPECT_TRUE(GetSimpleUrlRequestManager()->GetProxyFlag());
  EXPECT_EQ(StartSimpleUrlRequest(SimpleUrlRequestParams()), 0);
  EXPECT_EQ(std::string(GetSimpleUrlRequestManager()->kThreadName), "simple_url_request_manager");
}

}  // namespace
}  // namespace zel
