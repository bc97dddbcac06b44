/*
 * Tests the speed test from the SDK interface down to real requests against two loopback servers,
 * one acting as the diagnosis service and one serving the download. Results arrive as JSON
 * messages on another thread and are gathered by Messages, on which the tests wait. Most scenarios
 * go through StartVespinSpeedTest; those about cancelling and destroying run the task directly on
 * a thread of their own. Time is real here, so body sizes are chosen by the throttle of 2.5 MiB/s:
 * they decide how many one-second samples a test sees.
 */
#include "components/vespin_devtools/devtools/handler/net_checker/dev_net_speed_detect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/md5.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_speed_detect_task.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"

namespace devtools {
namespace {

using vespin_interface::NetSpeedDetectParams;
using vespin_interface::VespinNetSpeedDetectTask;
using vespin_interface::VespinTask;
using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;

constexpr uint64_t kMiB = 1024 * 1024;
// Handed to the SDK as info_key; the tests expect it to shape the request's signature and to stay
// out of the log.
constexpr char kKey[] = "speed-key-7f3a";

// The body is produced piece by piece, so a test of 20 MiB does not hold it all in memory. The
// source ignores the offset, and the end is set by body_source_length alone.
ScriptedResponse Body(uint64_t size) {
  ScriptedResponse r;
  r.body_source = [](uint64_t, size_t max) { return std::string(max, 'x'); };
  r.body_source_length = size;
  return r;
}

// Every message of one task, as parsed JSON, in order.
class Messages {
 public:
  void Add(const std::string& json) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Parsing and at() throw if a message is not JSON or lacks the "DownloadTest" wrapper, so each
    // stored entry is the inner object.
    list_.push_back(nlohmann::json::parse(json).at("DownloadTest"));
    cv_.notify_all();
  }
  // Waits for the final message; all messages so far.
  std::vector<nlohmann::json> WaitFinal() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Only the last entry is looked at, which works because the final message is expected to be
    // followed by no other. After 30 seconds the check fails, but the messages so far are still
    // returned.
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      return !list_.empty() && list_.back().contains("finished");
    }));
    return list_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_.size();
  }
  // Returns the number really present, which is below the wanted count if 30 seconds pass, so
  // callers have to check it where it matters.
  size_t WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return list_.size() >= count; });
    return list_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> list_;
};

// The text is taken by its length, without relying on a terminating zero. The user data must be a
// Messages object that outlives the task's last message.
void OnSdkResult(const VespinTaskResult* result) {
  static_cast<Messages*>(result->user_data)->Add(std::string(result->json, result->json_length));
}

// Empty input is valid and gives the defaults, while an object without "download_test" gives
// -1005. Fields of a wrong type, such as "9" for the limit or 1.5 for the time-out, fall back to
// their defaults without an error, and comments inside the JSON are accepted.
TEST(NetSpeedDetectParamsTest, Table) {
  struct Case {
    const char* json;
    int32_t code;
    int32_t limit;
    int32_t timeout;
    const char* url;
  } cases[] = {
      {"", 0, 0, 0, ""},
      {R"({"download_test":{}})", 0, 0, 0, ""},
      {R"({// comment
          "download_test":{"speed_test_limit_bytes":1048576,"speed_test_timeout":5000,
                           "speed_test_url":"http://d.test/f"}})",
       0, 1048576, 5000, "http://d.test/f"},
      {R"({"download_test":{"speed_test_limit_bytes":"9","speed_test_timeout":1.5,"speed_test_url":3}})",
       0, 0, 0, ""},
      {"{}", -1005, 0, 0, ""},
      {R"({"download_test":[]})", -1005, 0, 0, ""},
      {"[]", -1005, 0, 0, ""},
      {"nope", -1005, 0, 0, ""},
  };
  for (const Case& c : cases) {
    NetSpeedDetectParams params(1);
    EXPECT_EQ(params.ParsedJsonParams(c.json), c.code) << c.json;
    EXPECT_EQ(params.limit_bytes, c.limit) << c.json;
    EXPECT_EQ(params.timeout_ms, c.timeout) << c.json;
    EXPECT_EQ(params.url, c.url) << c.json;
  }
}

// A loopback network-diagnosis service (domain setting and IP information)
// and a download server.
class SpeedTestServerTest : public ::testing::Test {
 protected:
  // Both servers have to run before their addresses are used, and the service address is replaced
  // before the SDK starts, so no request goes to the real service.
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    ASSERT_TRUE(download_.Start());
    vespin_interface::SetIpInfoBaseUrlForTesting(service_.BaseUrl());
    SetDomainSetting(R"({"code":0,"data":{"domain_setting_info":{"download_resource_url":")" +
                     download_.Url("/file?sig=s3cr3t") + R"("}}})");
    service_.SetResponse(
        "/api/net_diagnosis/ip",
        ScriptedResponse::Ok(R"({"code":0,"data":{"ip_info":{"127.0.0.1":{"code":0,"isp":"loop"}}}})",
                             "application/json"));
    const std::string config = std::string(R"({"info_key":")") + kKey + "\"}";
    VespinBuffer buffer{const_cast<char*>(config.data()), static_cast<int32_t>(config.size()), 0};
    ASSERT_EQ(InitializeVespinSDK(&buffer), 0);
  }
  void TearDown() override {
    // The SDK is released first, while servers and messages_ still exist, so a task left over
    // cannot write into a destroyed object.
    ReleaseVespinSDK();
    vespin_interface::SetIpInfoBaseUrlForTesting("");
  }
  void SetDomainSetting(const std::string& body) {
    service_.SetResponse("/api/net_diagnosis/domain_setting",
                         ScriptedResponse::Ok(body, "application/json"));
  }
  // Starts a speed test through the interface; its id.
  uint32_t Start(const std::string& params) {
    VespinBuffer buffer{const_cast<char*>(params.data()), static_cast<int32_t>(params.size()), 0};
    VespinCallback callback{&OnSdkResult, &messages_};
    uint32_t id = 0;
    EXPECT_EQ(StartVespinSpeedTest(&buffer, &id, &callback), 0);
    return id;
  }
  // Filters by path, since the domain setting and the IP lookup share one server.
  size_t RequestsTo(const HttpServer& server, const std::string& path) {
    size_t n = 0;
    for (const auto& request : server.requests()) n += request.Path() == path;
    return n;
  }

  HttpServer service_;
  HttpServer download_;
  Messages messages_;
};

TEST_F(SpeedTestServerTest, UrlFromTheSignedDomainSettingRequestThenIpInformation) {
  // 1.5 MiB at 2.5 MiB/s take about 0.6 s, so the download ends before the first sample. That is
  // why time and average are 0 further down although Receive is 1, cut from 1.5.
  download_.SetResponse("/file", Body(kMiB + kMiB / 2));
  zc::testing::ScopedLogCapture log;
  const uint32_t id = Start("");
  std::vector<nlohmann::json> list = messages_.WaitFinal();

  std::vector<zc::testing::RecordedRequest> asked = service_.requests();
  // An ASSERT, because the entries 0 and 1 are read below and would not exist otherwise.
  ASSERT_GE(asked.size(), 2u);
  const auto& setting = asked[0];
  EXPECT_EQ(setting.Path(), "/api/net_diagnosis/domain_setting");
  const std::string timestamp = setting.Header("timestamp").value_or("");
  const std::string nonce = setting.Header("nonce").value_or("");
  // Allows a minute of difference, enough to tell milliseconds since 1970 from seconds.
  EXPECT_NEAR(std::stod(timestamp),
              static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()),
              60000.0);
  ASSERT_FALSE(nonce.empty());
  EXPECT_GE(std::stoi(nonce), 0);
  EXPECT_LE(std::stoi(nonce), 32767);
  // The signature is recomputed from the headers that were received, which proves that they are
  // the values that were signed.
  EXPECT_EQ(setting.Header("sign").value_or(""),
            base::MD5String(timestamp + " " + nonce + " " + kKey));
  EXPECT_EQ(asked[1].Path(), "/api/net_diagnosis/ip");

  ASSERT_EQ(list.size(), 2u);  // under a second: no progress message
  const std::string url = download_.Url("/file?sig=s3cr3t");
  EXPECT_EQ(list[0], nlohmann::json({{"DownloadUrl", url}, {"taskid", id}}));
  const nlohmann::json& last = list[1];
  EXPECT_EQ(last["DownloadUrl"], url);
  EXPECT_EQ(last["TimeDelta"], 0.0);
  EXPECT_EQ(last["AveSpeed"], 0.0);
  EXPECT_EQ(last["Receive"], 1);
  EXPECT_EQ(last["Ip"], "127.0.0.1");
  EXPECT_EQ(last["IpInfo"], nlohmann::json({{"code", 0}, {"isp", "loop"}}));
  EXPECT_EQ(last["net_error"], 0);
  EXPECT_EQ(last["http_status_code"], 200);
  EXPECT_EQ(last["finished"], true);
  EXPECT_EQ(last["taskid"], id);
  // The address is logged without its query's values.
  EXPECT_TRUE(log.Contains("speed test url obtain " + download_.Url("/file?sig=[redacted]")));
  EXPECT_TRUE(log.Contains("download_url_ " + download_.Url("/file?sig=[redacted]")));
  EXPECT_FALSE(log.Contains("s3cr3t"));
  EXPECT_FALSE(log.Contains(kKey));
}

TEST_F(SpeedTestServerTest, GivenUrlSkipsTheServiceAndSamplesWholeSeconds) {
  // 8.5 MiB at 2.5 MiB/s take about 3.4 s: three samples, plus the address message and the final
  // one, make the five messages asked for below.
  download_.SetResponse("/file", Body(8 * kMiB + kMiB / 2));
  const std::string url = download_.Url("/file");
  Start(R"({"download_test":{"speed_test_url":")" + url + R"("}})");
  std::vector<nlohmann::json> list = messages_.WaitFinal();
  EXPECT_EQ(RequestsTo(service_, "/api/net_diagnosis/domain_setting"), 0u);
  ASSERT_GE(list.size(), 5u);
  // The address message holds just the address and the task id.
  EXPECT_EQ(list[0].size(), 2u);
  EXPECT_EQ(list[0]["DownloadUrl"], url);
  // Whole seconds 1, 2, 3 (a busy machine may let one sample slip a second).
  EXPECT_EQ(list[1]["TimeDelta"], 1.0);
  for (size_t i = 1; i <= 3; ++i) {
    const nlohmann::json& progress = list[i];
    EXPECT_TRUE(progress["TimeDelta"].is_number_float());
    const double seconds = progress["TimeDelta"].get<double>();
    EXPECT_EQ(seconds, std::floor(seconds));
    if (i > 1) {
      EXPECT_GT(seconds, list[i - 1]["TimeDelta"].get<double>());
    }
    // The bound allows one slipped second: the second progress message may say 2 or 3, but not 4.
    EXPECT_LE(seconds, static_cast<double>(i) + 1);
    // Throttled to about 2.5 MiB/s.
    EXPECT_GT(progress["RealtimeSpeed"].get<double>(), 0.5);
    EXPECT_LT(progress["RealtimeSpeed"].get<double>(), 3.2);
    EXPECT_LT(progress["AveSpeed"].get<double>(), 3.2);
    EXPECT_FALSE(progress.contains("finished"));
  }
  const nlohmann::json& last = list.back();
  EXPECT_EQ(last["Receive"], 8);
  EXPECT_EQ(last["http_status_code"], 200);
  // Time and bytes both up to the last sample: the bytes that came after it
  // would overstate the average.
  const nlohmann::json& sample = list[list.size() - 2];
  EXPECT_EQ(last["TimeDelta"], sample["TimeDelta"]);
  EXPECT_EQ(last["AveSpeed"], sample["AveSpeed"]);
  // At about 2.5 MiB/s the average stays under this bound. All 8.5 MiB divided by the 3 seconds of
  // the last sample would give 2.83 and fail.
  EXPECT_LT(last["AveSpeed"].get<double>(), 2.7);
}

TEST_F(SpeedTestServerTest, ByteLimitStopsAfterTheFirstChunkAboveIt) {
  download_.SetResponse("/file", Body(6 * kMiB));
  Start(R"({"download_test":{"speed_test_limit_bytes":1048576,"speed_test_url":")" +
        download_.Url("/file") + R"("}})");
  const nlohmann::json last = messages_.WaitFinal().back();
  // The count passes 1 MiB with the chunk that crosses the limit and must stay below 2 MiB, so the
  // whole number is 1. Without the limit it would be 6.
  EXPECT_EQ(last["Receive"], 1);
  // The download was dropped: no completion, the address from the response.
  EXPECT_EQ(last["net_error"], 0);
  EXPECT_EQ(last["http_status_code"], 0);
  EXPECT_EQ(last["Ip"], "127.0.0.1");
  EXPECT_EQ(last["IpInfo"]["isp"], "loop");
}

TEST_F(SpeedTestServerTest, TimeOutEndsASilentDownload) {
  // The server accepts the request but holds back its answer, so only the time-out of 300 ms can
  // end the test.
  download_.SetResponse("/file", ScriptedResponse::Hold());
  Start(R"({"download_test":{"speed_test_timeout":300,"speed_test_url":")" +
        download_.Url("/file") + R"("}})");
  const nlohmann::json last = messages_.WaitFinal().back();
  EXPECT_EQ(last["Receive"], 0);
  // Nothing received: a failed test, not a speed of 0.
  EXPECT_EQ(last["net_error"], -7);
  EXPECT_EQ(last["http_status_code"], 0);
  EXPECT_EQ(last["Ip"], "");
  EXPECT_EQ(last["IpInfo"], nlohmann::json::object());
  // No response means no known address, so there is nothing to look up.
  EXPECT_EQ(RequestsTo(service_, "/api/net_diagnosis/ip"), 0u);
  download_.ReleaseHeld();
}

// An empty answer counts as failed with -324 for statuses up to 204. The 404 keeps a net error of
// 0, because the status itself already explains the failure.
TEST_F(SpeedTestServerTest, DownloadThatReceivedNothingFails) {
  const struct {
    const char* what;
    ScriptedResponse response;
    int net_error;
    int status;
  } cases[] = {
      {"empty body", ScriptedResponse::Ok(""), -324, 200},
      {"no content", ScriptedResponse::Status(204, ""), -324, 204},
      {"not found", ScriptedResponse::Status(404, ""), 0, 404},
  };
  for (const auto& c : cases) {
    download_.SetResponse("/file", c.response);
    // Each case has its own collector, so the final message of one case cannot satisfy the wait of
    // the next. Waiting for the final message also keeps the collector alive as long as the task
    // writes to it.
    Messages messages;
    const std::string params =
        R"({"download_test":{"speed_test_url":")" + download_.Url("/file") + R"("}})";
    VespinBuffer buffer{const_cast<char*>(params.data()), static_cast<int32_t>(params.size()), 0};
    VespinCallback callback{&OnSdkResult, &messages};
    uint32_t id = 0;
    ASSERT_EQ(StartVespinSpeedTest(&buffer, &id, &callback), 0);
    const nlohmann::json last = messages.WaitFinal().back();
    EXPECT_EQ(last["net_error"], c.net_error) << c.what;
    EXPECT_EQ(last["http_status_code"], c.status) << c.what;
    EXPECT_EQ(last["Receive"], 0) << c.what;
  }
}

// Three answers without a usable address: an error code next to a valid URL, data without the
// setting, and text that is not JSON. The request itself succeeds each time, so the error is -320
// for an invalid response and not a network error.
TEST_F(SpeedTestServerTest, NoUsableUrlFromTheServiceEndsAtOnce) {
  for (const std::string& body :
       {std::string(R"({"code":1,"data":{"domain_setting_info":{"download_resource_url":")") +
            download_.Url("/file") + R"("}}})",
        std::string(R"({"code":0,"data":{}})"), std::string("not json")}) {
    SetDomainSetting(body);
    Messages messages;
    std::string params;
    VespinBuffer buffer{params.data(), 0, 0};
    VespinCallback callback{&OnSdkResult, &messages};
    uint32_t id = 0;
    ASSERT_EQ(StartVespinSpeedTest(&buffer, &id, &callback), 0);
    std::vector<nlohmann::json> list = messages.WaitFinal();
    // The address callback does not run without an address, so the final message is the only one.
    ASSERT_EQ(list.size(), 1u) << body;
    EXPECT_EQ(list[0], nlohmann::json({{"DownloadUrl", ""},
                                       {"TimeDelta", 0.0},
                                       {"AveSpeed", 0.0},
                                       {"Receive", 0},
                                       {"Ip", ""},
                                       {"IpInfo", nlohmann::json::object()},
                                       {"taskid", id},
                                       {"finished", true},
                                       {"net_error", -320},
                                       {"http_status_code", 0}}))
        << body;
  }
  EXPECT_EQ(download_.request_count(), 0u);
}

TEST_F(SpeedTestServerTest, FailedDownloadReportsItsStatusAndStillLooksUpTheServer) {
  // The lookup depends on a known address and not on success, so a 404 still gets its IP
  // information.
  download_.SetResponse("/file", ScriptedResponse::Status(404, "gone"));
  Start(R"({"download_test":{"speed_test_url":")" + download_.Url("/file") + R"("}})");
  const nlohmann::json last = messages_.WaitFinal().back();
  EXPECT_EQ(last["http_status_code"], 404);
  EXPECT_EQ(last["Ip"], "127.0.0.1");
  EXPECT_EQ(last["IpInfo"]["isp"], "loop");
}

TEST_F(SpeedTestServerTest, ReleaseDoesNotWaitForTheTimeOut) {
  download_.SetResponse("/file", ScriptedResponse::Hold());
  // The time-out of 25 s lies above the 20 s allowed below, so a release that waited for it would
  // fail the check.
  Start(R"({"download_test":{"speed_test_timeout":25000,"speed_test_url":")" +
        download_.Url("/file") + R"("}})");
  // The address message shows that the test is under way before the SDK is released.
  messages_.WaitFor(1);
  const auto start = std::chrono::steady_clock::now();
  ReleaseVespinSDK();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  download_.ReleaseHeld();
}

// The task on a sequence of its own, cancelled from the test.
class SpeedTaskOnThread {
 public:
  explicit SpeedTaskOnThread(const std::string& params) : thread_("speed test") {
    thread_.Start();
    // The task is created and run on the thread itself, because the detector takes the sequence
    // current at its construction as its home.
    OnThread([this, params] {
      NetSpeedDetectParams parsed(9);
      ASSERT_EQ(parsed.ParsedJsonParams(params), 0);
      task_ = std::make_unique<VespinNetSpeedDetectTask>(9);
      task_->TakeParams(parsed);
      auto report = base::BindRepeating(
          [](Messages* messages, VespinTask* task) { messages->Add(task->GetResultJson()); },
          &messages_);
      // Progress and final messages go to the same collector, so their order can be checked in one
      // list.
      task_->SetProgressCallback(report);
      task_->SetDoneCallback(report);
      task_->Run();
    });
  }
  ~SpeedTaskOnThread() {
    // The task has to end on the sequence it lives on. Doing it here also matters for the members:
    // messages_ is destroyed before thread_, and by then no task is left to write to it.
    OnThread([this] { task_.reset(); });
  }
  void Cancel() {
    OnThread([this] { task_->Cancel(); });
  }
  bool IsRunning() {
    bool running = false;
    OnThread([&] { running = task_->IsRunning(); });
    return running;
  }
  Messages& messages() { return messages_; }

 private:
  // Runs the work on the thread and waits for its end, so the lambda may capture locals by
  // reference. Calling it from that same thread would block forever, as the posted work could not
  // start.
  void OnThread(std::function<void()> work) {
    base::WaitableEvent done;
    thread_.task_runner()->PostTask(FROM_HERE, base::OnceClosure([&] {
                                      work();
                                      done.Signal();
                                    }));
    done.Wait();
  }

  base::Thread thread_;
  Messages messages_;
  std::unique_ptr<VespinNetSpeedDetectTask> task_;
};

TEST_F(SpeedTestServerTest, CancelDuringTheDownloadFinishesAtOnceWithoutIpInformation) {
  // 20 MiB would take about 8 s, so the download is surely still running when it is cancelled
  // after the first sample.
  download_.SetResponse("/file", Body(20 * kMiB));
  SpeedTaskOnThread task(R"({"download_test":{"speed_test_url":")" + download_.Url("/file") +
                         R"("}})");
  ASSERT_TRUE(download_.WaitForRequests(1));
  // One second passes so something was measured.
  ASSERT_GE(task.messages().WaitFor(2), 2u);
  EXPECT_TRUE(task.IsRunning());
  task.Cancel();
  std::vector<nlohmann::json> list = task.messages().WaitFinal();
  const nlohmann::json& last = list.back();
  // After a second at 2.5 MiB/s more than 2 MiB have arrived. Time and average stay those of the
  // first sample, as the cancel comes before the second one.
  EXPECT_GE(last["Receive"].get<int>(), 2);
  EXPECT_EQ(last["TimeDelta"], 1.0);
  EXPECT_GT(last["AveSpeed"].get<double>(), 0.0);
  EXPECT_EQ(last["IpInfo"], nlohmann::json::object());
  EXPECT_EQ(last["http_status_code"], 0);
  EXPECT_FALSE(task.IsRunning());
  EXPECT_EQ(RequestsTo(service_, "/api/net_diagnosis/ip"), 0u);
  // Nothing follows the final message.
  task.Cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // The second cancel finds the completion callback used up, so the count stays the same.
  EXPECT_EQ(task.messages().count(), list.size());
}

TEST_F(SpeedTestServerTest, CancelDuringTheDomainSettingRequestDropsIt) {
  service_.SetResponse("/api/net_diagnosis/domain_setting", ScriptedResponse::Hold());
  SpeedTaskOnThread task("");
  // Waits until the service has the request, so that the cancel meets it in flight and not before
  // it was sent.
  ASSERT_TRUE(service_.WaitForRequests(1));
  task.Cancel();
  std::vector<nlohmann::json> list = task.messages().WaitFinal();
  // Only the final message arrives: the address was not known, so it was not announced and no
  // download began.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["DownloadUrl"], "");
  EXPECT_EQ(download_.request_count(), 0u);
  service_.ReleaseHeld();
}

TEST_F(SpeedTestServerTest, TaskDestroyedMidDownloadGetsNothingMore) {
  download_.SetResponse("/file", Body(20 * kMiB));
  size_t seen = 0;
  {
    SpeedTaskOnThread task(R"({"download_test":{"speed_test_url":")" + download_.Url("/file") +
                           R"("}})");
    ASSERT_TRUE(download_.WaitForRequests(1));
    // Waits for the address message alone; the first sample would come a second later. Leaving the
    // scope then destroys the task in the middle of the download, without a cancel.
    seen = task.messages().WaitFor(1);
  }
  EXPECT_EQ(seen, 1u);
  // The layer's late chunks find no detector.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace devtools
