/*
 * Drives the plug-in through its actions and its loop, with a fake context and detector, fixed
 * third-party findings and a machine read from files in a temporary directory. Time moves only
 * when a test advances env_, and each second lets one pass of the loop run. Detector payloads are
 * fired by hand between passes, so a test decides exactly which pass sees which values.
 */
#include "plugins/system_info/system_info/system_info.h"

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "base/logging.h"
#include "plugins/system_info/common/test/fake_context.h"
#include "plugins/system_info/system_info/test/machine_fixture.h"
#include "testing/log_capture.h"
#include "testing/task_environment.h"
#include "testing/temp_dir.h"

namespace zel::plugin::system_info {
namespace {

using sysinfo::SecurityProduct;

constexpr char kTotalUsage[] = "event_info_data_total_usage";

// Third-party findings chosen by the test.
class FixedSources : public ThirdPartySources {
 public:
  void GetSecurityProducts(sysinfo::ThirdSoftwareInfo* info) override {
    info->antivirus = antivirus;
    info->firewall = firewall;
  }
  std::vector<SecurityProduct> ScanSoftware(const ProcPathSet& procs,
                                            const std::vector<sysinfo::ServiceStatusInfo>&) override {
    // Kept so that a test can check which processes reached the scan.
    seen_procs = procs;
    return scanned;
  }
  // Adds bits to the caller's mask instead of assigning it, so an expected state of 3 also shows
  // that the mask started at zero.
  bool GetFirewallAppState(const std::string& path, int32_t* mask) override {
    firewall_path = path;
    *mask |= 3;
    return true;
  }

  std::vector<SecurityProduct> antivirus;
  std::vector<SecurityProduct> firewall;
  std::vector<SecurityProduct> scanned;
  ProcPathSet seen_procs;
  std::string firewall_path;
};

// The object is wired to its fakes but not initialised; each test calls Init itself, after setting
// up the context as it needs.
class SystemInfoTest : public testing::Test {
 protected:
  // The directory is declared before the fixture, so its path exists when the fixture is built
  // from it.
  SystemInfoTest() : fixture_(dir_.path()) {
    fixture_.Write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 500 kB\nSwapTotal: 0 kB\nCommitted_AS: 200 kB\n");
    fixture_.Write("proc/self/mountinfo", "");
    fixture_.Write("proc/uptime", "10.0 0\n");
    fixture_.AddProcessors();
    machine_ = std::make_unique<MachineInfo>(fixture_.Sources());
    sources_ = std::make_shared<FixedSources>();
    object_ = std::make_shared<SystemInfo>(machine_.get(), sources_);
    context_ = std::make_shared<sysinfo::test::FakeContext>();
    detector_ = std::make_shared<sysinfo::test::FakeObject>();
    context_->global_object = detector_;
    // Has to come before Init, which hands the context on to the loop.
    object_->SetContext(context_);
  }

  std::pair<bool, std::string> Call(const std::string& action, const std::string& payload) {
    std::pair<bool, std::string> answer{false, "<none>"};
    object_->DispatchAction(action, payload, [&](bool ok, std::string text) { answer = {ok, text}; });
    return answer;
  }

  size_t UsageEvents() const {
    size_t n = 0;
    for (const auto& [name, payload] : context_->events) n += name == kEventSystemTotalUsage;
    return n;
  }

  // Declared first, so it is built before and destroyed after the objects that post tasks to it.
  base::test::TaskEnvironment env_;
  zc::testing::ScopedTempDir dir_;
  test::MachineFixture fixture_;
  std::unique_ptr<MachineInfo> machine_;
  std::shared_ptr<FixedSources> sources_;
  std::shared_ptr<SystemInfo> object_;
  std::shared_ptr<sysinfo::test::FakeContext> context_;
  std::shared_ptr<sysinfo::test::FakeObject> detector_;
};

// Passes run at seconds 1 to 5. The first one subscribes, the next two see one counted payload,
// and the fourth is the first with two and so fires the first event.
TEST_F(SystemInfoTest, UsageEventsStartAfterTheDetectorsSecondEvent) {
  ASSERT_TRUE(object_->Init());
  env_.FastForwardBy(base::Seconds(1));
  ASSERT_EQ(detector_->callbacks[kTotalUsage].size(), 1u) << "subscribed at the first pass";
  EXPECT_EQ(UsageEvents(), 0u);

  auto [ok, text] = Call("action.get_system_usage", "");
  // The action reports false before the second payload, yet its text is a full sample, which the
  // checks below read.
  EXPECT_FALSE(ok);
  nlohmann::json sample = base::ParseJsonText(text);
  // The fixture's 1000 kB are 1000 * 1024 = 1024000 bytes. The 800 kB below equal its 1000 total
  // plus 0 swap less 200 committed.
  EXPECT_EQ(sample["memory"]["physical_memory_total_bytes"], 1024000u);
  EXPECT_EQ(sample["memory"]["page_file_available_bytes"], 800u * 1024);
  EXPECT_EQ(sample["gpus"], nlohmann::json::array());
  EXPECT_EQ(sample["disks"], nlohmann::json::array());
  EXPECT_TRUE(sample["cpu"].contains("current_speed_mhz"));

  detector_->Fire(kTotalUsage, R"({"cpu_usage_percent":12.5,"gpu_info":[{"adapter_luid":7,"gpu_usage_3d_percent":40}]})");
  env_.FastForwardBy(base::Seconds(1));
  EXPECT_EQ(UsageEvents(), 0u) << "one payload is not enough";
  detector_->Fire(kTotalUsage, "not json");
  env_.FastForwardBy(base::Seconds(1));
  EXPECT_EQ(UsageEvents(), 0u) << "an unparsable payload does not count";

  detector_->Fire(kTotalUsage, R"({"cpu_usage_percent":30,"gpu_info":[{"adapter_luid":7,"gpu_usage_3d_percent":50},{"adapter_luid":9}]})");
  EXPECT_EQ(UsageEvents(), 0u) << "the event waits for the next pass";
  env_.FastForwardBy(base::Seconds(1));
  ASSERT_EQ(UsageEvents(), 1u);
  sample = base::ParseJsonText(context_->events.back().second);
  // The sample carries the newest payload, 30, and not the earlier 12.5 or a mean of the two.
  EXPECT_FLOAT_EQ(sample["cpu"]["cpu_usage_percent"].get<float>(), 30.0f);
  ASSERT_EQ(sample["gpus"].size(), 2u);
  EXPECT_EQ(sample["gpus"][0]["adapter_luid"], 7u);
  EXPECT_FLOAT_EQ(sample["gpus"][0]["gpu_usage_3d_percent"].get<float>(), 50.0f);
  EXPECT_EQ(Call("action.get_system_usage", "").first, true);

  // An empty list must remove both adapters of the payload before it.
  detector_->Fire(kTotalUsage, R"({"cpu_usage_percent":1,"gpu_info":[]})");
  env_.FastForwardBy(base::Seconds(1));
  EXPECT_EQ(base::ParseJsonText(context_->events.back().second)["gpus"], nlohmann::json::array());
  EXPECT_EQ(context_->global_requests.size(), 1u) << "the handle is asked for only while missing";
}

TEST_F(SystemInfoTest, MissingDetectorIsAskedForEverySecond) {
  context_->global_object = nullptr;
  ASSERT_TRUE(object_->Init());
  env_.FastForwardBy(base::Seconds(3));
  // Three passes make three requests. The count is read before the direct call below, which asks
  // for the detector once more.
  EXPECT_EQ(context_->global_requests.size(), 3u);
  EXPECT_EQ(UsageEvents(), 0u);
  auto [ok, text] = Call("action.get_system_usage", "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(base::ParseJsonText(text)["cpu"]["cpu_usage_percent"], 0.0);
}

// Two payloads are counted before Uninit, so the next pass still fires an event, but its sample
// holds only defaults, although the detector had reported 5 percent and one adapter.
TEST_F(SystemInfoTest, AfterUninitTheSampleIsEmptyAndAfterDestructionTheLoopEnds) {
  ASSERT_TRUE(object_->Init());
  env_.FastForwardBy(base::Seconds(1));
  detector_->Fire(kTotalUsage, R"({"cpu_usage_percent":5,"gpu_info":[{"adapter_luid":7}]})");
  detector_->Fire(kTotalUsage, R"({"cpu_usage_percent":5,"gpu_info":[{"adapter_luid":7}]})");
  object_->Uninit();
  env_.FastForwardBy(base::Seconds(1));
  // Exactly one: the pass at second 1 ran before any payload, and the one at second 2 saw both.
  ASSERT_EQ(UsageEvents(), 1u);
  nlohmann::json sample = base::ParseJsonText(context_->events.back().second);
  EXPECT_EQ(sample["cpu"]["cpu_usage_percent"], 0.0);
  EXPECT_EQ(sample["cpu"]["current_speed_mhz"], 0);
  EXPECT_EQ(sample["memory"]["physical_memory_total_bytes"], 0u);
  EXPECT_EQ(sample["gpus"], nlohmann::json::array());

  // The capture has to be in place before time moves on, because the message is written by the
  // pass that is still waiting when the object goes.
  zc::testing::ScopedLogCapture logs;
  object_.reset();
  env_.FastForwardBy(base::Seconds(1));
  EXPECT_TRUE(logs.Contains("stop get system info"));
  // That last pass must not post another one.
  EXPECT_FALSE(env_.runner()->HasPendingTask());
}

TEST_F(SystemInfoTest, ThirdSoftwareMergesScanResults) {
  context_->invoke_handler = [](std::string name, std::string action, std::string, zel::ActionReplyCallback reply) {
    EXPECT_EQ(name, "global.proc_detector");
    EXPECT_EQ(action, "get_all_procs");
    // Four entries, two of them with the path /opt/a and one without a name; the set keeps three.
    reply(true, R"([{"name":"b","path":"/opt/b"},{"name":"a","path":"/opt/a"},{"name":"a2","path":"/opt/a"},{"path":"/x"}])");
  };
  // A state of -1 lets the scan fill it in; the scanned Guard brings 1.
  sources_->antivirus = {{"Guard", "/opt/guard/guard", 0, -1}};
  sources_->scanned = {{"Guard", "/opt/guard/guard", 0, 1},  // already listed: takes the state
                       {"Wall", "/opt/wall/wall", 1, 0},     // firewall
                       {"Both", "/opt/both/both", 4, 0},     // antivirus
                       {"Tool", "/opt/tool/tool", 2, 0}};    // dropped
  ASSERT_TRUE(object_->Init());
  auto [ok, text] = Call("action.get_third_software", "/opt/kalvo/Kalvo");
  ASSERT_TRUE(ok);
  nlohmann::json info = base::ParseJsonText(text);
  // Guard is merged into the listed entry and Both is added, which makes two.
  ASSERT_EQ(info["antivirus"].size(), 2u) << text;
  EXPECT_EQ(info["antivirus"][0]["state"], 1);
  EXPECT_EQ(info["antivirus"][1]["name"], "Both");
  ASSERT_EQ(info["firewall"].size(), 1u);
  EXPECT_EQ(info["firewall"][0]["name"], "Wall");
  EXPECT_EQ(info["drivers"], nlohmann::json::array());
  EXPECT_EQ(info["current_app"]["name"], "Kalvo");
  EXPECT_EQ(info["current_app"]["state"], 3);
  EXPECT_EQ(sources_->firewall_path, "/opt/kalvo/Kalvo");
  ASSERT_EQ(sources_->seen_procs.size(), 3u) << "ordered by path, the first entry of a path wins";
  // The set is ordered by path, /opt/a before /opt/b before /x, and "a2" lost to "a", which came
  // first with the same path.
  EXPECT_EQ(sources_->seen_procs.begin()->name, "a");
}

// The first half shows that an unreadable process list is logged but does not stop the answer; the
// second, that Uninit cancels a sequence which is waiting for the detector.
TEST_F(SystemInfoTest, ThirdSoftwareWithoutTheDetectorOrAfterUninit) {
  ASSERT_TRUE(object_->Init());
  zc::testing::ScopedLogCapture logs;
  auto [ok, text] = Call("action.get_third_software", "");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(logs.Contains("parse exception failed"));
  nlohmann::json info = base::ParseJsonText(text);
  // With an empty payload the firewall is not asked, so the name stays empty and the state 0.
  EXPECT_EQ(info["current_app"], (nlohmann::json{{"name", ""}, {"state", 0}}));
  EXPECT_EQ(info["antivirus"], nlohmann::json::array());

  // A reply that comes after Uninit is not answered.
  zel::ActionReplyCallback pending;
  // Keeps the reply instead of calling it, which leaves the sequence halted between its two steps.
  context_->invoke_handler = [&](std::string, std::string, std::string, zel::ActionReplyCallback reply) {
    pending = std::move(reply);
  };
  std::pair<bool, std::string> answer{false, "<none>"};
  object_->DispatchAction("action.get_third_software", "", [&](bool ok2, std::string t) { answer = {ok2, t}; });
  // Sets the flag the waiting sequence was started with, so the late reply below no longer leads
  // to the second step.
  object_->Uninit();
  ASSERT_TRUE(pending);
  pending(true, "[]");
  EXPECT_EQ(answer.second, "<none>");
}

TEST_F(SystemInfoTest, MissingSourcesAnswerEmpty) {
  // No third-party argument, so the constructor creates the default sources itself.
  auto plain = std::make_shared<SystemInfo>(machine_.get());
  plain->SetContext(context_);
  ASSERT_TRUE(plain->Init());
  std::pair<bool, std::string> answer;
  plain->DispatchAction("action.get_system_environment", "/opt/kalvo/Kalvo",
                        [&](bool ok, std::string t) { answer = {ok, t}; });
  EXPECT_EQ(answer, std::make_pair(false, std::string("[]")));
  plain->DispatchAction("action.get_system_manufacturer", "", [&](bool ok, std::string t) { answer = {ok, t}; });
  EXPECT_FALSE(answer.first);
  // The failed request still carries a well-formed record with empty fields.
  EXPECT_EQ(base::ParseJsonText(answer.second), (nlohmann::json{{"manufacturer", ""}, {"product_name", ""}}));
  plain->DispatchAction("action.get_system_info", "", [&](bool ok, std::string t) { answer = {ok, t}; });
  EXPECT_TRUE(answer.first);
  nlohmann::json info = base::ParseJsonText(answer.second);
  EXPECT_EQ(info["cpu"]["logical_processors"], 4);
  EXPECT_EQ(info["cpu"]["cores"], 2);
  plain->DispatchAction("action.unknown", "", [&](bool ok, std::string t) { answer = {ok, t}; });
  // An unregistered action is answered at once with false and an empty text, so a caller is not
  // left waiting.
  EXPECT_EQ(answer, std::make_pair(false, std::string()));
}

}  // namespace
}  // namespace zel::plugin::system_info
