// The bridge on loopback: the reporter made by a real engine, an HTTP
// request task stand-in that sends the request with libcurl, and the test
// server.
#include "plugins/event_reporter/custom_http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "base/json_text.h"
#include "plugins/event_reporter/event_reporter.h"
#include "plugins/net_detector/public/http_request_records.h"
#include "plugins/event_reporter/test/curl_request_task.h"
#include "src/engine/engine_implement.h"
#include "src/engine/thread_task_runner.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace zel::plugin::event_reporter {
namespace {

using testing::CurlRequestTask;

// A nonzero id lets the reporter answer its start at once instead of queueing the reply for a
// later id.
uint64_t NoDeviceId() { return 1; }
void Ignore() {}

// Serves both registered types: "http_request_task" gives the libcurl task, and every other type
// gives an EventReporter over a Tallyer table whose functions do nothing. The tests therefore call
// CustomHttpClient themselves rather than wait for Tallyer to upload.
class Factory : public zel::PluginObjectFactory {
 public:
  explicit Factory(std::filesystem::path config) : config_(std::move(config)) {}
  std::shared_ptr<zel::PluginObject> Create(std::string type, std::string) override {
    if (type == "http_request_task") return std::make_shared<CurlRequestTask>();
    // Static because the reporter keeps the pointer, not a copy of the table.
    static const TallyerApi quiet = {
        [](const char*, const char*) {}, [](const char*) {}, &Ignore, &Ignore, [](TallyerHttpPost) {},
        [](const char*, const char*) {}, [](const char*, const char*) {}, &NoDeviceId, &Ignore,
        [](TallyerDidObserver) {}};
    // A folder that is set but empty differs from an unset one: it yields no mirror folders, so
    // the tests write no device id files into the real host data folder.
    return std::make_shared<EventReporter>(
        EventReporter::Options{.api = &quiet, .host_data_dir = std::filesystem::path(), .config_dir = config_});
  }
  bool IsLightObject(std::string type) override { return type == "http_request_task"; }

 private:
  std::filesystem::path config_;
};

// An owned copy of an answer, which stays comparable after the shared record is overwritten.
struct Result {
  int64_t status;
  std::string body;
  bool operator==(const Result&) const = default;
};
// Lets a failed EXPECT_EQ print the status and body.
std::ostream& operator<<(std::ostream& os, const Result& r) { return os << r.status << " " << r.body; }

// Copies the record before returning, since the next call reuses it. The body goes with its
// explicit length, so zero bytes inside it are sent too.
Result Post(const std::string& url, const std::string& body, const char* headers = R"({"Content-Type":"application/json"})") {
  const tallyer::HttpClientResponse* response =
      CustomHttpClient(url.c_str(), reinterpret_cast<const uint8_t*>(body.data()), body.size(), headers);
  return {response->status, response->body};
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reporter's and the bridge's states are separate process-wide objects that outlive a
    // test, so both are emptied before the next one begins.
    ResetEventReporterStateForTesting();
    SetBridgeContext(nullptr);
    ASSERT_TRUE(server_.Start());
    // Must exist before StartReporter, because the application id is read while
    // "init_report_param" runs.
    config_.WriteFile("event_reporter.json", R"({"app_id":"123456"})");
    callbacks_ = zel::ThreadTaskRunner::Start("test_callback_runner");
    engine_ = zel::EngineImplement::Create(callbacks_);
    auto factory = std::make_shared<Factory>(config_.path());
    ASSERT_TRUE(engine_->RegisterPluginObjectFactory("event_reporter", factory));
    ASSERT_TRUE(engine_->RegisterPluginObjectFactory("http_request_task", factory));
    std::promise<std::shared_ptr<zel::Object>> created;
    engine_->CreateObject("event_reporter", "", [&](std::shared_ptr<zel::Object> o) { created.set_value(o); });
    // Blocks until the engine hands over the object, which also keeps the promise captured by
    // reference alive long enough.
    reporter_ = created.get_future().get();
    ASSERT_NE(reporter_, nullptr);
    // The counter is static and would otherwise carry over the requests of earlier tests.
    CurlRequestTask::made = 0;
  }
  void TearDown() override {
    SetBridgeWaitForTesting(std::nullopt);
    // Held answers are let go before the reporter and engine are torn down, so that no transfer is
    // left waiting on the server.
    server_.ReleaseHeld();
    reporter_.reset();
    engine_.reset();
    callbacks_->Stop();
    SetBridgeContext(nullptr);
  }
  // Starting is what gives the bridge its context; until then uploads get the default answer. The
  // reply carries the id from NoDeviceId, hence {"did":1}.
  void StartReporter() {
    std::promise<std::pair<bool, std::string>> answer;
    reporter_->Invoke("init_report_param", "{}", [&](bool ok, std::string text) { answer.set_value({ok, text}); });
    ASSERT_EQ(answer.get_future().get(), (std::pair<bool, std::string>{true, R"({"did":1})"}));
  }

  zc::testing::ScopedTempDir config_;
  zc::testing::HttpServer server_;
  std::shared_ptr<zel::ThreadTaskRunner> callbacks_;
  std::shared_ptr<zel::EngineImplement> engine_;
  std::shared_ptr<zel::Object> reporter_;
};

// With no context the call returns before it creates a task, so both the task counter and the
// server's count stay at zero.
TEST_F(BridgeTest, BeforeStartTheDefaultAnswerComesAtOnceWithoutARequest) {
  EXPECT_EQ(Post(server_.Url("/log"), "x"), (Result{404, R"({"code":404,"message":"failed"})"}));
  EXPECT_EQ(CurlRequestTask::made, 0);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(BridgeTest, StatusAndBodyOfEachAnswerInTurn) {
  StartReporter();
  server_.QueueResponse("/a", zc::testing::ScriptedResponse::Status(200, R"({"message":"success"})"));
  server_.QueueResponse("/b", zc::testing::ScriptedResponse::Status(500, "server fault"));
  // Called directly rather than through Post, to keep the raw pointer and show below that the
  // second call changes what it points to.
  const tallyer::HttpClientResponse* first =
      CustomHttpClient(server_.Url("/a").c_str(), reinterpret_cast<const uint8_t*>("ab"), 2, nullptr);
  EXPECT_EQ((Result{first->status, first->body}), (Result{200, R"({"message":"success"})"}));
  EXPECT_EQ(Post(server_.Url("/b"), ""), (Result{500, "server fault"}));
  // One record for the process: the first answer was overwritten.
  EXPECT_EQ((Result{first->status, first->body}), (Result{500, "server fault"}));
  EXPECT_EQ(CurlRequestTask::made, 2);
  std::vector<zc::testing::RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "ab");
  EXPECT_EQ(seen[1].method, "POST");  // an empty body is still posted
  EXPECT_EQ(seen[1].body, "");
}

TEST_F(BridgeTest, OnlyContentTypeIsForwarded) {
  StartReporter();
  server_.SetDefaultResponse(zc::testing::ScriptedResponse::Status(200, "ok"));
  // The length 3 is needed: built from the bare literal, the string would end at its leading zero
  // byte and be empty. The bytes also check that a body that is not text survives the trip through
  // the JSON request.
  EXPECT_EQ(Post(server_.Url("/h"), std::string("\x00\xff\x01", 3),
                 R"({"Content-Type":"application/octet-stream","X-Extra":"1","Cookie":"c"})"),
            (Result{200, "ok"}));
  std::vector<zc::testing::RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(seen[0].HasHeader("X-Extra"));
  EXPECT_FALSE(seen[0].HasHeader("Cookie"));
  EXPECT_EQ(seen[0].body, std::string("\x00\xff\x01", 3));
  nlohmann::json last_request = CurlRequestTask::LastRequest();
  EXPECT_EQ(last_request["headers"], nlohmann::json::parse(R"([{"key":"Content-Type","value":"application/octet-stream"}])"));
  zel::plugin::http_client::HttpRequestInfo info;
  ASSERT_TRUE(zel::plugin::http_client::HttpRequestInfoFromJson(last_request, &info));
  EXPECT_EQ(info.option, zel::plugin::http_client::HttpRequestOption());  // every option at its default
  EXPECT_EQ(info.method, "POST");
}

// Separates a null header text, which gives an empty key, from a text that lacks a string
// Content-Type, which keeps the key with an empty value. In each case the request is still sent
// and answered with 200.
TEST_F(BridgeTest, HeaderPairForMissingOrOddHeaderTexts) {
  StartReporter();
  server_.SetDefaultResponse(zc::testing::ScriptedResponse::Status(200, "ok"));
  struct Case {
    const char* headers;
    nlohmann::json pair;
  } cases[] = {
      {nullptr, {{"key", ""}, {"value", ""}}},
      {"{}", {{"key", "Content-Type"}, {"value", ""}}},
      {"not json", {{"key", "Content-Type"}, {"value", ""}}},
      {R"({"Content-Type":5})", {{"key", "Content-Type"}, {"value", ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Post(server_.Url("/h"), "b", c.headers), (Result{200, "ok"}));
    // The explicit array() makes a list holding one pair, the form the request's "headers" member
    // has.
    EXPECT_EQ(CurlRequestTask::LastRequest()["headers"], nlohmann::json::array({c.pair})) << (c.headers ? c.headers : "null");
  }
}

// The task does deliver a result here, with status 0, so the bridge passes it on instead of
// keeping its 404 default.
TEST_F(BridgeTest, ADroppedConnectionGivesStatusZeroAndAnEmptyBody) {
  StartReporter();
  server_.QueueResponse("/drop", zc::testing::ScriptedResponse::CloseEarly(0));
  EXPECT_EQ(Post(server_.Url("/drop"), "x"), (Result{0, ""}));
}

TEST_F(BridgeTest, AHeldServerEndsAtTheLimitAndItsLateReplyFillsNoLaterCall) {
  StartReporter();
  // Far below the usual 15 s, so the held request runs into the bridge's own limit quickly.
  SetBridgeWaitForTesting(std::chrono::milliseconds(300));
  server_.QueueResponse("/held", zc::testing::ScriptedResponse::Hold());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Post(server_.Url("/held"), "x"), (Result{404, R"({"code":404,"message":"failed"})"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The held request's late end must not stand for the next call.
  SetBridgeWaitForTesting(std::chrono::seconds(20));
  server_.QueueResponse("/next", zc::testing::ScriptedResponse::Status(201, "next"));
  // The first request now ends while the second call is being made. Its reply goes to the first
  // call's PendingCall, already marked done, so the second call can only receive its own 201.
  server_.ReleaseHeld();
  EXPECT_EQ(Post(server_.Url("/next"), "y"), (Result{201, "next"}));
}

TEST_F(BridgeTest, DestroyingTheReporterWakesAWaitingCall) {
  StartReporter();
  // Longer than the 10 s checked below, so a quick end can only come from the wake-up and not from
  // the time limit.
  SetBridgeWaitForTesting(std::chrono::seconds(30));
  server_.QueueResponse("/held", zc::testing::ScriptedResponse::Hold());
  auto call = std::async(std::launch::async, [&] { return Post(server_.Url("/held"), "x"); });
  // Once the server has seen the request, the call is known to be pending; resetting the reporter
  // earlier could test the path without a context instead.
  ASSERT_TRUE(server_.WaitForRequests(1));
  auto start = std::chrono::steady_clock::now();
  reporter_.reset();  // the engine removes the reporter object
  // A bounded wait, so a missed wake-up is reported as a failure before get() would block on it.
  ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(call.get(), (Result{404, R"({"code":404,"message":"failed"})"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Afterwards every call answers the default at once.
  EXPECT_EQ(Post(server_.Url("/x"), "x").status, 404);
}

}  // namespace
}  // namespace zel::plugin::event_reporter
