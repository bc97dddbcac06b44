/*
 * Exercises the C interface against the real managers, which live as long as the process, so the
 * fixture releases the SDK and resets shared settings around each test. Results come in on a
 * library thread; Collector stores copies under a lock, and a test either waits for a number of
 * them or flushes that thread and checks that none came. Where timing matters, a task factory
 * swaps in ScriptedTask, whose reports, end and reaction to a cancel are set by the test. Adapter
 * data comes from a fake source, so the expected JSON is fixed.
 */
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "base/thread_pool.h"
#include "base/waitable_event.h"
#include "components/cronet/simple_url_request_manager.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_common_task_runner.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_manager.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"
#include "components/vespin_devtools/vespin_interface/private/vespin_task_manager.h"
#include "components/vespin_devtools/vespin_interface/vespin_checker/vespin_proxy_config_task.h"
#include "testing/log_capture.h"
#include "win/ip_helper.h"
#include "win/test_support.h"

namespace vespin_interface {
namespace {

// Owns a copy of the JSON, because the library's pointer is valid only while the callback runs.
struct Report {
  std::string json;
  int32_t stage_code;
  int32_t task_id;
  void* user_data;
};

// Collects every result the library delivers.
class Collector {
 public:
  // Passes this as user_data, so the collector must outlive the last delivery. Tests therefore
  // wait, flush or release before it goes out of scope.
  VespinCallback callback() { return VespinCallback{&Collector::OnResult, this}; }

  // Static, because the library takes a plain function pointer; the object is recovered from
  // user_data.
  static void OnResult(const VespinTaskResult* result) {
    auto* self = static_cast<Collector*>(result->user_data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Equal lengths show that the text ends in a NUL exactly where json_length says and has none
    // inside.
    EXPECT_EQ(static_cast<int32_t>(std::strlen(result->json)), result->json_length);
    self->reports_.push_back({std::string(result->json, result->json_length), result->stage_code,
                              result->task_id, result->user_data});
    self->cv_.notify_all();
  }

  // Returns all reports so far, which may be more than count. There is no timeout, so a report
  // that never comes hangs the test instead of failing it.
  std::vector<Report> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return reports_.size() >= count; });
    return reports_;
  }
  // Does not wait, so it proves that nothing arrived only after FlushSdkThread or a release.
  std::vector<Report> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
};

// The buffer points into the text, which must outlive it.
VespinBuffer Text(const std::string& text) {
  // The cast is needed because the same record serves for output and so has a non-const pointer;
  // input text is only read.
  return VespinBuffer{const_cast<char*>(text.data()), static_cast<int32_t>(text.size()), 0};
}
// Stops a temporary string from being passed, as the buffer would dangle once the statement ends.
// Literals take the overload below instead.
VespinBuffer Text(std::string&&) = delete;
VespinBuffer Text(const char* literal) {
  return VespinBuffer{const_cast<char*>(literal), static_cast<int32_t>(std::strlen(literal)), 0};
}

// Runs everything queued on the library thread so far.
void FlushSdkThread() {
  // There is no runner before init, and then there is nothing to flush. Must not be called on the
  // library thread, which would wait for a signal only it can give.
  auto runner = VespinCommonTaskRunner::Get().GetTaskRunner();
  if (!runner) return;
  // One round runs what is queued now, but that work may post more, as a task does with its
  // reports. What round one posts lies ahead of round two's marker, so three rounds cover chains
  // three posts deep.
  for (int i = 0; i < 3; ++i) {
    base::WaitableEvent done;
    runner->PostTask(FROM_HERE, base::OnceClosure([&done] { done.Signal(); }));
    done.Wait();
  }
}

// A task whose reports the test drives.
class ScriptedTask : public VespinTask {
 public:
  // Owned by the test and read through a raw pointer, even in the task's destructor, so it must
  // outlive every task built from it.
  struct Script {
    int progress_reports = 0;
    bool finish_in_run = true;
    // Set when Cancel should end the task from another thread.
    std::atomic<bool>* cancelled = nullptr;
    std::atomic<bool>* destroyed = nullptr;
  };
  ScriptedTask(int32_t id, int32_t type, Script* script)
      : VespinTask(id, type, true), script_(script) {}
  ~ScriptedTask() override {
    // The worker uses this object, and destroying a joinable std::thread ends the process, so it
    // is joined first. The task must therefore not be destroyed on its own worker.
    if (worker_.joinable()) worker_.join();
    // Set after the join, so a true value also means that the worker has finished.
    if (script_->destroyed) script_->destroyed->store(true);
  }
  int32_t Run() override {
    for (int i = 0; i < script_->progress_reports; ++i) {
      // The step is set before the report because GetResultJson builds its text from it. With
      // progress_reports at 3 the texts are step 0, 1 and 2, then done.
      step_ = i;
      ReportProgress();
    }
    step_ = -1;
    // With finish_in_run false the task stays alive after Run, until Cancel ends it.
    if (script_->finish_in_run) ReportDone();
    return 0;
  }
  std::string GetResultJson() override {
    return step_ < 0 ? "{\"done\":true}" : "{\"step\":" + std::to_string(step_) + "}";
  }
  // Returns at once and reports the end about 50 ms later from another thread, so whoever cancels
  // must really wait for the task. Without a cancelled flag the call does nothing.
  void Cancel() override {
    if (!script_->cancelled) return;
    worker_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Stored before ReportDone, so code that waited for the end is sure to see it.
      script_->cancelled->store(true);
      ReportDone();
    });
  }

 private:
  Script* script_;
  int step_ = 0;
  std::thread worker_;
};

// Puts process-wide state back around each test, so that tests do not depend on the order they run
// in.
class VespinSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The proxy and its login can be set without init, so they are set here explicitly instead of
    // leaving it to a release.
    zel::SetSimpleUrlRequestProxy("");
    zel::SetSimpleUrlRequestProxyAuth("", "");
  }
  void TearDown() override {
    ReleaseVespinSDK();
    // The factory holds a raw pointer to a script local to the test body, so it has to go before
    // another test starts a task.
    VespinTaskManager::Get().SetTaskFactoryForTesting(nullptr);
    zel::SetSimpleUrlRequestProxy("");
    zel::SetSimpleUrlRequestProxyAuth("", "");
  }
  // A failed ASSERT leaves only this helper, not the calling test. The flush lets startup work
  // finish, so that tests begin with a quiet library thread.
  void Init(const std::string& json = "{}") {
    VespinBuffer config = Text(json);
    ASSERT_EQ(InitializeVespinSDK(&config), 0);
    FlushSdkThread();
  }
  void UseScript(ScriptedTask::Script* script) {
    // Replaces the task for every type, but StartTask still parses parameters first. Scripted
    // tests use the proxy query because it takes none.
    VespinTaskManager::Get().SetTaskFactoryForTesting(
        [script](const VespinTaskParams& params) -> std::unique_ptr<VespinTask> {
          return std::make_unique<ScriptedTask>(params.task_id(), params.task_type(), script);
        });
  }
};

TEST_F(VespinSdkTest, StartsBeforeInitAreRefused) {
  // A nonzero start value shows that the refused call itself clears the id.
  uint32_t id = 77;
  Collector collector;
  VespinCallback cb = collector.callback();
  VespinBuffer params = Text("{}");
  EXPECT_EQ(StartVespinProxyConfigQuery(&id, &cb), kVespinNotInitialized);
  EXPECT_EQ(id, 0u);
  id = 77;
  EXPECT_EQ(StartVespinNetDetect(&params, &id, &cb), kVespinNotInitialized);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(CancelVespinTask(1), kVespinNotInitialized);
  EXPECT_EQ(ImportVespinCertificate(&params), kVespinNotInitialized);
  // Calls the manager directly, past the init check in the C functions, to reach its own answer
  // when it has no runner.
  EXPECT_EQ(VespinTaskManager::Get().DoTaskAsync(
                VespinTaskManager::Get().MakeParams(kVespinTaskProxyConfig),
                std::make_unique<VespinCallbackHolder>()),
            kVespinNoTaskRunner);
}

// A library thread that has gone: it takes no task.
class GoneRunner : public base::SingleThreadTaskRunner {
 public:
  // A false return is how a runner says that the closure was not accepted and will not run.
  bool PostDelayedTask(const base::Location&, base::OnceClosure, base::TimeDelta) override { return false; }
  bool RunsTasksInCurrentSequence() const override { return false; }
};

TEST_F(VespinSdkTest, AStartThatCannotBePostedKeepsNoCallbackRecord) {
  VespinTaskManager& manager = VespinTaskManager::Get();
  const size_t before = manager.CallbackRecordCountForTesting();
  manager.SetTaskRunner(std::make_shared<GoneRunner>());
  EXPECT_EQ(manager.DoTaskAsync(manager.MakeParams(kVespinTaskProxyConfig),
                                std::make_unique<VespinCallbackHolder>()),
            kVespinNoTaskRunner);
  // The record made for this start must be taken back when posting fails, since no task will ever
  // end and remove it.
  EXPECT_EQ(manager.CallbackRecordCountForTesting(), before);
  manager.SetTaskRunner(nullptr);
}

// Runs without init on purpose: getting kVespinInvalidArgument and not kVespinNotInitialized shows
// that arguments are checked first.
TEST_F(VespinSdkTest, NullArgumentsAreInvalid) {
  uint32_t id = 0;
  VespinBuffer params = Text("{}");
  EXPECT_EQ(InitializeVespinSDK(nullptr), kVespinInvalidArgument);
  EXPECT_EQ(SetVespinProxyConfig(nullptr), kVespinInvalidArgument);
  VespinBuffer empty{nullptr, 0, 0};
  EXPECT_EQ(SetVespinProxyConfig(&empty), kVespinInvalidArgument);
  EXPECT_EQ(StartVespinEnvironmentCheck(nullptr, nullptr), kVespinInvalidArgument);
  EXPECT_EQ(StartVespinProxyConfigQuery(nullptr, nullptr), kVespinInvalidArgument);
  EXPECT_EQ(StartVespinDomainCheck(nullptr, &id, nullptr), kVespinInvalidArgument);
  EXPECT_EQ(StartVespinNetTool(nullptr, &id, nullptr), kVespinInvalidArgument);
  EXPECT_EQ(StartVespinSpeedTest(nullptr, &id, nullptr), kVespinInvalidArgument);
  EXPECT_EQ(StartVespinEnvDetect(nullptr, &id, nullptr), kVespinInvalidArgument);
  EXPECT_EQ(StartVespinNetDetect(nullptr, &id, nullptr), kVespinInvalidArgument);
  EXPECT_EQ(StartVespinNetDetect(&params, nullptr, nullptr), kVespinInvalidArgument);
  EXPECT_EQ(ImportVespinCertificate(nullptr), kVespinInvalidArgument);
  EXPECT_EQ(GetVespinRootCertList(0, nullptr), kVespinInvalidArgument);
  EXPECT_EQ(GetVespinAdaptersInfo(nullptr), kVespinInvalidArgument);
  EXPECT_EQ(FreeVespinBuffer(nullptr), kVespinInvalidArgument);
  VespinBuffer nothing{nullptr, 0, 0};
  EXPECT_EQ(FreeVespinBuffer(&nothing), kVespinOk);
}

TEST_F(VespinSdkTest, InitReadsItsTextOnce) {
  // The empty text and the lone brace do not parse; the array, the string and the number do, but
  // are not objects. Each failure must leave the SDK uninitialized, so that the next attempt is
  // judged on its own text.
  for (const char* bad : {"", "[]", "\"x\"", "{", "3"}) {
    VespinBuffer config = Text(bad);
    EXPECT_EQ(InitializeVespinSDK(&config), kVespinInvalidJson) << bad;
    EXPECT_FALSE(VespinManager::Get().IsInitialized());
  }
  Init("{}");
  VespinBuffer again = Text("{}");
  EXPECT_EQ(InitializeVespinSDK(&again), kVespinAlreadyInitialized);
  // Init puts this default in place when no proxy was chosen before; ProxySetBeforeTheSetupStays
  // covers the other case.
  EXPECT_EQ(zel::GetSimpleUrlRequestProxy(), "proxy-system");
  EXPECT_EQ(VespinSettings::Get().access_key(), "");
  EXPECT_EQ(VespinSettings::Get().log_dir(), "");
  EXPECT_FALSE(IsOsprelEnv());
}

TEST_F(VespinSdkTest, InitSettingsAndTheirReset) {
  Init(R"({"log_config":{"log_path":"/tmp/vlog","process_name":"net_checker",
           "LaunchTimeString":"abc"},"info_key":"k1","osprel_config":{"is_osprel_env":true}})");
  // The text gives no min_log_level, so this is the default. The second init below passes 0, which
  // must count as a given value and not as a missing one.
  EXPECT_EQ(VespinManager::Get().log_config().min_log_level, 2);
  EXPECT_EQ(VespinManager::Get().log_config().process_name, "net_checker");
  EXPECT_EQ(VespinSettings::Get().log_dir(), "/tmp/vlog");
  EXPECT_EQ(VespinSettings::Get().launch_time(), "abc");
  EXPECT_EQ(VespinSettings::Get().access_key(), "k1");
  EXPECT_TRUE(IsOsprelEnv());
  // Release must clear the settings, or the next init would inherit the key and log folder of this
  // one.
  ReleaseVespinSDK();
  EXPECT_EQ(VespinSettings::Get().access_key(), "");
  EXPECT_EQ(VespinSettings::Get().log_dir(), "");
  EXPECT_FALSE(IsOsprelEnv());

  Init(R"({"log_config":{"log_path":"/tmp/vlog","min_log_level":0}})");
  EXPECT_EQ(VespinManager::Get().log_config().min_log_level, 0);
  // Without LaunchTimeString the library makes its own stamp, with dashes in the time part too, so
  // only its shape can be checked.
  EXPECT_TRUE(std::regex_match(VespinSettings::Get().launch_time(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)")))
      << VespinSettings::Get().launch_time();
}

TEST_F(VespinSdkTest, ProxySetBeforeTheSetupStays) {
  VespinBuffer proxy = Text(R"({"proxy_config":"http://127.0.0.1:3128"})");
  ASSERT_EQ(SetVespinProxyConfig(&proxy), 0);
  Init();
  EXPECT_EQ(zel::GetSimpleUrlRequestProxy(), "http://127.0.0.1:3128");
}

TEST_F(VespinSdkTest, SetProxyConfig) {
  // The rows run in order and share state, so each expects what earlier rows left behind. Row
  // three sets the proxy but drops a user without a password; row four adds the full pair and
  // keeps that proxy; row five has a wrong type and half a pair, so nothing changes.
  struct Case {
    const char* text;
    int32_t code;
    const char* proxy;
    const char* user;
    const char* password;
  } cases[] = {
      {"[]", kVespinInvalidJson, "", "", ""},
      {"{}", kVespinOk, "", "", ""},
      {R"({"proxy_config":"no-proxy-server","username":"u"})", kVespinOk, "no-proxy-server", "",
       ""},
      {R"({"username":"u","password":"p"})", kVespinOk, "no-proxy-server", "u", "p"},
      {R"({"proxy_config":1,"password":"q"})", kVespinOk, "no-proxy-server", "u", "p"},
  };
  for (const Case& c : cases) {
    VespinBuffer buffer = Text(c.text);
    EXPECT_EQ(SetVespinProxyConfig(&buffer), c.code) << c.text;
    EXPECT_EQ(zel::GetSimpleUrlRequestProxy(), c.proxy) << c.text;
    EXPECT_EQ(zel::GetSimpleUrlRequestProxyAuth().first, c.user) << c.text;
    EXPECT_EQ(zel::GetSimpleUrlRequestProxyAuth().second, c.password) << c.text;
  }
}

TEST_F(VespinSdkTest, ProxyQueryTask) {
  // The task also works on its own, without init, a manager or a callback.
  VespinProxyConfigTask before(1);
  EXPECT_EQ(before.Run(), 0);
  EXPECT_EQ(before.GetResultJson(), R"({"password":"","proxy_config":"","username":""})");

  Init();
  VespinBuffer proxy =
      Text(R"({"proxy_config":"proxy-system","username":"alice","password":"s3cret"})");
  // Capture begins before the password is set, so both setting and querying it are covered by the
  // log check at the end.
  zc::testing::ScopedLogCapture log;
  ASSERT_EQ(SetVespinProxyConfig(&proxy), 0);
  Collector collector;
  VespinCallback cb = collector.callback();
  uint32_t id = 0;
  ASSERT_EQ(StartVespinProxyConfigQuery(&id, &cb), 0);
  std::vector<Report> reports = collector.WaitFor(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].json,
            R"({"password":"s3cret","proxy_config":"proxy-system","username":"alice"})");
  // Proxy query is type 5, and the stage code is 5 plus the type.
  EXPECT_EQ(reports[0].stage_code, 10);
  EXPECT_EQ(reports[0].task_id, static_cast<int32_t>(id));
  EXPECT_EQ(reports[0].user_data, &collector);
  EXPECT_FALSE(log.Contains("s3cret"));
}

TEST_F(VespinSdkTest, TypesNotBuiltAreRefusedAndUseUpTheirId) {
  Init();
  Collector collector;
  VespinCallback cb = collector.callback();
  VespinBuffer params = Text("{}");
  uint32_t first = 0, id = 0, last = 0;
  ASSERT_EQ(StartVespinProxyConfigQuery(&first, &cb), 0);
  EXPECT_EQ(StartVespinNetTool(&params, &id, &cb), kVespinInvalidJson);
  EXPECT_EQ(id, first + 1);
  EXPECT_EQ(StartVespinSpeedTest(&params, &id, &cb), kVespinInvalidJson);
  EXPECT_EQ(id, first + 2);
  // This call takes id first + 3 but has no way to hand it out, which is why the next start gets
  // first + 4.
  EXPECT_EQ(ImportVespinCertificate(&params), kVespinInvalidJson);
  VespinBuffer bad = Text("not json");
  EXPECT_EQ(StartVespinNetDetect(&bad, &id, &cb), kVespinInvalidJson);
  EXPECT_EQ(id, first + 4);
  ASSERT_EQ(StartVespinProxyConfigQuery(&last, &cb), 0);
  EXPECT_EQ(last, first + 5);
  collector.WaitFor(2);
  // Waiting for two reports would not notice a third; the flush gives a stray one from a refused
  // start time to show up before the count.
  FlushSdkThread();
  std::vector<Report> reports = collector.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].task_id, static_cast<int32_t>(first));
  EXPECT_EQ(reports[1].task_id, static_cast<int32_t>(last));
}

TEST_F(VespinSdkTest, RootCertListOfAnEmptyStore) {
  win::testing::MachineRootForTest root;
  VespinBuffer out{nullptr, 0, 0};
  ASSERT_EQ(GetVespinRootCertList(0, &out), 0);
  EXPECT_EQ(std::string(out.data), R"({"cert_list":[]})");
  // The text has 16 characters; the terminating NUL is not counted.
  EXPECT_EQ(out.length, 16);
  EXPECT_EQ(out.kind, kVespinBufferCertList);
  EXPECT_EQ(FreeVespinBuffer(&out), 0);
}

class FakeIpHelper : public win::IpHelperSource {
 public:
  std::vector<win::LinkFacts> Links() override {
    win::LinkFacts eth;
    eth.index = 2;
    eth.name = "eth0";
    eth.driver = "e1000e";
    eth.arphrd = 1;
    eth.up = true;
    eth.has_device = true;
    win::LinkFacts wg;
    wg.index = 3;
    wg.name = "wg0";
    wg.alias = "Tunnel \"work\"";
    wg.arphrd = 65534;
    wg.up = true;
    wg.is_virtual = true;
    // The tunnel is listed first although its index is higher, yet the test expects eth0 first, so
    // the result must not simply follow this order.
    return {wg, eth};
  }
  std::vector<win::LinkAddress> Addresses() override {
    return {{2, "192.168.1.5", "255.255.255.0"}, {3, "10.8.0.2", "255.255.255.0"}};
  }
  std::vector<win::RouteRecord> Routes() override {
    // Both default routes belong to link 2, and the expected gateway is the one listed last,
    // 192.168.1.254. Link 3 has no route and so reports 0.0.0.0.
    win::RouteRecord a{AF_INET, "0.0.0.0", 0, "192.168.1.1", 2, 100};
    win::RouteRecord b{AF_INET, "0.0.0.0", 0, "192.168.1.254", 2, 200};
    return {a, b};
  }
  std::vector<std::string> DnsServers() override { return {"192.168.1.1"}; }
};

TEST_F(VespinSdkTest, AdaptersInfo) {
  win::SetIpHelperSourceForTesting(std::make_shared<FakeIpHelper>());
  VespinBuffer out{nullptr, 0, 0};
  ASSERT_EQ(GetVespinAdaptersInfo(&out), 0);
  // Removed right after the query, because a failed ASSERT further down would leave the test with
  // the fake still installed.
  win::SetIpHelperSourceForTesting(nullptr);
  EXPECT_EQ(out.kind, kVespinBufferAdaptersInfo);
  nlohmann::json value = base::ParseJsonText(std::string(out.data, out.length));
  ASSERT_TRUE(value["adapters_info"].is_array());
  ASSERT_EQ(value["adapters_info"].size(), 2u);
  EXPECT_EQ(base::WriteJsonText(value["adapters_info"][0]),
            R"({"adapter_desc_name":"e1000e","adapter_gateway_address":"192.168.1.254",)"
            R"("adapter_name":"eth0","adapter_type":6,"ip":"192.168.1.5"})");
  EXPECT_EQ(value["adapters_info"][1]["adapter_desc_name"], "Tunnel \"work\"");
  EXPECT_EQ(value["adapters_info"][1]["adapter_gateway_address"], "0.0.0.0");
  // The first space in the whole text is the one right after the six letters of Tunnel, so the
  // JSON has no padding between its members.
  EXPECT_EQ(std::string(out.data).find(' '), std::string(out.data).find("Tunnel") + 6);
  FreeVespinBuffer(&out);
}

TEST_F(VespinSdkTest, ReportsArriveInOrderWithTheStageCode) {
  ScriptedTask::Script script;
  script.progress_reports = 3;
  UseScript(&script);
  Init();
  Collector collector;
  VespinCallback cb = collector.callback();
  uint32_t id = 0;
  ASSERT_EQ(StartVespinProxyConfigQuery(&id, &cb), 0);
  // Three progress reports and the final one make four.
  std::vector<Report> reports = collector.WaitFor(4);
  ASSERT_EQ(reports.size(), 4u);
  const char* expected[] = {R"({"step":0})", R"({"step":1})", R"({"step":2})",
                            R"({"done":true})"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports[i].json, expected[i]);
    EXPECT_EQ(reports[i].stage_code, 10);
    EXPECT_EQ(reports[i].task_id, static_cast<int32_t>(id));
  }
  FlushSdkThread();
  // The final report must also take the task off the running list, not just deliver its text.
  EXPECT_EQ(VespinTaskManager::Get().RunningTaskCountForTesting(), 0u);
}

TEST_F(VespinSdkTest, NullCallbackRecordStillRunsTheTask) {
  std::atomic<bool> destroyed{false};
  ScriptedTask::Script script;
  script.destroyed = &destroyed;
  UseScript(&script);
  Init();
  uint32_t id = 0;
  ASSERT_EQ(StartVespinProxyConfigQuery(&id, nullptr), 0);
  FlushSdkThread();
  // With no callback there is no report to look at, so the destructor's flag stands in as proof
  // that the task was run and freed.
  EXPECT_TRUE(destroyed.load());
}

TEST_F(VespinSdkTest, CancelRightAfterStartDeliversNothing) {
  ScriptedTask::Script script;
  script.progress_reports = 2;
  UseScript(&script);
  Init();
  auto runner = VespinCommonTaskRunner::Get().GetTaskRunner();
  base::WaitableEvent hold;
  // Blocks the library thread, so the start is still waiting in the queue when the cancel is made.
  runner->PostTask(FROM_HERE, base::OnceClosure([&hold] { hold.Wait(); }));
  Collector collector;
  VespinCallback cb = collector.callback();
  uint32_t id = 0;
  ASSERT_EQ(StartVespinProxyConfigQuery(&id, &cb), 0);
  EXPECT_EQ(CancelVespinTask(static_cast<int32_t>(id)), 0);
  // An id that was never given out is accepted as well.
  EXPECT_EQ(CancelVespinTask(9999), 0);
  hold.Signal();
  FlushSdkThread();
  EXPECT_TRUE(collector.reports().empty());
}

TEST_F(VespinSdkTest, ReportsAlreadyQueuedAreDroppedByACancel) {
  ScriptedTask::Script script;
  script.progress_reports = 2;
  UseScript(&script);
  Init();
  auto runner = VespinCommonTaskRunner::Get().GetTaskRunner();
  Collector collector;
  VespinCallback cb = collector.callback();
  uint32_t id = 0;
  base::WaitableEvent holding, hold;
  // The task runs and queues its reports; the caller cancels while the
  // library thread is still busy, before they are delivered.
  runner->PostTask(FROM_HERE, base::OnceClosure([&] {
                     ASSERT_EQ(StartVespinProxyConfigQuery(&id, &cb), 0);
                     // Both posts are made from the library thread, so neither can run before the
                     // other is queued. The order becomes task, blocker, then the reports the task
                     // posted, which leaves them undelivered while the caller cancels.
                     runner->PostTask(FROM_HERE, base::OnceClosure([&] {
                                        holding.Signal();
                                        hold.Wait();
                                      }));
                   }));
  holding.Wait();
  EXPECT_EQ(CancelVespinTask(static_cast<int32_t>(id)), 0);
  hold.Signal();
  FlushSdkThread();
  EXPECT_TRUE(collector.reports().empty());
}

TEST_F(VespinSdkTest, ReleaseWaitsForTheRunningTask) {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> destroyed{false};
  ScriptedTask::Script script;
  script.finish_in_run = false;
  script.cancelled = &cancelled;
  script.destroyed = &destroyed;
  UseScript(&script);
  Init();
  Collector collector;
  VespinCallback cb = collector.callback();
  uint32_t id = 0;
  ASSERT_EQ(StartVespinProxyConfigQuery(&id, &cb), 0);
  FlushSdkThread();
  EXPECT_EQ(VespinTaskManager::Get().RunningTaskCountForTesting(), 0u + 1);
  // The task ends only through Cancel, about 50 ms later on another thread. A release that did not
  // wait for it would return with the flags checked next still false.
  ReleaseVespinSDK();
  EXPECT_TRUE(cancelled.load());
  EXPECT_TRUE(destroyed.load());
  EXPECT_FALSE(VespinManager::Get().IsInitialized());
  // The task does report its end during the release, but that report must not reach the caller.
  EXPECT_TRUE(collector.reports().empty());
  EXPECT_EQ(StartVespinProxyConfigQuery(&id, &cb), kVespinNotInitialized);
}

TEST_F(VespinSdkTest, InitReleaseInitWithTheLibrarysOwnPool) {
  ReleaseVespinSDK();  // a release without init returns at once
  ASSERT_EQ(base::ThreadPoolInstance::Get(), nullptr);
  // The second round shows that a release leaves nothing behind that would stop a new init from
  // building its own pool.
  for (int round = 0; round < 2; ++round) {
    Init();
    base::ThreadPoolInstance* pool = base::ThreadPoolInstance::Get();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->name(), "vespin_thread_pool");
    Collector collector;
    VespinCallback cb = collector.callback();
    uint32_t id = 0;
    ASSERT_EQ(StartVespinProxyConfigQuery(&id, &cb), 0);
    EXPECT_EQ(collector.WaitFor(1).size(), 1u);
    // Released inside the loop, while the collector of this round still exists.
    ReleaseVespinSDK();
    EXPECT_EQ(base::ThreadPoolInstance::Get(), nullptr);
  }
}

TEST_F(VespinSdkTest, TheHostsPoolSurvivesARelease) {
  base::ThreadPoolInstance::CreateAndStartWithDefaultParams("HostPool");
  base::ThreadPoolInstance* host = base::ThreadPoolInstance::Get();
  Init();
  // Init must use a pool that is already there and not replace it, and release may only stop one
  // that the library made.
  EXPECT_EQ(base::ThreadPoolInstance::Get(), host);
  ReleaseVespinSDK();
  ASSERT_EQ(base::ThreadPoolInstance::Get(), host);
  EXPECT_FALSE(host->IsShutdownComplete());
  base::WaitableEvent ran;
  // Running a task proves that the pool still works, which the unchanged pointer alone would not.
  EXPECT_TRUE(base::ThreadPool::PostTask(FROM_HERE, base::OnceClosure([&ran] { ran.Signal(); })));
  ran.Wait();
  // Takes the host's pool away again, as InitReleaseInitWithTheLibrarysOwnPool expects to find
  // none.
  base::ThreadPoolInstance::Set(nullptr);
}

TEST_F(VespinSdkTest, ThreadThatDoesNotStartFailsTheInit) {
  zc::testing::ScopedLogCapture log;
  // Affects one start only, so the plain Init at the end succeeds and shows that a failed init can
  // be repeated.
  VespinCommonTaskRunner::FailNextStartForTesting();
  VespinBuffer config = Text(R"({"info_key":"k"})");
  EXPECT_EQ(InitializeVespinSDK(&config), kVespinNoTaskRunner);
  EXPECT_FALSE(VespinManager::Get().IsInitialized());
  EXPECT_TRUE(log.Contains("proxy thread start error: StartWithOptions"));
  uint32_t id = 0;
  EXPECT_EQ(StartVespinProxyConfigQuery(&id, nullptr), kVespinNotInitialized);
  Init();
}

TEST(VespinStageCodeTest, Table) {
  zc::testing::ScopedLogCapture log;
  // Types 1 to 7 give 5 plus the type, so 1 becomes 6 and 7 becomes 12; values outside that range
  // give 0.
  const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 6}, {5, 10}, {7, 12}, {8, 0}, {-3, 0}};
  for (auto [type, code] : cases) EXPECT_EQ(StageCodeForTaskType(type), code) << type;
  // Type 8 is logged as unknown although certificate import uses it, while 0 gives the same code
  // without that message.
  EXPECT_TRUE(log.Contains("ParsedTaskType unknow type: 8"));
  EXPECT_FALSE(log.Contains("ParsedTaskType unknow type: 0"));
}

}  // namespace
}  // namespace vespin_interface
