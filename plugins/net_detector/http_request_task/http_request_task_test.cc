/*
 * Drives HttpRequestTask through its "run" and "cancel" actions against a local scripted HTTP
 * server. Replies arrive asynchronously, so each test collects them in a ReplyLog and waits for a
 * count; a wait expected to fail shows that no reply, or no second one, was sent. Result texts are
 * parsed back into records, and progress events are read from the fixture's context.
 */
#include "plugins/net_detector/http_request_task/http_request_task.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/json_text.h"
#include "components/cronet/simple_url_request_manager.h"
#include "plugins/net_detector/test/test_support.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/test_ca.h"
#include "testing/wait.h"

namespace zel::plugin::http_client {
namespace {

using net_detector_test::EventContext;
using net_detector_test::Reply;
using net_detector_test::ReplyLog;
using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;
using namespace std::chrono_literals;

class HttpRequestTaskTest : public ::testing::Test {
 protected:
  HttpRequestTaskTest() {
    task_->SetContext(context_);
    EXPECT_TRUE(task_->Init());
    EXPECT_TRUE(server_.Start());
  }

  // `extra` is pasted in after the url member, so it has to begin with a comma, as in
  // `,"method":"PUT"`.
  std::string Request(const std::string& path, const std::string& extra = "") {
    return "{\"url\":\"" + server_.Url(path) + "\"" + extra + "}";
  }
  void Run(const std::string& payload, ReplyLog* log) { task_->DispatchAction("run", payload, log->Callback()); }
  static HttpRequestResult ResultOf(const std::string& text) {
    HttpRequestResult result;
    EXPECT_TRUE(HttpRequestResultFromJson(base::ParseJsonText(text), &result)) << text;
    return result;
  }

  std::shared_ptr<EventContext> context_ = std::make_shared<EventContext>();
  std::shared_ptr<HttpRequestTask> task_ = std::make_shared<HttpRequestTask>();
  HttpServer server_;
};

TEST_F(HttpRequestTaskTest, PayloadWithoutRequestsIsRefused) {
  // Four of these are valid JSON that holds no request; only the last fails to parse, and only it
  // logs the parse error.
  for (const char* payload : {"[]", "3", "\"x\"", "null", "not json"}) {
    zc::testing::ScopedLogCapture log_lines;
    ReplyLog log;
    Run(payload, &log);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(log.replies().front(), (Reply{false, "param is empty"})) << payload;
    EXPECT_EQ(log_lines.Contains("parse json failed"), std::string(payload) == "not json") << payload;
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

// The reply's shape follows the number of requests and not the payload's own shape: an array of
// one gets the same answer as a bare object.
TEST_F(HttpRequestTaskTest, ArrayOfOneIsAnsweredWithOneObject) {
  server_.SetResponse("/a", ScriptedResponse::Ok("hello"));
  ReplyLog log;
  Run("[" + Request("/a") + "]", &log);
  ASSERT_TRUE(log.WaitFor(1));
  auto [ok, text] = log.replies().front();
  EXPECT_TRUE(ok);
  ASSERT_TRUE(base::ParseJsonText(text).is_object()) << text;
  HttpRequestResult result = ResultOf(text);
  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(result.status_code, 200u);
  EXPECT_EQ(result.body, "hello");
  EXPECT_EQ(result.remote_ip, "127.0.0.1");
  EXPECT_GT(result.total_download_bytes, 0);
}

TEST_F(HttpRequestTaskTest, MethodFollowsTheRequestOrItsBody) {
  // The body is given as byte values: [104,105] is "hi" and [120] is "x".
  struct Case {
    const char* extra;
    const char* method;
    const char* body;
  } cases[] = {
      {"", "GET", ""},
      {",\"body\":[104,105]", "POST", "hi"},
      {",\"method\":\"PUT\"", "PUT", ""},
      {",\"method\":\"PUT\",\"body\":[120]", "PUT", "x"},
  };
  for (const Case& c : cases) {
    ReplyLog log;
    // The server's count runs on across the cases, so each case checks that it added exactly one
    // request.
    size_t before = server_.request_count();
    Run(Request("/m", c.extra), &log);
    ASSERT_TRUE(log.WaitFor(1)) << c.extra;
    ASSERT_EQ(server_.request_count(), before + 1);
    auto recorded = server_.requests().back();
    EXPECT_EQ(recorded.method, c.method) << c.extra;
    EXPECT_EQ(recorded.body, c.body) << c.extra;
  }
}

TEST_F(HttpRequestTaskTest, RequestHeadersGoOutAndResponseHeadersComeBackInOrder) {
  ScriptedResponse response = ScriptedResponse::Ok("x");
  // X-B appears twice with X-A in between, so a result that merged, sorted or keyed the headers by
  // name would fail.
  response.headers = {{"X-B", "2"}, {"X-A", "1"}, {"X-B", "3"}};
  server_.SetResponse("/h", response);
  ReplyLog log;
  Run(Request("/h", R"(,"headers":[{"key":"X-Two","value":"b"},{"key":"X-One","value":"a"}])"), &log);
  ASSERT_TRUE(log.WaitFor(1));
  auto recorded = server_.requests().back();
  EXPECT_EQ(recorded.Header("X-Two"), "b");
  EXPECT_EQ(recorded.Header("X-One"), "a");
  HttpRequestResult result = ResultOf(log.replies().front().second);
  // The server may add headers of its own; only the X- ones are compared, in the order received.
  std::vector<std::pair<std::string, std::string>> mine;
  for (const auto& [k, v] : result.headers)
    if (k.rfind("X-", 0) == 0) mine.emplace_back(k, v);
  EXPECT_EQ(mine, (HttpHeaderList{{"X-B", "2"}, {"X-A", "1"}, {"X-B", "3"}}));
}

// error_code speaks of the transfer alone. A 404 that arrived in full has error_code 0, and its
// status and body are passed on.
TEST_F(HttpRequestTaskTest, ErrorStatusIsNoFailure) {
  server_.SetResponse("/missing", ScriptedResponse::Status(404, "no such page"));
  ReplyLog log;
  Run(Request("/missing"), &log);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_TRUE(log.replies().front().first);
  HttpRequestResult result = ResultOf(log.replies().front().second);
  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(result.status_code, 404u);
  EXPECT_EQ(result.body, "no such page");
}

TEST_F(HttpRequestTaskTest, RefusedStartAnswersMinusTwo) {
  zc::testing::ScopedLogCapture log_lines;
  ReplyLog log;
  Run(R"({"url":""})", &log);
  ASSERT_TRUE(log.WaitFor(1));
  // The reply itself succeeds even though the request never started; the failure is carried in
  // error_code, with the status left at 0.
  EXPECT_TRUE(log.replies().front().first);
  HttpRequestResult result = ResultOf(log.replies().front().second);
  EXPECT_EQ(result.error_code, -2);
  EXPECT_EQ(result.status_code, 0u);
  EXPECT_TRUE(log_lines.Contains("start request failed"));
}

TEST_F(HttpRequestTaskTest, LoggedUrlsCarryNoCredentialsOrQueryValues) {
  server_.SetResponse("/page", ScriptedResponse::Ok("ok"));
  // Starting and then stopping a server yields a port with nothing listening, so the second URL
  // covers the error log line as the first covers the one for success.
  HttpServer closed;
  ASSERT_TRUE(closed.Start());
  const std::string refused = closed.Url("/down");
  closed.Stop();
  for (std::string url : {server_.Url("/page"), refused}) {
    SCOPED_TRACE(url);
    url.insert(url.find("//") + 2, "user:secret@");
    url += "?token=hunter2&x=1";
    zc::testing::ScopedLogCapture log_lines;
    ReplyLog log;
    Run("{\"url\":\"" + url + "\"}", &log);
    ASSERT_TRUE(log.WaitFor(1));
    bool logged = false;
    for (const std::string& line : log_lines.messages()) {
      EXPECT_EQ(line.find("secret"), std::string::npos) << line;
      EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
      // Matches only if the host directly follows the scheme, so it shows that the URL was logged
      // and that the user part was cut out.
      logged |= line.find("request http://127.0.0.1") != std::string::npos;
    }
    EXPECT_TRUE(logged);
  }
}

TEST_F(HttpRequestTaskTest, RefusedConnectionCarriesTheLayerCode) {
  HttpServer closed;
  ASSERT_TRUE(closed.Start());
  // The URL is taken while the server still runs; stopping it afterwards makes the connection
  // fail.
  std::string url = closed.Url("/");
  closed.Stop();
  ReplyLog log;
  Run("{\"url\":\"" + url + "\"}", &log);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_TRUE(log.replies().front().first);
  EXPECT_EQ(ResultOf(log.replies().front().second).error_code, -102);  // ERR_CONNECTION_REFUSED
}

TEST_F(HttpRequestTaskTest, BatchIsAnsweredOnceInRequestOrder) {
  for (int i = 0; i < 3; ++i) {
    ScriptedResponse response = ScriptedResponse::Ok("body" + std::to_string(i));
    // Delays of 300, 180 and 60 ms, so the requests finish in the reverse of their order in the
    // payload.
    response.delay_before = std::chrono::milliseconds(300 - 120 * i);  // the last finishes first
    server_.SetResponse("/b" + std::to_string(i), response);
  }
  ReplyLog log;
  Run("[" + Request("/b0") + "," + Request("/b1") + "," + Request("/b2") + "]", &log);
  ASSERT_TRUE(log.WaitFor(1));
  // Leaves time for a surplus reply to show up before the count is checked.
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(log.replies().size(), 1u);
  nlohmann::json list = base::ParseJsonText(log.replies().front().second);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    HttpRequestResult result;
    ASSERT_TRUE(HttpRequestResultFromJson(list[i], &result));
    EXPECT_EQ(result.body, "body" + std::to_string(i));
  }
}

TEST_F(HttpRequestTaskTest, BatchKeepsARefusedRequestInItsPlace) {
  server_.SetResponse("/ok", ScriptedResponse::Ok("ok"));
  ReplyLog log;
  Run("[" + Request("/ok") + R"(,{"url":""},7])", &log);  // a non-object element is an all-default request
  ASSERT_TRUE(log.WaitFor(1));
  nlohmann::json list = base::ParseJsonText(log.replies().front().second);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 3u);
  // A refused neighbour neither fails the batch nor shifts the other results: each one stays at
  // the index of its request.
  EXPECT_EQ(list[0]["status_code"], 200);
  EXPECT_EQ(list[1]["error_code"], -2);
  EXPECT_EQ(list[2]["error_code"], -2);
}

TEST_F(HttpRequestTaskTest, HeaderWithALineBreakIsLeftOut) {
  server_.SetResponse("/h", ScriptedResponse::Ok("x"));
  ReplyLog log;
  // The raw string passes `\r\n` as JSON escapes, so the parsed header value contains a real line
  // break. The whole header is left out, not just the part after the break, and the request still
  // goes out with X-B.
  Run(Request("/h", R"(,"headers":[{"key":"X-A","value":"a\r\nX-Injected: 1"},{"key":"X-B","value":"b"}])"), &log);
  ASSERT_TRUE(log.WaitFor(1));
  ASSERT_EQ(server_.request_count(), 1u);
  auto recorded = server_.requests().back();
  EXPECT_FALSE(recorded.HasHeader("X-Injected"));
  EXPECT_FALSE(recorded.HasHeader("X-A"));
  EXPECT_EQ(recorded.Header("X-B"), "b");
}

TEST_F(HttpRequestTaskTest, SecondRunLeavesTheFirstUnanswered) {
  ScriptedResponse slow = ScriptedResponse::Ok("first");
  slow.delay_before = 400ms;
  server_.SetResponse("/slow", slow);
  server_.SetResponse("/fast", ScriptedResponse::Ok("second"));
  ReplyLog first, second;
  Run(Request("/slow"), &first);
  Run(Request("/fast"), &second);
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_EQ(ResultOf(second.replies().front().second).body, "second");
  // Waits well past the 400 ms delay of the first response, so a late reply would be caught.
  EXPECT_FALSE(first.WaitFor(1, 800ms));
}

TEST_F(HttpRequestTaskTest, CancelAnswersEmptyAndDropsTheRun) {
  // With nothing running, cancel still succeeds, and its payload is ignored.
  ReplyLog idle;
  task_->DispatchAction("cancel", "ignored", idle.Callback());
  ASSERT_TRUE(idle.WaitFor(1));
  EXPECT_EQ(idle.replies().front(), (Reply{true, ""}));

  ScriptedResponse slow = ScriptedResponse::Ok("late");
  slow.delay_before = 300ms;
  server_.SetResponse("/slow", slow);
  ReplyLog run, cancel;
  Run(Request("/slow"), &run);
  task_->DispatchAction("cancel", "", cancel.Callback());
  ASSERT_TRUE(cancel.WaitFor(1));
  // Longer than the 300 ms the server holds its response, so the dropped run had time to answer.
  EXPECT_FALSE(run.WaitFor(1, 700ms));
}

TEST_F(HttpRequestTaskTest, ProgressIsFiredOnlyWhenEnabled) {
  ScriptedResponse response = ScriptedResponse::Ok(std::string(3000, 'p'));
  // Three parts with pauses between them give the transfer a chance to report progress more than
  // once. The number of events is not pinned, only that there is at least one.
  response.chunk_sizes = {1000, 1000, 1000};
  response.delay_between_parts = 30ms;
  server_.SetResponse("/p", response);
  ReplyLog quiet;
  Run(Request("/p"), &quiet);
  ASSERT_TRUE(quiet.WaitFor(1));
  EXPECT_TRUE(context_->events().empty());

  ReplyLog loud;
  Run(Request("/p", R"(,"option":{"enable_progress":true})"), &loud);
  ASSERT_TRUE(loud.WaitFor(1));
  std::vector<std::string> events = context_->events();
  ASSERT_FALSE(events.empty());
  int64_t last = 0;
  for (const std::string& event : events) {
    ASSERT_EQ(event.rfind("progress|", 0), 0u) << event;
    // Skips the nine characters of "progress|", the event name and separator that come before the
    // JSON text.
    nlohmann::json p = base::ParseJsonText(event.substr(9));
    EXPECT_EQ(p["upload_total_bytes"], 0);
    EXPECT_EQ(p["upload_current_bytes"], 0);
    EXPECT_EQ(p["download_total_bytes"], p["download_current_bytes"]);
    // The counts are cumulative, so they may repeat but must not fall.
    EXPECT_GE(p["download_current_bytes"].get<int64_t>(), last);
    last = p["download_current_bytes"].get<int64_t>();
  }
  EXPECT_GE(last, 3000);  // the layer's running count of what it received
}

TEST_F(HttpRequestTaskTest, AfterUninitTheTransferEndsAtItsNextData) {
  ScriptedResponse endless;
  endless.chunked = true;
  endless.body_source_length = UINT64_MAX;
  // Delivers 100 bytes about every 20 ms without end, so the transfer cannot complete by itself
  // and its data callback keeps being called.
  endless.body_source = [](uint64_t, size_t) {
    std::this_thread::sleep_for(20ms);
    return std::string(100, 'e');
  };
  server_.SetResponse("/endless", endless);
  ReplyLog log;
  // A total_timeout of 0 sets no timer in the client, so the test does not depend on one to end
  // the transfer.
  Run(Request("/endless", R"(,"option":{"total_timeout":0})"), &log);
  // Makes sure the transfer is under way before Uninit; otherwise nothing might yet be there to
  // stop.
  ASSERT_TRUE(server_.WaitForRequests(1));
  task_->Uninit();
  auto* manager = zel::GetSimpleUrlRequestManager();
  // Uninit does not destroy the request. The count falls to zero once a data callback sees the
  // cancel flag and ends the transfer.
  EXPECT_TRUE(zc::testing::WaitFor([&] { return manager->RequestCountForTesting() == 0; }));
  EXPECT_FALSE(log.WaitFor(1, 300ms));
}

TEST_F(HttpRequestTaskTest, TotalTimeoutEndsAStalledTransferWithWhatArrived) {
  ScriptedResponse stalled = ScriptedResponse::Ok(std::string(20, 's'));
  stalled.headers = {{"X-Seen", "yes"}};
  stalled.chunk_sizes = {10, 10};
  // The second half comes after 5 s, beyond the 4 s limit below, so a reply within that limit
  // cannot be a normal completion.
  stalled.delay_between_parts = 5s;
  server_.SetResponse("/stall", stalled);
  server_.SetResponse("/held", ScriptedResponse::Hold());
  // "/stall" has sent its status and headers when the 300 ms run out, and these are kept. "/held"
  // has sent nothing, so its status stays 0.
  struct Case {
    const char* path;
    uint32_t status;
    bool header;
  } cases[] = {{"/stall", 200, true}, {"/held", 0, false}};
  for (const Case& c : cases) {
    ReplyLog log;
    auto start = std::chrono::steady_clock::now();
    Run(Request(c.path, R"(,"option":{"total_timeout":300})"), &log);
    ASSERT_TRUE(log.WaitFor(1, 4s)) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    HttpRequestResult result = ResultOf(log.replies().front().second);
    EXPECT_EQ(result.error_code, -7) << c.path;
    EXPECT_EQ(result.status_code, c.status) << c.path;
    bool seen = false;
    for (const auto& [k, v] : result.headers) seen |= k == "X-Seen";
    EXPECT_EQ(seen, c.header) << c.path;
    // Destroying the request on timeout must not lead to a second reply through OnCompleted.
    EXPECT_FALSE(log.WaitFor(2, 200ms)) << "answered twice: " << c.path;
  }
  server_.ReleaseHeld();
}

TEST_F(HttpRequestTaskTest, CertificatesAreVerifiedWhateverTheOptionSays) {
  auto ca = zc::testing::TestCa::Create();  // trusted by nobody here
  ASSERT_TRUE(ca);
  HttpServer::Options options;
  options.tls = ca.get();
  HttpServer tls(options);
  ASSERT_TRUE(tls.Start());
  tls.SetDefaultResponse(ScriptedResponse::Ok("secret"));
  // Asking for verification to be switched off makes no difference: both values must fail and
  // return no body.
  for (const char* verify : {"true", "false"}) {
    ReplyLog log;
    Run("{\"url\":\"" + tls.Url("/") + "\",\"option\":{\"verify_host_certificate\":" + verify + "}}", &log);
    ASSERT_TRUE(log.WaitFor(1)) << verify;
    HttpRequestResult result = ResultOf(log.replies().front().second);
    EXPECT_NE(result.error_code, 0) << verify;
    EXPECT_TRUE(result.body.empty()) << verify;
  }
  // The handshake fails first, so no HTTP request reaches the server in either case.
  EXPECT_EQ(tls.request_count(), 0u);
}

}  // namespace
}  // namespace zel::plugin::http_client
