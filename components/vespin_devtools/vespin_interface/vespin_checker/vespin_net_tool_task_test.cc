// The net tool task: its parameters, its runs and messages through the
// library's interface, cancel and release, over the routed path of
// namespaces of the test's own.
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_net_tool_task.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "components/vespin_devtools/devtools/handler/inet_tools/ping.h"
#include "components/vespin_devtools/test/pool_environment.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_service_config.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"
#include "testing/http_server.h"
#include "testing/netns.h"
#include "testing/wait.h"

namespace vespin_interface {
namespace {

namespace netns = zc::testing::netns;
using netns::RoutedPath;
using namespace std::chrono_literals;
using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;

// Only these four timing values differ from the defaults. They are short enough for lost probes
// and the pauses between probes to cost little test time.
devtools::NetToolEngineOptions FastOptions() {
  devtools::NetToolEngineOptions o;
  o.timing.ping_timeout_ms = 700;
  o.timing.ping_interval_ms = 40;
  o.timing.traceroute_probe_timeout_ms = 500;
  o.timing.traceroute_interval_ms = 20;
  return o;
}

TEST(NetToolParams, Validation) {
  // The hosts file is replaced only inside the private namespace. Elsewhere the test still runs,
  // without the case that needs target.vespin.test.
  if (netns::Entered()) {
    ASSERT_TRUE(netns::SetHosts("127.0.0.1 localhost\n10.80.3.2 target.vespin.test\n"));
  }
  // Each text breaks a rule at a different depth: the first three are not objects, 3 and -1 lie
  // just outside the tool range 0-2, and "0" is a string. The last is well formed and fails only
  // when its name does not resolve, as .invalid is a reserved ending.
  const char* kRefused[] = {
      "", "[]", "not json", R"({"params":{"ip":"10.80.3.2"}})", R"({"type":0})",
      R"({"type":3,"params":{"ip":"10.80.3.2"}})", R"({"type":-1,"params":{"ip":"10.80.3.2"}})",
      R"({"type":"0","params":{"ip":"10.80.3.2"}})", R"({"type":0,"params":[]})",
      R"({"type":0,"params":{"ip":10}})", R"({"type":0,"params":{}})",
      R"({"type":0,"params":{"ip":"no-such-host.invalid"}})",
  };
  for (const char* text : kRefused) {
    // A new object for each text, so no field set by an earlier parse can influence the next.
    NetToolParams p(1);
    EXPECT_EQ(p.ParsedJsonParams(text), kVespinInvalidJson) << text;
  }

  NetToolParams defaults(1);
  ASSERT_EQ(defaults.ParsedJsonParams(R"({"type":0,"params":{"ip":"10.80.3.2"}})"), kVespinOk);
  EXPECT_EQ(defaults.tool_type, 0);
  EXPECT_EQ(defaults.host.host, "10.80.3.2");
  EXPECT_EQ(devtools::DottedAddress(defaults.host.ip), "10.80.3.2");
  EXPECT_EQ(defaults.host.protocol, devtools::kNetToolIcmp);
  EXPECT_EQ(defaults.host.port, 80);
  EXPECT_EQ(defaults.host.ttl, 128);
  EXPECT_EQ(defaults.host.nums, 5);
  EXPECT_EQ(defaults.host.maxttl, 128);

  NetToolParams tcp(1);
  // The outer 1 picks the traceroute and the inner 1 picks TCP. The unknown member "x" is ignored
  // and does not make the text invalid.
  ASSERT_EQ(tcp.ParsedJsonParams(
                R"({"type":1,"params":{"type":1,"ip":"10.80.3.2","port":443,"maxttl":30,"x":1}})"),
            kVespinOk);
  EXPECT_EQ(tcp.tool_type, 1);
  EXPECT_EQ(tcp.host.protocol, devtools::kNetToolTcp);
  EXPECT_EQ(tcp.host.port, 443);
  EXPECT_EQ(tcp.host.maxttl, 30);

  // Any protocol number but 1 is ICMP; telnet passes here and is refused at the start.
  NetToolParams other(1);
  ASSERT_EQ(other.ParsedJsonParams(R"({"type":2,"params":{"type":7,"ip":"10.80.3.2"}})"), kVespinOk);
  EXPECT_EQ(other.tool_type, 2);
  EXPECT_EQ(other.host.protocol, devtools::kNetToolIcmp);

  if (netns::Entered()) {
    // The name stays in host.host for display while host.ip holds the address that the hosts file
    // gives for it.
    NetToolParams named(1);
    ASSERT_EQ(named.ParsedJsonParams(R"({"type":0,"params":{"ip":"target.vespin.test"}})"),
              kVespinOk);
    EXPECT_EQ(named.host.host, "target.vespin.test");
    EXPECT_EQ(devtools::DottedAddress(named.host.ip), "10.80.3.2");
  }
}

// Every result the library delivers for one task.
class Results {
 public:
  // The SDK takes a plain function, so the collector travels in user_data. The text is bounded by
  // json_length, and it is parsed into an owned value while the callback runs. The lock is needed
  // because the test thread reads the lists while deliveries may still arrive.
  static void OnResult(const VespinTaskResult* result) {
    auto* self = static_cast<Results*>(result->user_data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->messages_.push_back(base::ParseJsonText(std::string(result->json, result->json_length)));
    self->stages_.push_back(result->stage_code);
    self->cv_.notify_all();
  }
  // The callback holds a raw pointer to this object, so the object must outlive the last delivery.
  VespinCallback callback() { return VespinCallback{&Results::OnResult, this}; }
  // Waits for a message with "finished" true.
  bool WaitFinished(std::chrono::milliseconds limit = 60s) {
    // Only the newest message is examined, which is enough because nothing may follow the final
    // one. The condition is also checked before waiting, so a result that came early is not
    // missed; false means the limit ran out.
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      return !messages_.empty() && base::JsonBool(messages_.back(), "finished");
    });
  }
  // Waits for at least n messages, as more may have arrived by the time the waiter wakes.
  bool WaitCount(size_t n, std::chrono::milliseconds limit = 30s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return messages_.size() >= n; });
  }
  // Returns a copy, so the caller can go through it without the lock while new messages come in.
  std::vector<nlohmann::json> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<int32_t> stages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> messages_;
  std::vector<int32_t> stages_;
};

// Runs the tool through the public SDK calls over the routed path, with a local HTTP server
// standing in as the IP information service.
class NetToolSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZC_REQUIRE_NETNS();
    ASSERT_TRUE(netns::MakeRoutedPath());
    // Linux lets a group within this range open ICMP datagram sockets, so "0 0" allows it for
    // group 0. The temporary stream is closed, and the text written, at the end of the statement.
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 0";
    server_ = std::make_unique<HttpServer>();
    // The answer is the same for every request and names two addresses only. The second router is
    // left out on purpose, so that a hop without information can be checked.
    server_->SetHandler([](const zc::testing::RecordedRequest&) -> std::optional<ScriptedResponse> {
      return ScriptedResponse::Ok(
          R"({"code":0,"data":{"ip_info":{"10.80.3.2":{"code":0,"city":"Lanth"},)"
          R"("10.80.1.2":{"code":0,"city":"Orvy"}}}})",
          "application/json");
    });
    // The server has to listen before its base URL is read. The URL and the engine options are
    // both in place before the SDK starts, so the first task already uses them.
    ASSERT_TRUE(server_->Start());
    SetIpInfoBaseUrlForTesting(server_->BaseUrl());
    auto options = FastOptions();
    VespinNetToolTask::SetEngineOptionsForTesting(&options);
    std::string config = R"({"info_key":"k3y-for-tests"})";
    VespinBuffer buffer{config.data(), static_cast<int32_t>(config.size()), 0};
    ASSERT_EQ(InitializeVespinSDK(&buffer), 0);
  }
  void TearDown() override {
    // The SDK is released first, so that no task is still running when the overrides are taken
    // away.
    ReleaseVespinSDK();
    VespinNetToolTask::SetEngineOptionsForTesting(nullptr);
    SetIpInfoBaseUrlForTesting("");
  }
  uint32_t Start(const std::string& params, Results* results) {
    VespinCallback cb = results->callback();
    // The buffer type wants a mutable pointer, hence the cast on text that is const here.
    VespinBuffer buffer{const_cast<char*>(params.data()), static_cast<int32_t>(params.size()), 0};
    uint32_t id = 0;
    EXPECT_EQ(StartVespinNetTool(&buffer, &id, &cb), 0);
    return id;
  }
  std::unique_ptr<HttpServer> server_;
};

TEST_F(NetToolSdkTest, PingOfFiveProbesAsksForIpInformationOnce) {
  Results results;
  uint32_t id = Start(R"({"type":0,"params":{"ip":"10.80.3.2"}})", &results);
  ASSERT_TRUE(results.WaitFinished());
  auto messages = results.messages();
  // No "nums" was given, so the default of five probes applies: five progress messages and one
  // final make six.
  ASSERT_EQ(messages.size(), 6u);
  // Progress and final messages share the stage code, so only "finished" tells them apart.
  for (int32_t stage : results.stages()) EXPECT_EQ(stage, 8);
  for (int i = 0; i < 5; ++i) {
    const nlohmann::json& m = messages[i];
    EXPECT_EQ(m["finished"], false);
    EXPECT_EQ(m["taskid"], id);
    EXPECT_EQ(m["type"], 0);
    EXPECT_EQ(m["desc"], "Ping 10.80.3.2");
    // Probes are numbered from 1, while the message index starts at 0.
    EXPECT_EQ(m["data"]["key"], i + 1);
    EXPECT_EQ(m["data"]["is_success"], true);
    EXPECT_EQ(m["data"]["ttl"], 62);  // the target answers with 64, less two routers
    EXPECT_EQ(m["data"]["ipinfo"]["city"], "Lanth") << m;
  }
  const nlohmann::json& final = messages[5];
  EXPECT_EQ(final["finished"], true);
  EXPECT_EQ(final["msg"], "");
  EXPECT_EQ(final["desc"], "Ping 10.80.3.2");
  EXPECT_EQ(final["info"]["send_packet"], 5);
  EXPECT_EQ(final["info"]["recv_packet"], 5);
  ASSERT_EQ(final["datas"].size(), 5u);
  // The summary must repeat what was reported, in the same order; this is the list that OnMessage
  // gathers.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(final["datas"][i], messages[i]["data"]);
  EXPECT_EQ(server_->request_count(), 1u);  // later probes find it in the cache
}

TEST_F(NetToolSdkTest, TcpTracerouteReportsHopsWithIpInformation) {
  // The last hop of a TCP traceroute needs something at the target that accepts the connection, so
  // a listener is opened there on the port the request names.
  int listener = netns::ListenIn(RoutedPath::kTargetName, RoutedPath::kTarget, 7443);
  ASSERT_GE(listener, 0);
  Results results;
  Start(R"({"type":1,"params":{"type":1,"ip":"10.80.3.2","port":7443,"maxttl":30}})", &results);
  ASSERT_TRUE(results.WaitFinished());
  close(listener);
  auto messages = results.messages();
  // Two routers and the target make three hop messages, and the final one is the fourth.
  ASSERT_EQ(messages.size(), 4u);
  const char* hops[] = {RoutedPath::kR1, RoutedPath::kR2, RoutedPath::kTarget};
  for (int i = 0; i < 3; ++i) {
    const nlohmann::json& data = messages[i]["data"];
    EXPECT_EQ(data["ttl"], i + 1);
    EXPECT_EQ(messages[i]["desc"], "Traceroute 10.80.3.2");
    // Each hop is probed three times, and with a single path all three answers must come from the
    // same address.
    ASSERT_EQ(data["route"].size(), 3u);
    for (const auto& entry : data["route"]) EXPECT_EQ(entry["ip"], hops[i]);
  }
  // The service knows r1 and the target, not r2.
  EXPECT_EQ(messages[0]["data"]["route"][0]["ipinfo"]["city"], "Orvy");
  EXPECT_EQ(messages[0]["data"]["ipinfo"]["city"], "Orvy");
  // For an address the service does not know the member is absent, not empty, both on the hop and
  // on its route entries.
  EXPECT_FALSE(messages[1]["data"].contains("ipinfo"));
  EXPECT_FALSE(messages[1]["data"]["route"][0].contains("ipinfo"));
  EXPECT_EQ(messages[2]["data"]["ipinfo"]["city"], "Lanth");
  // "normal" means the target was reached: the trace ended at hop 3 although up to 30 were
  // allowed.
  EXPECT_EQ(messages[3]["info"], nlohmann::json({{"finished_reason", "normal"}}));
  EXPECT_EQ(messages[3]["datas"].size(), 3u);
}

TEST_F(NetToolSdkTest, RefusedStartsAnswerAtOnce) {
  const char* kCases[] = {
      R"({"type":2,"params":{"ip":"10.80.3.2"}})",  // telnet
  };
  for (const char* params : kCases) {
    Results results;
    // Tool 2 passes the parameter check, so the start itself returns 0 and hands out an id. The
    // refusal then arrives as one final message.
    uint32_t id = Start(params, &results);
    ASSERT_TRUE(results.WaitFinished(10s)) << params;
    auto messages = results.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The text can be compared as a whole because the JSON library keeps object keys sorted. There
    // is no "datas" member, as Run builds this message without going through OnMessage.
    EXPECT_EQ(base::WriteJsonText(messages[0]),
              R"({"finished":true,"msg":"socket create failed. Maybe permission denied","taskid":)" +
                  std::to_string(id) + R"(,"type":2})");
  }
  Results results;
  // The length is that of {"type":0}, ten characters. With "params" missing the parse fails, and
  // this time the start call itself returns the error.
  VespinBuffer bad{const_cast<char*>("{\"type\":0}"), 10, 0};
  uint32_t id = 0;
  VespinCallback cb = results.callback();
  EXPECT_EQ(StartVespinNetTool(&bad, &id, &cb), kVespinInvalidJson);
}

TEST_F(NetToolSdkTest, ReleaseReturnsPromptlyWithAPingAndATracerouteRunning) {
  Results ping, trace;
  // With 40 ms between probes, 100000 of them would take over an hour, so this run cannot end by
  // itself before the release.
  Start(R"({"type":0,"params":{"ip":"10.80.3.2","nums":100000}})", &ping);
  Start(R"({"type":1,"params":{"ip":"10.80.9.9","maxttl":128}})", &trace);
  // Both tools must have reported before the release, otherwise it might come before their probe
  // loops have begun.
  ASSERT_TRUE(ping.WaitCount(2));
  ASSERT_TRUE(trace.WaitCount(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReleaseVespinSDK(), 0);
  // At most one probe's wait each.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(NetToolSdkTest, CancelledTaskDeliversNothingMore) {
  Results results;
  uint32_t id = Start(R"({"type":0,"params":{"ip":"10.80.3.2","nums":100000}})", &results);
  ASSERT_TRUE(results.WaitCount(1));
  EXPECT_EQ(CancelVespinTask(id), 0);
  // The first pause lets a message already on its way arrive before the count is taken. The second
  // would have room for about seven more probes at 40 ms each, so an unchanged count shows that
  // the reports have stopped, and that no final message came either.
  std::this_thread::sleep_for(300ms);
  const size_t seen = results.messages().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(results.messages().size(), seen);
}

// The run manager and the task on a test thread with a pool, without
// IP-information service (no access key: every lookup ends at once).
class NetToolRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZC_REQUIRE_NETNS();
    ASSERT_TRUE(netns::MakeRoutedPath());
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 0";
    env_ = std::make_unique<vespin_test::PoolEnvironment>();
  }
  void TearDown() override { env_.reset(); }
  // The address goes through the real parser, then the two limits are set directly. A caller thus
  // names only what its case depends on.
  devtools::NetToolHost Host(const char* ip, int32_t nums, int32_t maxttl) {
    NetToolParams p(1);
    EXPECT_EQ(p.ParsedJsonParams(R"({"type":0,"params":{"ip":")" + std::string(ip) + R"("}})"), 0);
    p.host.nums = nums;
    p.host.maxttl = maxttl;
    return p.host;
  }
  std::unique_ptr<vespin_test::PoolEnvironment> env_;
};

TEST_F(NetToolRunTest, StopCodesAndOneInterruptFinal) {
  devtools::NetToolManager manager(FastOptions());
  std::vector<nlohmann::json> ping, trace;
  // The collector writes through a raw pointer without a lock: the messages arrive on this thread
  // while RunUntil or RunUntilIdle works through its tasks.
  auto collect = [](std::vector<nlohmann::json>* into) {
    return base::BindRepeating([into](nlohmann::json m) { into->push_back(std::move(m)); });
  };
  // The stop codes depend on the history of the id: 6 for one never seen, 5 for one whose start
  // was refused, 0 for one that was started. The second value echoes the id.
  EXPECT_EQ(manager.StopNetDetect(7), std::make_pair(6, 7));
  EXPECT_EQ(manager.DoNetDetect(devtools::kNetToolTelnet, 8, Host("10.80.3.2", 5, 5),
                                collect(&ping)).first, 1);
  EXPECT_EQ(manager.StopNetDetect(8).first, 5);  // nothing ran

  ASSERT_EQ(manager.DoNetDetect(devtools::kNetToolPing, 1, Host("10.80.3.2", 100000, 5),
                                collect(&ping)).first, 0);
  // The id is still in use by the long ping, so a second start under it is refused with 4 and the
  // first run goes on.
  EXPECT_EQ(manager.DoNetDetect(devtools::kNetToolPing, 1, Host("10.80.3.2", 1, 5),
                                collect(&ping)).first, 4);
  // A stop before the first report stops the run too.
  ASSERT_EQ(manager.DoNetDetect(devtools::kNetToolTraceroute, 2, Host("10.80.9.9", 0, 30),
                                collect(&trace)).first, 0);
  EXPECT_EQ(manager.StopNetDetect(2).first, 0);
  env_->RunUntil([&] { return ping.size() >= 2; });
  EXPECT_EQ(manager.StopNetDetect(1).first, 0);
  env_->RunUntil([&] { return !ping.empty() && base::JsonBool(ping.back(), "finished"); });
  env_->RunUntil([&] { return !trace.empty() && base::JsonBool(trace.back(), "finished"); });
  // Time for a stray second final message to show up. Without it, the count of one below could
  // pass just because the check came too early.
  std::this_thread::sleep_for(200ms);
  env_->env().RunUntilIdle();

  const nlohmann::json& final = ping.back();
  EXPECT_EQ(final["info"]["finished_reason"], "interrupt");
  // All messages but the last are probe reports. With three reports and the final one the size is
  // 4, and send_packet must be 3.
  EXPECT_EQ(final["info"]["send_packet"].get<int>(), static_cast<int>(ping.size()) - 1);
  EXPECT_EQ(std::count_if(ping.begin(), ping.end(),
                          [](const auto& m) { return base::JsonBool(m, "finished"); }),
            1);
  // Progress went out in report order.
  for (size_t i = 0; i + 1 < ping.size(); ++i) EXPECT_EQ(ping[i]["data"]["key"], i + 1);
  // This trace was stopped before any report had been handled, so its final message is the only
  // one.
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0]["info"], nlohmann::json({{"finished_reason", "interrupt"}}));
  // A finished run with reports still answers 0.
  EXPECT_EQ(manager.StopNetDetect(1).first, 0);
}

// An ICMP pinger that keeps count of the live ones: a probe loop holds its
// pinger until it has returned.
class CountedPing : public devtools::IcmpPing {
 public:
  // The counter is atomic because a pinger may be destroyed on a worker thread while the test
  // thread reads the count.
  explicit CountedPing(std::atomic<int>* live) : live_(live) { ++*live_; }
  ~CountedPing() override { --*live_; }

 private:
  std::atomic<int>* live_;
};

TEST_F(NetToolRunTest, TaskDestroyedMidRunIsClean) {
  NetToolParams params(5);
  ASSERT_EQ(params.ParsedJsonParams(R"({"type":0,"params":{"ip":"10.80.3.2","nums":100000}})"), 0);
  static std::atomic<int> live{0};  // outlives the options should the test stop early
  auto options = FastOptions();
  // The lambda needs no capture because the counter is static, which matters as the options are
  // copied into a global that outlives this scope. Other protocols get no pinger.
  options.pinger_factory = [](int32_t protocol) -> std::unique_ptr<devtools::Ping> {
    if (protocol != devtools::kNetToolIcmp) return nullptr;
    return std::make_unique<CountedPing>(&live);
  };
  VespinNetToolTask::SetEngineOptionsForTesting(&options);
  auto task = std::make_unique<VespinNetToolTask>(5);
  task->TakeParams(params);
  int progress = 0, done = 0;
  task->SetProgressCallback(base::BindRepeating([&](VespinTask*) { ++progress; }));
  task->SetDoneCallback(base::BindRepeating([&](VespinTask*) { ++done; }));
  EXPECT_EQ(task->Run(), 0);
  EXPECT_TRUE(task->IsRunning());
  env_->RunUntil([&] { return progress >= 2; });
  EXPECT_EQ(live, 1);
  // The task goes away while its probe loop is active. The loop holds the pinger, so the count
  // falling to 0 shows that the loop has returned and was not merely detached.
  task.reset();
  ASSERT_TRUE(zc::testing::WaitFor([] { return live == 0; }));
  // Runs whatever the loop had posted before it ended. Those messages meet a dead weak pointer, so
  // the done callback is never called.
  env_->env().RunUntilIdle();
  EXPECT_EQ(done, 0);
  // This fixture's TearDown does not clear the override, so the test has to do it for the ones
  // that follow.
  VespinNetToolTask::SetEngineOptionsForTesting(nullptr);
}

TEST_F(NetToolRunTest, StartFailureEndsTheTask) {
  NetToolParams params(6);
  ASSERT_EQ(params.ParsedJsonParams(R"({"type":2,"params":{"ip":"10.80.3.2"}})"), 0);
  VespinNetToolTask task(6);
  task.TakeParams(params);
  int done = 0;
  task.SetDoneCallback(base::BindRepeating([&](VespinTask*) { ++done; }));
  EXPECT_EQ(task.Run(), 0);
  // No task runner was pumped since Run, so the failure must have been reported from within it.
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(task.IsRunning());
  EXPECT_EQ(task.GetResultJson(),
            R"({"finished":true,"msg":"socket create failed. Maybe permission denied","taskid":6,"type":2})");
}

}  // namespace
}  // namespace vespin_interface
