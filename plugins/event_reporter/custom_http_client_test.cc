// The bridge on loopback: the reporter made by a real engine, an HTTP
// request task stand-in that sends the request with libcurl, and the test
// server.
#include "plugins/event_reporter/custom_http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "base/json_text.h"
#include "plugins/event_reporter/event_reporter.h"
#include "src/engine/engine_implement.h"
#include "src/engine/thread_task_runner.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace zel::plugin::event_reporter {
namespace {

std::atomic<int> tasks_made{0};
std::atomic<int> requests_seen{0};
std::mutex last_request_mutex;
nlohmann::json last_request;

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Sends the request it is given and answers with the task's result form,
// successfully also when the transfer failed, as the real task does.
class CurlTask : public zel::PluginObject {
 public:
  bool Init() override {
    ++tasks_made;
    RegisterAction("run", [](zel::PluginObject*, std::string payload, zel::ActionReplyCallback reply) {
      nlohmann::json request = base::ParseJsonText(payload);
      {
        std::lock_guard<std::mutex> lock(last_request_mutex);
        last_request = request;
      }
      ++requests_seen;
      std::string body;
      for (const auto& b : request["body"]) body.push_back(static_cast<char>(b.get<int>()));
      CURL* easy = curl_easy_init();
      curl_slist* headers = nullptr;
      for (const auto& h : request["headers"]) {
        std::string key = h["key"].get<std::string>();
        if (!key.empty()) headers = curl_slist_append(headers, (key + ": " + h["value"].get<std::string>()).c_str());
      }
      headers = curl_slist_append(headers, "Expect:");
      std::string received;
      curl_easy_setopt(easy, CURLOPT_URL, request["url"].get<std::string>().c_str());
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request["method"].get<std::string>().c_str());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
      curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
      CURLcode code = curl_easy_perform(easy);
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      curl_slist_free_all(headers);
      curl_easy_cleanup(easy);
      nlohmann::json bytes = nlohmann::json::array();
      if (code == CURLE_OK)
        for (unsigned char c : received) bytes.push_back(c);
      nlohmann::json result = {{"error_code", code == CURLE_OK ? 0 : -324},
                               {"status_code", code == CURLE_OK ? status : 0},
                               {"body", bytes}};
      reply(true, base::WriteJsonText(result));
    });
    return true;
  }
  void Uninit() override {}
};

uint64_t NoDeviceId() { return 1; }
void Ignore() {}

class Factory : public zel::PluginObjectFactory {
 public:
  explicit Factory(std::filesystem::path config) : config_(std::move(config)) {}
  std::shared_ptr<zel::PluginObject> Create(std::string type, std::string) override {
    if (type == "http_request_task") return std::make_shared<CurlTask>();
    static const TallyerApi quiet = {
        [](const char*, const char*) {}, [](const char*) {}, &Ignore, &Ignore, [](TallyerHttpPost) {},
        [](const char*, const char*) {}, [](const char*, const char*) {}, &NoDeviceId, &Ignore,
        [](TallyerDidObserver) {}};
    return std::make_shared<EventReporter>(
        EventReporter::Options{.api = &quiet, .host_data_dir = std::filesystem::path(), .config_dir = config_});
  }
  bool IsLightObject(std::string type) override { return type == "http_request_task"; }

 private:
  std::filesystem::path config_;
};

struct Result {
  int64_t status;
  std::string body;
  bool operator==(const Result&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Result& r) { return os << r.status << " " << r.body; }

Result Post(const std::string& url, const std::string& body, const char* headers = R"({"Content-Type":"application/json"})") {
  const tallyer::HttpClientResponse* response =
      CustomHttpClient(url.c_str(), reinterpret_cast<const uint8_t*>(body.data()), body.size(), headers);
  return {response->status, response->body};
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEventReporterStateForTesting();
    SetBridgeContext(nullptr);
    ASSERT_TRUE(server_.Start());
    callbacks_ = zel::ThreadTaskRunner::Start("test_callback_runner");
    engine_ = zel::EngineImplement::Create(callbacks_);
    auto factory = std::make_shared<Factory>(config_.path());
    ASSERT_TRUE(engine_->RegisterPluginObjectFactory("event_reporter", factory));
    ASSERT_TRUE(engine_->RegisterPluginObjectFactory("http_request_task", factory));
    std::promise<std::shared_ptr<zel::Object>> created;
    engine_->CreateObject("event_reporter", "", [&](std::shared_ptr<zel::Object> o) { created.set_value(o); });
    reporter_ = created.get_future().get();
    ASSERT_NE(reporter_, nullptr);
    tasks_made = 0;
    requests_seen = 0;
  }
  void TearDown() override {
    SetBridgeWaitForTesting(std::nullopt);
    server_.ReleaseHeld();
    reporter_.reset();
    engine_.reset();
    callbacks_->Stop();
    SetBridgeContext(nullptr);
  }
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

TEST_F(BridgeTest, BeforeStartTheDefaultAnswerComesAtOnceWithoutARequest) {
  EXPECT_EQ(Post(server_.Url("/log"), "x"), (Result{404, R"({"code":404,"message":"failed"})"}));
  EXPECT_EQ(tasks_made, 0);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(BridgeTest, StatusAndBodyOfEachAnswerInTurn) {
  StartReporter();
  server_.QueueResponse("/a", zc::testing::ScriptedResponse::Status(200, R"({"message":"success"})"));
  server_.QueueResponse("/b", zc::testing::ScriptedResponse::Status(500, "server fault"));
  const tallyer::HttpClientResponse* first =
      CustomHttpClient(server_.Url("/a").c_str(), reinterpret_cast<const uint8_t*>("ab"), 2, nullptr);
  EXPECT_EQ((Result{first->status, first->body}), (Result{200, R"({"message":"success"})"}));
  EXPECT_EQ(Post(server_.Url("/b"), ""), (Result{500, "server fault"}));
  // One record for the process: the first answer was overwritten.
  EXPECT_EQ((Result{first->status, first->body}), (Result{500, "server fault"}));
  EXPECT_EQ(tasks_made, 2);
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
  EXPECT_EQ(Post(server_.Url("/h"), std::string("\x00\xff\x01", 3),
                 R"({"Content-Type":"application/octet-stream","X-Extra":"1","Cookie":"c"})"),
            (Result{200, "ok"}));
  std::vector<zc::testing::RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(seen[0].HasHeader("X-Extra"));
  EXPECT_FALSE(seen[0].HasHeader("Cookie"));
  EXPECT_EQ(seen[0].body, std::string("\x00\xff\x01", 3));
  std::lock_guard<std::mutex> lock(last_request_mutex);
  EXPECT_EQ(last_request["headers"], nlohmann::json::parse(R"([{"key":"Content-Type","value":"application/octet-stream"}])"));
  EXPECT_FALSE(last_request.contains("option"));  // every option at its default

  // No headers text: one empty pair; a headers text without the member: an empty value.
}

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
    std::lock_guard<std::mutex> lock(last_request_mutex);
    EXPECT_EQ(last_request["headers"], nlohmann::json::array({c.pair})) << (c.headers ? c.headers : "null");
  }
}

TEST_F(BridgeTest, ADroppedConnectionGivesStatusZeroAndAnEmptyBody) {
  StartReporter();
  server_.QueueResponse("/drop", zc::testing::ScriptedResponse::CloseEarly(0));
  EXPECT_EQ(Post(server_.Url("/drop"), "x"), (Result{0, ""}));
}

TEST_F(BridgeTest, AHeldServerEndsAtTheLimitAndItsLateReplyFillsNoLaterCall) {
  StartReporter();
  SetBridgeWaitForTesting(std::chrono::milliseconds(300));
  server_.QueueResponse("/held", zc::testing::ScriptedResponse::Hold());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Post(server_.Url("/held"), "x"), (Result{404, R"({"code":404,"message":"failed"})"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The held request's late end must not stand for the next call.
  SetBridgeWaitForTesting(std::chrono::seconds(20));
  server_.QueueResponse("/next", zc::testing::ScriptedResponse::Status(201, "next"));
  server_.ReleaseHeld();
  EXPECT_EQ(Post(server_.Url("/next"), "y"), (Result{201, "next"}));
}

TEST_F(BridgeTest, DestroyingTheReporterWakesAWaitingCall) {
  StartReporter();
  SetBridgeWaitForTesting(std::chrono::seconds(30));
  server_.QueueResponse("/held", zc::testing::ScriptedResponse::Hold());
  auto call = std::async(std::launch::async, [&] { return Post(server_.Url("/held"), "x"); });
  while (server_.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto start = std::chrono::steady_clock::now();
  reporter_.reset();  // the engine removes the reporter object
  ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(call.get(), (Result{404, R"({"code":404,"message":"failed"})"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Afterwards every call answers the default at once.
  EXPECT_EQ(Post(server_.Url("/x"), "x").status, 404);
}

}  // namespace
}  // namespace zel::plugin::event_reporter
