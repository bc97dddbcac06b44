/*
 * Runs real requests against local scripted servers, one test going through a local proxy, and
 * checks the delegate callbacks, the bytes read and what the server saw. The context and its
 * requests live on an IO thread; the test body posts work there, blocks until the request has
 * ended and then inspects the recorder. Reads are pulled, the next one being asked for in the
 * callback of the last, so a test decides how fast a body is taken. The final callback destroys
 * the request and signals last, which lets the test thread read the recorder's plain fields
 * without a lock.
 */
#include "net/url_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/thread.h"
#include "base/waitable_event.h"
#include "net/net_errors.h"
#include "net/url_request_context.h"
#include "testing/http_server.h"
#include "testing/test_proxy.h"
#include "testing/wait.h"

namespace net {
namespace {

using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;

// Runs one request on an IO thread and records its events.
class Recorder : public URLRequestDelegate {
 public:
  std::vector<std::string> events;
  std::string body;
  URLResponseInfo response;
  // Stays 1 until End stores the outcome; a cancel stores 0.
  int error = 1;
  bool follow = true;
  // Must not exceed the 64 bytes of buffer_. At 7, a 20-byte body takes at least three reads (7, 7
  // and 6), so even a small answer goes round the pull loop.
  int read_size = 7;
  std::unique_ptr<URLRequest> request;
  base::WaitableEvent done;

  // The request waits at the redirect until it is told what to do, so each path here has to make
  // one of the two calls.
  void OnReceivedRedirect(const GURL& location, const URLResponseInfo& info) override {
    events.push_back("redirect " + std::to_string(info.http_status_code) + " " + location.text());
    if (follow) request->FollowDeferredRedirect();
    else request->Cancel();
  }
  // Starts the pull loop: this read completes in OnReadCompleted, which asks for the next, until a
  // final callback arrives in place of a read.
  void OnResponseStarted(const URLResponseInfo& info) override {
    response = info;
    events.push_back("response " + std::to_string(info.http_status_code));
    request->Read(buffer_, read_size);
  }
  void OnReadCompleted(char* buffer, int n, int64_t) override {
    body.append(buffer, static_cast<size_t>(n));
    request->Read(buffer_, read_size);
  }
  void OnSucceeded(int64_t) override { End(OK); }
  void OnError(int e, int, const std::string&, int64_t) override { End(e); }
  // The event is stored before End, because once End signals, the test thread may already be
  // looking at the list.
  void OnCanceled() override {
    events.push_back("canceled");
    End(0);
  }
  void OnMetricsCollected(const RequestMetrics&) override { events.push_back("metrics"); }
  void OnConnected(const std::string& ip, int) override { events.push_back("connected " + ip); }

 private:
  // The order matters. The request is destroyed on its own thread, inside its own callback, and
  // the signal comes last: after it the test may leave the scope that holds this recorder, so
  // nothing here may touch a member any more.
  void End(int e) {
    error = e;
    request.reset();
    done.Signal();
  }
  char buffer_[64];
};

class URLRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(thread_.StartWithOptions(base::Thread::Options(base::MessagePumpType::IO)));
    ASSERT_TRUE(server_.Start());
    // Built on the thread whose loop it uses; OnThread waits for it, so a test body finds context_
    // ready.
    OnThread([this] {
      context_ = std::make_unique<URLRequestContext>(URLRequestContextConfig(),
                                                     thread_.io_context(), nullptr, nullptr, nullptr);
    });
  }
  // The context goes first, while its loop still runs: after Stop nothing would execute the posted
  // task and OnThread would wait without end.
  void TearDown() override {
    OnThread([this] { context_.reset(); });
    thread_.Stop();
  }
  // Returns only when f has run, which is why the lambdas may capture locals by reference. Called
  // from the IO thread itself, it would block that thread on a task only that thread can run.
  void OnThread(std::function<void()> f) {
    base::WaitableEvent ev;
    thread_.task_runner()->PostTask(FROM_HERE, base::BindOnce([&] {
                                      f();
                                      ev.Signal();
                                    }));
    ev.Wait();
  }
  // `setup` runs on the IO thread between creation and Start, so method, headers, body and limits
  // are in place before anything is sent. The request keeps a pointer to `r`, which therefore has
  // to outlive it.
  void Run(Recorder& r, const std::string& url, std::function<void(URLRequest&)> setup = {}) {
    OnThread([&] {
      r.request = context_->CreateRequest(GURL(url), &r);
      if (setup) setup(*r.request);
      r.request->Start();
    });
    ASSERT_TRUE(r.done.TimedWait(base::Seconds(20)));
  }

  base::Thread thread_{"net test io"};
  HttpServer server_;
  std::unique_ptr<URLRequestContext> context_;
};

TEST_F(URLRequestTest, PullsBodyInReadsAndSendsOnlyWhatWasAsked) {
  server_.SetResponse("/p", ScriptedResponse::Ok("0123456789abcdefghij"));
  Recorder r;
  Run(r, server_.Url("/p"), [](URLRequest& q) {
    q.SetMethod("PUT");
    q.SetUploadBody("payload");
    EXPECT_TRUE(q.AddHeader("X-One", "1"));
    // A space is not allowed in a header name, and CR LF inside a value would begin a header line
    // of its own. Both are refused at the call, and the request still goes out with X-One.
    EXPECT_FALSE(q.AddHeader("Bad Name", "v"));
    EXPECT_FALSE(q.AddHeader("X-Bad", "a\r\nInjected: 1"));
  });
  EXPECT_EQ(r.error, OK);
  EXPECT_EQ(r.body, "0123456789abcdefghij");
  EXPECT_EQ(r.response.negotiated_protocol, "http/1.1");
  EXPECT_EQ(r.events.front(), "connected 127.0.0.1");
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto seen = server_.requests()[0];
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.body, "payload");
  EXPECT_EQ(seen.Header("X-One"), "1");
  EXPECT_FALSE(seen.HasHeader("Injected"));
  // libcurl may by itself add a form Content-Type to posted data and an Expect header to an
  // upload; neither may reach the server unasked.
  EXPECT_FALSE(seen.HasHeader("Content-Type"));
  EXPECT_FALSE(seen.HasHeader("Expect"));
}

// With a body sink, the body lands in the sink and each read reports the
// next range of it in place, also when the transfer runs far ahead of the
// reads and has to wait for them.
TEST_F(URLRequestTest, BodySinkReportsReadsInPlace) {
  // 3 MiB is more than the 2 MiB of kBodyHighWater, so the whole body cannot be held ahead of a
  // slow reader.
  std::string body(3u << 20, '\0');
  // The i / 1000 term shifts the pattern every 1000 bytes: index 0 gives 'A', 1 gives 'N' and 1000
  // gives 'B'. A skipped or misplaced range then shows in the comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + (i * 13 + i / 1000) % 26);
  server_.SetResponse("/sink", ScriptedResponse::Ok(body));

  class SinkReader : public Recorder {
   public:
    std::string sink;
    bool in_place = true;
    size_t reads = 0;
    void OnResponseStarted(const URLResponseInfo& info) override {
      response = info;
      // No buffer is passed, since the bytes are in the sink already and the callback gets a
      // pointer into it.
      request->Read(nullptr, 65536);
    }
    void OnReadCompleted(char* buffer, int n, int64_t) override {
      ++reads;
      // Before the append, body.size() is the number of bytes reported so far, hence the offset
      // where this range must begin. sink.data() is taken anew each time because the string may
      // move as it grows.
      if (buffer != sink.data() + body.size()) in_place = false;
      body.append(buffer, static_cast<size_t>(n));
      request->Read(nullptr, 65536);
    }
  };
  SinkReader r;
  Run(r, server_.Url("/sink"), [&r](URLRequest& q) { q.SetBodySink(&r.sink); });
  EXPECT_EQ(r.error, OK);
  EXPECT_TRUE(r.in_place);
  // No read exceeds 65536 bytes, so 3 MiB needs at least 48 of them.
  EXPECT_GE(r.reads, body.size() / 65536);
  EXPECT_TRUE(r.body == body);
  EXPECT_TRUE(r.sink == body);
}

// A reader that starts late and then reads in sizes from a byte to past
// the held amount: the transfer pauses and resumes many times, and every
// byte comes exactly once, in order, in reads no larger than asked.
TEST_F(URLRequestTest, BodyReadAcrossPausesArrivesExactly) {
  // Asks for nothing when the response starts, so the test decides when reading begins. After that
  // each completed read asks for the next, with sizes taken in turn from a list.
  class LateReader : public Recorder {
   public:
    std::string sink;
    bool use_sink = false;
    // Set on the IO thread and polled by the test thread while the request is still running, so it
    // has to be atomic, unlike the fields read after `done`.
    std::atomic<bool> started{false};
    // The largest size, 2097155, is 3 bytes over kBodyHighWater and covers a read bigger than what
    // is normally held. One round adds up to 2532331 bytes, so 16 MiB goes through the list at
    // least six times.
    std::vector<int> sizes = {65536, 1, 4096, 300000, 7, (2 << 20) + 3, 65536};
    size_t next = 0;
    bool reads_as_asked = true;
    // As large as the largest entry of `sizes`; the two have to grow together.
    std::vector<char> buffer = std::vector<char>((2 << 20) + 3);
    void ReadNext() {
      request->Read(use_sink ? nullptr : buffer.data(), sizes[next % sizes.size()]);
    }
    void OnResponseStarted(const URLResponseInfo& info) override {
      response = info;
      events.push_back("response");
      started = true;
    }
    void OnReadCompleted(char* data, int n, int64_t) override {
      // `next` still points at the size of the read that just completed; the increment moves it to
      // the one ReadNext asks for.
      const int asked = sizes[next++ % sizes.size()];
      // Fewer bytes than asked is fine. Zero is not: the end is reported by a final callback,
      // never by an empty read.
      if (n <= 0 || n > asked) reads_as_asked = false;
      if (use_sink && data != sink.data() + body.size()) reads_as_asked = false;
      if (!use_sink && data != buffer.data()) reads_as_asked = false;
      // Consecutive reads collapse into one entry, so the list has the same length however the
      // body is cut up, and an event between two reads would show as a second "read".
      if (events.back() != "read") events.push_back("read");
      body.append(data, static_cast<size_t>(n));
      ReadNext();
    }
  };
  std::string body(16u << 20, '\0');
  // The pattern repeats every 251 bytes, which fits no power-of-two buffer size, and i / 7919
  // shifts it further along the body, so a lost or repeated block does not line up again.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31 + i / 7919) % 251);
  for (const bool use_sink : {false, true}) {
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE(std::string(use_sink ? "sink" : "buffer") + (chunked ? ", chunked" : ""));
      std::atomic<uint64_t> served{0};
      ScriptedResponse answer = ScriptedResponse::Ok("");
      answer.chunked = chunked;
      // The server asks for its next piece here, so `served` tells how far it has got: an offset
      // of 2 MiB means that everything before it was handed out.
      answer.body_source = [&body, &served](uint64_t offset, size_t max) {
        served = offset;
        return body.substr(offset, max);
      };
      answer.body_source_length = body.size();
      server_.SetResponse("/late", answer);
      LateReader r;
      r.use_sink = use_sink;
      // Run is not used, because it would wait for an end that cannot come while nobody reads.
      OnThread([&] {
        r.request = context_->CreateRequest(GURL(server_.Url("/late")), &r);
        if (use_sink) r.request->SetBodySink(&r.sink);
        r.request->Start();
      });
      // Nothing reads until the transfer has taken more than it may hold.
      ASSERT_TRUE(zc::testing::WaitFor([&] { return r.started && served >= (2u << 20); }));
      OnThread([&] { r.ReadNext(); });
      ASSERT_TRUE(r.done.TimedWait(base::Seconds(60)));
      EXPECT_EQ(r.error, OK);
      EXPECT_TRUE(r.reads_as_asked);
      EXPECT_EQ(r.body.size(), body.size());
      EXPECT_TRUE(r.body == body);
      if (use_sink) {
        EXPECT_TRUE(r.sink == body);
      }
      // Pauses must not show in the events: one connection, one unbroken run of reads, and the
      // metrics after the last read.
      const std::vector<std::string> order = {"connected 127.0.0.1", "response", "read", "metrics"};
      EXPECT_EQ(r.events, order);
    }
  }
}

TEST_F(URLRequestTest, RedirectsAreReportedAndFollowedOnRequest) {
  ScriptedResponse see_other = ScriptedResponse::Status(303);
  see_other.headers = {{"Location", "/b"}};
  server_.SetResponse("/a", see_other);
  server_.SetResponse("/b", ScriptedResponse::Ok("end"));
  Recorder r;
  // No method is set. The body alone makes this a POST, which the 303 then turns into a GET
  // without a body.
  Run(r, server_.Url("/a"), [](URLRequest& q) { q.SetUploadBody("form"); });
  EXPECT_EQ(r.error, OK);
  EXPECT_EQ(r.body, "end");
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[0].method, "POST");
  EXPECT_EQ(server_.requests()[1].method, "GET");
  EXPECT_TRUE(server_.requests()[1].body.empty());
  // Entry 0 is the connection. The relative Location is reported as a full URL.
  EXPECT_EQ(r.events[1], "redirect 303 " + server_.Url("/b"));

  Recorder stop;
  stop.follow = false;
  Run(stop, server_.Url("/a"));
  EXPECT_EQ(stop.events.back(), "canceled");
  // Two requests from the first run and one from this one: the target of a cancelled redirect is
  // not fetched.
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(URLRequestTest, RefusesOtherSchemesAndRedirectsToThem) {
  Recorder ftp;
  Run(ftp, "ftp://127.0.0.1/x");
  EXPECT_EQ(ftp.error, ERR_DISALLOWED_URL_SCHEME);

  // The first URL is plain http here, so the refusal comes from checking the Location, and it has
  // an error of its own.
  ScriptedResponse to_file = ScriptedResponse::Status(302);
  to_file.headers = {{"Location", "file:///etc/passwd"}};
  server_.SetResponse("/f", to_file);
  Recorder r;
  Run(r, server_.Url("/f"));
  EXPECT_EQ(r.error, ERR_UNSAFE_REDIRECT);
}

// Sends the bytes exactly as written and then closes, so the close is what ends a body shorter
// than its Content-Length.
ScriptedResponse Raw(std::string bytes) {
  ScriptedResponse r;
  r.raw = std::move(bytes);
  r.close_connection = true;
  return r;
}

// What a hostile or broken server answers, and what the request makes of it.
// Every case ends, with the error named for its fault and what arrived
// before it still readable and counted.
TEST_F(URLRequestTest, HostileAnswersEndWithTheirError) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    int expected;
    std::string body;  // what reads delivered before the end
    std::function<void(URLRequest&)> setup;
  };
  std::string many_lines;
  // Each line has about 100 bytes and the 3000 together 301890, past 262144. It is the sum that
  // breaks the limit, not a single line.
  for (int i = 0; i < 3000; ++i) many_lines += "X-H" + std::to_string(i) + ": " + std::string(90, 'b') + "\r\n";
  ScriptedResponse endless = ScriptedResponse::Ok("");
  endless.chunked = true;
  // Fills each piece to the size asked for, so the body ends only through the limit set with
  // SetMaxBodySize.
  endless.body_source = [](uint64_t, size_t max) { return std::string(max, 'e'); };
  endless.body_source_length = UINT64_MAX;
  ScriptedResponse drip = Raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd");
  // The head is 38 bytes, so 39 takes in the "a"; the 1500 ms gap then outlasts the 200 ms idle
  // limit.
  drip.chunk_sizes = {39, 1, 1};  // the head and one byte, then a gap
  drip.delay_between_parts = std::chrono::milliseconds(1500);
  ScriptedResponse slow_head = Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  // The first part is just "HTTP/", so time runs out before there is a status to report.
  slow_head.chunk_sizes = {5};
  slow_head.delay_between_parts = std::chrono::milliseconds(1500);
  auto short_idle = [](URLRequest& q) { q.SetIdleTimeout(base::Milliseconds(200)); };

  std::vector<Case> cases;
  cases.push_back({"status line that is not HTTP", Raw("HTTP/1.1 abc Nope\r\nContent-Length: 2\r\n\r\nok"),
                   ERR_INVALID_HTTP_RESPONSE, "", {}});
  cases.push_back({"another protocol", Raw("SSH-2.0-OpenSSH_9.2\r\n\r\n"), ERR_INVALID_HTTP_RESPONSE, "", {}});
  cases.push_back({"one header line past libcurl's limit",
                   Raw("HTTP/1.1 200 OK\r\nX-Big: " + std::string(300000, 'a') + "\r\nContent-Length: 2\r\n\r\nok"),
                   ERR_RESPONSE_HEADERS_TOO_BIG, "", {}});
  cases.push_back({"a head of many lines past 256 KiB",
                   Raw("HTTP/1.1 200 OK\r\n" + many_lines + "Content-Length: 2\r\n\r\nok"),
                   ERR_RESPONSE_HEADERS_TOO_BIG, "", {}});
  cases.push_back({"two different lengths",
                   Raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n0123456"),
                   ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH, "", {}});
  cases.push_back({"two lengths in one line", Raw("HTTP/1.1 200 OK\r\nContent-Length: 5, 7\r\n\r\n0123456"),
                   ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH, "", {}});
  // Repeated lengths that agree are accepted, and the other spelling of the name must not hide
  // that it is the same header.
  cases.push_back({"the same length twice",
                   Raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n01234"), OK, "01234", {}});
  cases.push_back({"body cut short of its length",
                   Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"), ERR_CONTENT_LENGTH_MISMATCH,
                   "0123456789", {}});
  // 10^21 does not fit in 64 bits and is refused before any body byte is delivered. The next case,
  // 2^63 - 1, does fit, so its three bytes are read and the error comes with the close.
  cases.push_back({"a length beyond what can be counted",
                   Raw("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000000\r\n\r\nabc"),
                   ERR_CONTENT_LENGTH_MISMATCH, "", {}});
  cases.push_back({"the largest length that can be counted, cut short",
                   Raw("HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nabc"),
                   ERR_CONTENT_LENGTH_MISMATCH, "abc", {}});
  // The reads deliver exactly the permitted 1048576 bytes before the error.
  cases.push_back({"endless chunked body past the limit", endless, ERR_FILE_TOO_BIG, std::string(1 << 20, 'e'),
                   [](URLRequest& q) { q.SetMaxBodySize(1 << 20); }});
  cases.push_back({"nothing after the request", ScriptedResponse::Hold(), ERR_TIMED_OUT, "", short_idle});
  cases.push_back({"a head sent slowly", slow_head, ERR_TIMED_OUT, "", short_idle});
  cases.push_back({"a body that stops", drip, ERR_TIMED_OUT, "a", short_idle});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetResponse("/hostile", c.answer);
    Recorder r;
    // Fills buffer_, so the 1 MiB case can do with 16384 reads, where 7 bytes a time would need
    // about 150000.
    r.read_size = 64;
    Run(r, server_.Url("/hostile"), c.setup);
    EXPECT_EQ(r.error, c.expected) << ErrorToString(r.error);
    EXPECT_EQ(r.body.size(), c.body.size());
    EXPECT_TRUE(r.body == c.body);
    server_.ReleaseHeld();
  }
}

// One byte every 150 ms is never idle; the whole request still ends at its
// limit, with what arrived readable.
TEST_F(URLRequestTest, TrickledBodyEndsAtTheWholeRequestLimit) {
  ScriptedResponse trickle = Raw("HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + std::string(200, 't'));
  trickle.chunk_sizes = {39};
  // At 150 ms a part the whole body would take 30 s, longer than Run waits. The idle limit is left
  // at its default of 300 s, so the total limit is what has to end the request in time.
  for (int i = 0; i < 200; ++i) trickle.chunk_sizes.push_back(1);
  trickle.delay_between_parts = std::chrono::milliseconds(150);
  server_.SetResponse("/trickle", trickle);
  Recorder r;
  const auto start = std::chrono::steady_clock::now();
  Run(r, server_.Url("/trickle"), [](URLRequest& q) { q.SetTotalTimeout(base::Milliseconds(600)); });
  EXPECT_EQ(r.error, ERR_TIMED_OUT) << ErrorToString(r.error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_GE(r.body.size(), 1u);
  EXPECT_LT(r.body.size(), 200u);
  EXPECT_EQ(r.body, std::string(r.body.size(), 't'));
}

TEST_F(URLRequestTest, MethodMustBeAToken) {
  // Written out unchecked, the first value would become a complete request of its own ahead of the
  // real one.
  for (const char* method : {"GET /smuggled HTTP/1.1\r\nHost: evil\r\n\r\nGET", "GE T", "", "G\x01T"}) {
    SCOPED_TRACE(method);
    Recorder r;
    Run(r, server_.Url("/m"), [method](URLRequest& q) {
      q.SetMethod(method);
      // Built with an explicit length of 3, because a plain C string would end at the NUL after
      // the G.
      if (*method == 0) q.SetMethod(std::string("G\0T", 3));
    });
    EXPECT_EQ(r.error, ERR_INVALID_ARGUMENT);
  }
  // The method is checked before anything is sent: none of the runs above reached the server.
  EXPECT_EQ(server_.request_count(), 0u);
  Recorder ok;
  Run(ok, server_.Url("/m"), [](URLRequest& q) { q.SetMethod("PROPFIND"); });
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "PROPFIND");
}

// The caller's credentials and cookies stay with the origin they were
// given for.
TEST_F(URLRequestTest, CrossOriginRedirectDropsCredentials) {
  HttpServer other;
  ASSERT_TRUE(other.Start());
  other.SetResponse("/there", ScriptedResponse::Ok("there"));
  server_.SetResponse("/there", ScriptedResponse::Ok("here"));
  struct Case {
    std::string target;
    bool same_origin;
  };
  // An origin is scheme, host and port. The second target reaches the same server on the same
  // port, but under another host name, so it counts as another origin.
  const std::vector<Case> cases = {
      {other.Url("/there"), false},
      {"http://localhost:" + std::to_string(server_.port()) + "/there", false},
      {"/there", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ScriptedResponse moved = ScriptedResponse::Status(307);
    moved.headers = {{"Location", c.target}};
    server_.SetResponse("/from", moved);
    Recorder r;
    Run(r, server_.Url("/from"), [](URLRequest& q) {
      q.AddHeader("Authorization", "Basic c2VjcmV0");
      // The lower-case spelling shows that header names are matched without regard to case.
      q.AddHeader("proxy-authorization", "Basic cHJveHk=");
      q.AddHeader("Cookie", "session=1");
      q.AddHeader("X-Kept", "yes");
    });
    EXPECT_EQ(r.error, OK);
    // back() is the request that followed the redirect. The localhost target lands on server_
    // although it is cross-origin, so the server is picked by the target's address.
    const zc::testing::RecordedRequest seen =
        c.same_origin ? server_.requests().back() : (c.target.starts_with(other.BaseUrl()) ? other : server_).requests().back();
    EXPECT_EQ(seen.Path(), "/there");
    EXPECT_EQ(seen.HasHeader("Authorization"), c.same_origin);
    EXPECT_EQ(seen.HasHeader("Proxy-Authorization"), c.same_origin);
    EXPECT_EQ(seen.HasHeader("Cookie"), c.same_origin);
    EXPECT_EQ(seen.Header("X-Kept"), "yes");
  }
}

// A proxy list tries its proxies in order; one that cannot be reached
// goes behind the others for the requests that follow.
TEST_F(URLRequestTest, ProxyListFallsBackAndMovesTheDeadProxyBehind) {
  zc::testing::TestProxy::Options open_proxy;
  open_proxy.require_auth = false;
  zc::testing::TestProxy proxy(open_proxy);
  ASSERT_TRUE(proxy.Start());
  HttpServer dead_server;
  ASSERT_TRUE(dead_server.Start());
  const int dead_port = dead_server.port();
  // Starting and stopping a server yields a port that was free a moment ago, so a connection to it
  // is refused.
  dead_server.Stop();  // nobody listens there now
  class Rules : public ProxyDelegate {
   public:
    void OnResolveProxy(const GURL& url, const ProxyRetryInfoMap& retry, ProxyInfo* result) override {
      rules.Apply(url, result);
      // Apply gives the order of the rules and this call moves the proxies found in the retry map
      // to the end. `chosen` is written afterwards, so it shows the order really used.
      result->DeprioritizeBadProxies(retry);
      chosen.push_back(result->ToString());
    }
    void OnFallback(const ProxyServer& p, int error) override {
      fallbacks.push_back(p.ToUri() + " " + std::to_string(error));
    }
    ProxyRules rules;
    std::vector<std::string> chosen, fallbacks;
  };
  auto owned = std::make_unique<Rules>();
  // The context takes ownership below; this pointer stays valid as long as that context lives.
  Rules* rules = owned.get();
  const std::string dead = "127.0.0.1:" + std::to_string(dead_port);
  const std::string live = "127.0.0.1:" + std::to_string(proxy.port());
  rules->rules.ParseFromString("http=" + dead + "," + live);
  URLRequestContextConfig config;
  config.use_custom_proxy_selector = true;
  OnThread([&] {
    // The assignment destroys the fixture's first context, which is one more reason to do it on
    // the IO thread.
    context_ = std::make_unique<URLRequestContext>(config, thread_.io_context(), nullptr,
                                                   std::move(owned), nullptr);
  });
  server_.SetResponse("/via", ScriptedResponse::Ok("via proxy"));
  // The first round tries the dead proxy and falls back to the live one. The second starts with
  // the live one, as the dead one stays marked for the five minutes of kBadProxyRetryDelay.
  for (int i = 0; i < 2; ++i) {
    Recorder r;
    r.read_size = 64;
    Run(r, server_.Url("/via"));
    EXPECT_EQ(r.error, OK) << ErrorToString(r.error);
    EXPECT_EQ(r.body, "via proxy");
    EXPECT_EQ(r.response.proxy_server, live);
  }
  EXPECT_EQ(rules->chosen, (std::vector<std::string>{"http://" + dead + ";http://" + live,
                                                     "http://" + live + ";http://" + dead}));
  // One entry for two requests: the second never tried the dead proxy.
  EXPECT_EQ(rules->fallbacks, (std::vector<std::string>{"http://" + dead + " -130"}));
  EXPECT_EQ(proxy.requests().size(), 2u);
}

}  // namespace
}  // namespace net
