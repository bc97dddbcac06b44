/*
 * Drives ExceptionDiagnosisController against fake engine objects, a fake shell and a recording
 * page. The fixture registers the objects, Make() builds and initialises the controller, and a
 * test then starts a run, answers the recorded requests by hand and looks at the status, the
 * result and what the page was shown. Replies run synchronously, so a request that follows from a
 * reply exists as soon as that reply returns; the wait for usage samples is what needs the mock
 * clock. A run ends once the local parts, the samples and the network chain are settled, so most
 * tests feed samples before they start.
 */
#include "curavel/ui/page/exception_diagnosis/exception_diagnosis_controller.h"

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/json_text.h"
#include "curavel/ui/ui_test_support.h"
#include "plugins/task_server/public/start_process_param.h"
#include "plugins/tools_kit/public/tools_kit_records.h"
#include "testing/log_capture.h"
#include "testing/task_environment.h"

namespace curavel {
namespace {

using curavel_test::FakeObject;
using curavel_test::Invocation;
using nlohmann::json;
namespace mb = zel::plugin::module_block;
namespace sysinfo = zel::sysinfo;

// Records what the controller shows, in order.
class RecordingView : public ExceptionDiagnosisView {
 public:
  void SetDiagnosisStatus(int32_t status) override {
    statuses.push_back(status);
    // Mirrors the status so that IsDiagnosisActive() answers as a page would. Module lists need an
    // active page, so a view stuck at false would keep a run from finishing.
    active = status != 0;
  }
  bool IsDiagnosisActive() override { return active; }
  void OnBrandChanged(const zel::plugin::brand_info::BasicBrandInfo& brand) override { brands.push_back(brand.name); }
  void ShowSecuritySoftwareResult(const sysinfo::ThirdSoftwareInfo& info, bool has_firewall) override {
    security.push_back(info);
    shown.push_back("security");
    (void)has_firewall;
  }
  void ShowBlockModulesResult(const mb::BlockModuleLists& lists) override {
    modules.push_back(lists);
    shown.push_back("modules");
  }
  void ShowVdiResult(const sysinfo::VdiManufacturer&, bool is_vm) override {
    vdi.push_back(is_vm);
    shown.push_back("vdi");
  }
  void ShowHardwareResult(const sysinfo::SystemUsage&, const HardwareThreshold&,
                          const HardwareWarningFlags& f) override {
    flags.push_back(f);
    shown.push_back("hardware");
  }
  void ShowNetworkResult(const NetDiagnosisCardData& data) override {
    network.push_back(data);
    shown.push_back("network");
  }
  void ShowSystemEnvironmentResult(const std::vector<SysEnvItemInfo>& rows) override {
    env_rows.push_back(rows);
    shown.push_back("sys_env");
  }

  bool active = false;
  std::vector<int32_t> statuses;
  std::vector<std::string> brands;
  std::vector<sysinfo::ThirdSoftwareInfo> security;
  std::vector<mb::BlockModuleLists> modules;
  std::vector<bool> vdi;
  std::vector<HardwareWarningFlags> flags;
  std::vector<NetDiagnosisCardData> network;
  std::vector<std::vector<SysEnvItemInfo>> env_rows;
  // Takes one name from each Show call, so a test can count a run's cards without looking into the
  // separate lists; a full run adds 6.
  std::vector<std::string> shown;
};

// Hands out the network-hardware task when it is asked for.
class TaskEngine : public curavel_test::FakeEngine {
 public:
  // Answers before it returns, and with null for other types, so the network part already has its
  // task inside StartDiagnosis().
  void CreateObject(std::string type, std::string, zel::ObjectCallback callback) override {
    created.push_back(type);
    callback(type == "network_hardware_detect_task" ? task : nullptr);
  }
  // One object serves successive runs: their requests pile up on it and Last() finds the newest. A
  // test sets it to null to make the creation fail.
  std::shared_ptr<FakeObject> task = std::make_shared<FakeObject>();
  std::vector<std::string> created;
};

// Cuts the network chain short: after this reply no domain check is requested, so a run can finish
// without a domain answer.
constexpr char kNoConnectivity[] =
    R"({"connect_state":{"ipv4_available":false,"ipv6_available":false},"default_adapter_info":[],)"
    R"("network_driver_state":0,"probe_result":{"dns_available":false,"http_available":false}})";
// One usable address family is enough to carry the chain on to the environment query and the
// domain check.
constexpr char kConnected[] = R"({"connect_state":{"ipv4_available":true}})";

// Holds what the controller talks to. Objects are registered before Make(), because Init() asks
// for them; a test that wants an object absent or late has to change the engine before that call.
class ControllerTest : public curavel_test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    engine = std::make_shared<TaskEngine>();
    shell.engine = engine;
    system_info = engine->Add("global.system_info");
    tools = engine->Add("tools_kit");
    vespin = engine->Add("global.vespin_detector");
    module_block = engine->Add("module_block");
    task_proxy = engine->Add("task_proxy");
    engine->Add("global.proc_detector");
    shell.current.name = "brand";
    shell.current.absolute_path = "/opt/brand/brand_app";
    shell.current.data_dir = "/home/u/.brand";
    // This state belongs to the process, not to a controller. Without the reset, the outcome of a
    // brand test would depend on which tests ran earlier.
    ExceptionDiagnosisController::ResetFirstBrandNotificationForTesting();
    ExceptionDiagnosisController::SetSystemRootForTesting("/");
    tasks.emplace();
  }
  void TearDown() override {
    // The controller goes first, while the engine and the task environment it was using still
    // exist.
    controller.reset();
    tasks.reset();
    // Kept replies may hold their own object (the packing step does).
    for (auto& [name, object] : engine->objects) object->calls.clear();
    if (engine->task) engine->task->calls.clear();
    UiTest::TearDown();
  }

  // Switches add up on the process's command line. Proxy switches must be there before Init(),
  // which acts on them; the message switches may come later, as SendButtonCodes shows.
  void SetSwitches(std::initializer_list<std::pair<const char*, const char*>> switches) {
    for (const auto& [name, value] : switches) base::CommandLine::ForCurrentProcess()->AppendSwitchASCII(name, value);
  }
  // Also answers the rule list request, because the security and module parts wait for it. The
  // single rule maps known.sys to the app Known. Without a module_block object there is no request
  // to answer, hence the check on db.
  void Make(bool with_page = true) {
    controller = std::make_unique<ExceptionDiagnosisController>(with_page ? &view : nullptr);
    ASSERT_TRUE(controller->Init());
    auto db = module_block->Calls("action.get_db_modules");
    if (!db.empty()) db.back()->reply(true, R"([{"app_name":"Known","modules":["known.sys"]}])");
  }
  // The hardware part wants five samples, so passing 5 lets it finish as soon as a run starts.
  // Free memory stays at 8 GiB (8 << 30 bytes) and only the CPU value varies: 10 gives no warning,
  // 95 does.
  void AddSamples(int count, float cpu = 10) {
    json sample = {{"cpu", {{"cpu_usage_percent", cpu}}},
                   {"memory", {{"physical_memory_available_bytes", 8ull << 30}, {"page_file_available_bytes", 8ull << 30}}}};
    for (int i = 0; i < count; ++i) system_info->Fire("event.system_total_usage", sample.dump());
  }
  // The pointer leads into the object's recorded calls, so a later request on the same object can
  // invalidate it; copy the reply if it must outlive that. Null means the action was not
  // requested.
  Invocation* Last(const std::shared_ptr<FakeObject>& object, const std::string& action) {
    auto calls = object->Calls(action);
    return calls.empty() ? nullptr : calls.back();
  }
  // Answers every local part of the latest start with nothing found.
  void AnswerLocalParts(const std::string& environment = "[]") {
    // These lookups are not checked for null: a run must have been started and the rule list
    // answered, or the module request does not exist yet. The hardware part has no reply here, as
    // it lives on the samples.
    Last(system_info, "action.get_third_software")->reply(true, "{}");
    Last(system_info, "action.get_system_manufacturer")->reply(true, R"({"manufacturer":"Acme","product_name":"PC"})");
    Last(system_info, "action.get_system_environment")->reply(true, environment);
    Last(module_block, "action.get_block_modules")->reply(true, R"({"block_info":{},"unblock_info":{}})");
  }
  // Looks up each step after the previous reply, since that reply is what triggers the next
  // request. The checks let the same helper serve a chain that stops early.
  void AnswerNetwork(const std::string& hardware, const std::string& domains = R"({"result":[]})") {
    Last(engine->task, "run")->reply(true, hardware);
    if (Invocation* env = Last(vespin, "get_network_enviroment")) {
      // One request gets two replies: first the id of the detector's task, which a later cancel
      // has to name, then the result itself.
      env->reply(true, R"({"action_request_id":17})");
      env->reply(true, R"({"VPN":false,"proxy":"p"})");
    }
    if (Invocation* domain = Last(vespin, "domain_detect")) domain->reply(true, domains);
  }
  // Gives the stored text of the newest add, or an empty string if there was none. The key is
  // checked on the way, so a record of another kind fails the test.
  std::string LastUserData() {
    Invocation* add = Last(tools, "action.add.userdata");
    if (!add) return "";
    zel::plugin::tools_kit::UserDataItem item;
    EXPECT_TRUE(zel::plugin::tools_kit::ParseUserDataItem(add->payload, &item));
    EXPECT_EQ(item.key, "diagnosis");
    return item.json_value;
  }
  std::vector<std::string> SentStates() {
    std::vector<std::string> states;
    for (const auto& m : shell.sent) states.push_back(base::ParseJsonText(m.text).value("state", "?"));
    return states;
  }

  std::optional<base::test::TaskEnvironment> tasks;
  std::shared_ptr<TaskEngine> engine;
  // Held here besides the engine's map, so a test can erase an object from the engine and still
  // look at its calls.
  std::shared_ptr<FakeObject> system_info, tools, vespin, module_block, task_proxy;
  RecordingView view;
  std::unique_ptr<ExceptionDiagnosisController> controller;
};

// Without the switch, the first notification goes through the cancel path even though it is a
// restored one: status 0 and an empty result stored. From then on the restored flag decides
// whether a notification is ignored or cancels.
TEST_F(ControllerTest, FirstBrandNotificationWithoutDiagnoseOnStartCancels) {
  Make();
  size_t adds = tools->Calls("action.add.userdata").size();
  shell.NotifyCurrentBrand(shell.current, true);
  EXPECT_EQ(controller->GetAnalyzeStatus(), kAnalyzeIdle);
  EXPECT_EQ(view.statuses, std::vector<int32_t>{0});
  EXPECT_TRUE(Reports("click:cancel_diagnosis").empty());  // no start yet
  EXPECT_EQ(tools->Calls("action.add.userdata").size(), adds + 1);
  EXPECT_TRUE(SameResult(DiagnosisResultFromJson(base::ParseJsonText(LastUserData())), DiagnosisResult()));
  EXPECT_EQ(view.brands, std::vector<std::string>{"brand"});
  EXPECT_TRUE(system_info->Calls("action.get_third_software").empty());
  // Later: restored ones change nothing, others cancel.
  shell.NotifyCurrentBrand(shell.current, true);
  EXPECT_EQ(view.statuses.size(), 1u);
  shell.NotifyCurrentBrand(shell.current, false);
  EXPECT_EQ(view.statuses, (std::vector<int32_t>{0, 0}));
}

// The early run had no product path to hand over, so the first brand repeats it with the brand's
// own path. It is still one start for the reports: neither a second start nor a cancel is logged.
TEST_F(ControllerTest, ADiagnosisStartedBeforeTheFirstBrandRunsAgainForIt) {
  Make();
  AddSamples(5);
  shell.current = {};
  shell.tick = 4000;
  controller->StartDiagnosis(false);
  zel::ActionReplyCallback early_security = Last(system_info, "action.get_third_software")->reply;
  shell.current.name = "brand";
  shell.current.absolute_path = "/opt/brand/brand_app";
  shell.NotifyCurrentBrand(shell.current, true);
  EXPECT_EQ(controller->GetAnalyzeStatus(), kAnalyzeRunning);
  EXPECT_EQ(Last(system_info, "action.get_third_software")->payload, "/opt/brand/brand_app");
  EXPECT_EQ(Reports("click:start_diagnosis"), std::vector<std::string>{"click:start_diagnosis:4000:restart=0"});
  EXPECT_TRUE(Reports("click:cancel_diagnosis").empty());
  // This answer belongs to the replaced run. If it were accepted, the antivirus with state 0 would
  // count as a warning and the final status could not be good.
  early_security(true, R"({"antivirus":[{"state":0}]})");
  EXPECT_TRUE(view.security.empty());
  AnswerLocalParts();
  AnswerNetwork(kNoConnectivity);
  EXPECT_EQ(controller->GetAnalyzeStatus(), kAnalyzeGood);
}

TEST_F(ControllerTest, DiagnoseOnStartRunsAndALaterBrandCancels) {
  SetSwitches({{"diagnose-on-start", ""}});
  Make();
  shell.tick = 5000;
  shell.NotifyCurrentBrand(shell.current, true);
  EXPECT_EQ(controller->GetAnalyzeStatus(), kAnalyzeRunning);
  EXPECT_EQ(controller->finish_source(), kAutoDiagnose);
  EXPECT_EQ(Reports("click:start_diagnosis"), std::vector<std::string>{"click:start_diagnosis:5000:restart=0"});
  ASSERT_TRUE(Last(system_info, "action.get_third_software"));
  EXPECT_EQ(Last(system_info, "action.get_third_software")->payload, "/opt/brand/brand_app");
  shell.tick = 5300;
  shell.NotifyCurrentBrand(shell.current, false);
  EXPECT_EQ(controller->GetAnalyzeStatus(), kAnalyzeIdle);
  // The report carries the start tick and the time since then: 5300 - 5000 = 300.
  EXPECT_EQ(Reports("click:cancel_diagnosis"), std::vector<std::string>{"click:cancel_diagnosis:5000:300"});
}

TEST_F(ControllerTest, NothingFoundEndsGoodAndEnvironmentFindingsDoNotCount) {
  Make();
  AddSamples(5);
  for (const char* environment : {"[]", R"([{"key":0,"value1":"C:\\d\\dbg.exe -x"},{"key":7}])"}) {
    SCOPED_TRACE(environment);
    view.statuses.clear();
    controller->StartDiagnosis(true);
    AnswerLocalParts(environment);
    EXPECT_EQ(controller->GetAnalyzeStatus(), kAnalyzeRunning);
    AnswerNetwork(kNoConnectivity);
    EXPECT_EQ(controller->GetAnalyzeStatus(), kAnalyzeGood);
    // A restart falls back to idle before it runs, so one pass gives 0, 1, 2. The list is cleared
    // at the top of the loop to see each pass by itself.
    EXPECT_EQ(view.statuses, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(controller->GetTotalWarnings(), 0);
    EXPECT_EQ(controller->result().warnings.total_warnings, 0);
  }
  // Environment findings have a count of their own that stays out of the total, so this 1 cannot
  // turn the status into warnings.
  EXPECT_EQ(controller->result().warnings.sys_env, 1);
  ASSERT_EQ(controller->result().sys_env.configs.size(), 2u);
  // The directory is cut off and the arguments stay: C:\d\dbg.exe -x is stored as dbg.exe -x.
  EXPECT_EQ(controller->result().sys_env.configs[0].value1, "dbg.exe -x");
  EXPECT_EQ(controller->result().sys_env.app_name, "brand_app");
  EXPECT_EQ(Reports("diagnosis_end").size(), 2u);
  // No connectivity: no domain check was asked for.
  EXPECT_TRUE(vespin->Calls("domain_detect").empty());
}

// A request already sent can still be answered, so a reply is used only while its run is the
// current one. The test answers late after a cancel, then starts twice in a row so that just the
// second start may report.
TEST_F(ControllerTest, StaleRepliesAfterACancelOrRestartAreDropped) {
  Make();
  AddSamples(5);
  controller->StartDiagnosis(false);
  // Copies: the cancel's own requests may move the recorded calls.
  zel::ActionReplyCallback old_security = Last(system_info, "action.get_third_software")->reply;
  zel::ActionReplyCallback old_modules = Last(module_block, "action.get_block_modules")->reply;
  zel::ActionReplyCallback old_run = Last(engine->task, "run")->reply;
  controller->CancelDiagnosis(true);
  old_security(true, R"({"antivirus":[{"state":0}]})");
  old_modules(true, R"({"unblock_info":{"x":{}}})");
  // Connected on purpose: had this reply been accepted, the chain would have gone on to the
  // environment request that is checked below.
  old_run(true, kConnected);
  EXPECT_TRUE(view.security.empty());
  EXPECT_TRUE(view.modules.empty());
  EXPECT_TRUE(vespin->Calls("get_network_enviroment").empty());
  controller->StartDiagnosis(true);
  controller->StartDiagnosis(true);
  AnswerLocalParts();
  AnswerNetwork(kNoConnectivity);
  EXPECT_EQ(controller->GetAnalyzeStatus(), kAnalyzeGood);
  EXPECT_EQ(view.security.size(), 1u);
  EXPECT_TRUE(engine->task->Calls("cancel").size() >= 3u);
}

TEST_F(ControllerTest, HardwareWaitsForFiveSamplesAndACancelEndsTheWait) {
  Make();
  AddSamples(2, 95);
  controller->StartDiagnosis(false);
  EXPECT_TRUE(view.flags.empty());
  // Time alone does not end the wait: after two seconds there are still just two samples.
  tasks->FastForwardBy(base::Seconds(2));
  EXPECT_TRUE(view.flags.empty());
  AddSamples(3, 95);
  // Within one second the waiting part looks again, finds 2 + 3 = 5 samples and judges them.
  tasks->FastForwardBy(base::Seconds(1));
  ASSERT_EQ(view.flags.size(), 1u);
  EXPECT_TRUE(view.flags[0].cpu);
  EXPECT_FLOAT_EQ(controller->result().system_usage.usage_avg.cpu.cpu_usage_percent, 95.0f);
  EXPECT_EQ(controller->result().system_usage.threshold, ThresholdsInForce());

  // A cancel during the wait leaves nothing behind.
  auto fresh = std::make_unique<ExceptionDiagnosisController>(&view);
  controller = std::move(fresh);
  controller->Init();
  // The newest call on module_block is the new controller's rule list request, so this answers
  // that one and not the first controller's.
  module_block->calls.back().reply(true, "[]");
  AddSamples(2);
  controller->StartDiagnosis(false);
  controller->CancelDiagnosis(false);
  AddSamples(3);
  tasks->FastForwardUntilNoTasksRemain();
  // Both controllers share the view, so this is still the first one's result. The three late
  // samples make five, so a wait that had survived the cancel would have added a second entry.
  EXPECT_EQ(view.flags.size(), 1u);
}

TEST_F(ControllerTest, TheSixtyFirstSampleDropsTheFirst) {
  Make();
  AddSamples(1, 99);
  AddSamples(60, 10);
  // With enough samples in hand the hardware result is shown inside StartDiagnosis(), so the clock
  // need not be moved.
  controller->StartDiagnosis(false);
  ASSERT_EQ(view.flags.size(), 1u);
  EXPECT_FALSE(view.flags[0].cpu);
  // Not JSON: a sample of zeros all the same.
  system_info->Fire("event.system_total_usage", "garbage");
  controller->StartDiagnosis(false);
  // The five newest samples give this mean: four of 10 and the zero one make 40 / 5 = 8. Over
  // sixty samples it would be 590 / 60, about 9.8.
  EXPECT_FLOAT_EQ(controller->result().system_usage.usage_avg.cpu.cpu_usage_percent, 8.0f);
}

TEST_F(ControllerTest, JudgementsCountIntoTheTotal) {
  Make();
  AddSamples(5, 95);
  controller->StartDiagnosis(false);
  // Covers counted and uncounted entries side by side. State 0 counts for an antivirus and state 1
  // does not; a firewall without a state counts; the state of current_app adds nothing. One driver
  // matches the rule for known.sys despite its case and directory, and the other matches no rule.
  Last(system_info, "action.get_third_software")
      ->reply(true, R"({"antivirus":[{"state":0,"path":"/av"},{"state":1}],"firewall":[{"name":"fw","path":"/f"}],)"
                    R"("current_app":{"state":0},"drivers":[{"full_path":"C:\\drv\\KNOWN.SYS","state":4},)"
                    R"({"full_path":"other.sys"}]})");
  Last(system_info, "action.get_system_manufacturer")->reply(true, R"({"manufacturer":"qemu"})");
  Last(system_info, "action.get_system_environment")->reply(true, "not json");
  Last(module_block, "action.get_block_modules")
      ->reply(true, R"({"unblock_info":{"c:\\x\\a.dll":{"type":1,"app_name":"A"},"c:\\y\\b.dll":{"app_name":"A"}}})");
  // Both checks count, for different reasons: the first answered without an error but took 1500,
  // which is over the limit of 1000, and the second failed with an error.
  AnswerNetwork(kConnected, R"({"result":[{"domaindetect":{"neterror":0,"requestime":"1500"}},)"
                            R"({"domaindetect":{"neterror":-105,"requestime":"20"}}]})");
  EXPECT_EQ(controller->GetAnalyzeStatus(), kAnalyzeWarnings);
  const DiagnosisWarnings& w = controller->result().warnings;
  // antivirus on + known driver; firewall; VM; cpu; two modules; two checks.
  EXPECT_EQ(w, (DiagnosisWarnings{9, 2, 2, 1, 1, 2, 1, 0}));
  const DiagnosisResult& r = controller->result();
  ASSERT_EQ(r.secure_software.drivers.size(), 1u);
  // The product name comes from the rule that matched, not from the reply, and the driver without
  // a rule is dropped from the result.
  EXPECT_EQ(r.secure_software.drivers[0].product_name, "Known");
  EXPECT_EQ(r.secure_software.drivers[0].full_path, "KNOWN.SYS");
  EXPECT_EQ(r.secure_software.antivirus[0].path, "");
  EXPECT_EQ(r.secure_software.firewall[0].path, "");
  EXPECT_TRUE(r.vdi.is_vm);
  // The list used for the match is kept with the result, so that a restored result can be judged
  // by the same list.
  EXPECT_EQ(r.vdi.manufacturer, VmManufacturerList());
  ASSERT_EQ(r.block_module.unblock.size(), 1u);
  // Two files of one app are merged into one entry, with their directories removed. The plus sign
  // marks the module of type 1; b.dll came without a type.
  EXPECT_EQ(r.block_module.unblock[0].modules, (std::vector<std::string>{"a.dll+", "b.dll"}));
  ASSERT_EQ(r.net.detect_url.size(), 2u);
  // Failed checks are put before slow ones, so the order of the reply is turned round.
  EXPECT_EQ(r.net.detect_url[0].neterror, -105);
  EXPECT_EQ(r.net.basic_net.proxy, "p");
  ASSERT_EQ(view.network.size(), 1u);
  EXPECT_EQ(view.network[0].connect_results.size(), 2u);
  EXPECT_EQ(Reports("diagnosis_end").back().substr(Reports("diagnosis_end").back().rfind(':')), ":9");
  // The cancel afterwards names the detector's last task.
  controller->CancelDiagnosis(false);
  ASSERT_TRUE(Last(vespin, "vespin_cancel_task"));
  // 17 is the id that AnswerNetwork() handed over in its first environment reply.
  EXPECT_EQ(Last(vespin, "vespin_cancel_task")->payload, R"({"request_id":17})");
  // Without a domain list of its own the brand's check uses the setting's
  // hosts (none beside this test binary).
  EXPECT_EQ(Last(vespin, "domain_detect")->payload, "[]");
  shell.geo_config.domain_list = {"own.example"};
  controller->StartDiagnosis(false);
  Last(engine->task, "run")->reply(true, kConnected);
  Last(vespin, "get_network_enviroment")->reply(true, "{}");
  EXPECT_EQ(Last(vespin, "domain_detect")->payload, R"([{"domain":"own.example"}])");
}

// Built by hand, because Make() would answer the rule list at once. The software reply arrives
// first and has to be kept, since drivers cannot be judged without the rules; the late list then
// releases both the security card and the module request.
TEST_F(ControllerTest, SecuritySoftwareWaitsForTheRuleList) {
  controller = std::make_unique<ExceptionDiagnosisController>(&view);
  controller->Init();
  AddSamples(5);
  controller->StartDiagnosis(false);
  // The module check waits for the rule list too.
  EXPECT_TRUE(module_block->Calls("action.get_block_modules").empty());
  Last(system_info, "action.get_third_software")->reply(true, R"({"drivers":[{"full_path":"known.sys"}]})");
  EXPECT_TRUE(view.security.empty());
  module_block->Calls("action.get_db_modules")[0]->reply(true, R"([{"app_name":"Known","modules":["KNOWN.sys"]}])");
  ASSERT_EQ(view.security.size(), 1u);
  EXPECT_EQ(view.security[0].drivers.size(), 1u);
  EXPECT_EQ(module_block->Calls("action.get_block_modules").size(), 1u);
}

// An object that the engine does not have must not leave a run hanging. No samples are fed either:
// without system info there is nothing to wait for, and the hardware part finishes too.
TEST_F(ControllerTest, AbsentObjectsFinishTheirPartsAtOnce) {
  for (const char* name : {"global.system_info", "global.vespin_detector", "module_block"}) engine->objects.erase(name);
  engine->task = nullptr;
  zc::testing::ScopedLogCapture logs;
  Make();
  controller->StartDiagnosis(false);
  EXPECT_EQ(controller->GetAnalyzeStatus(), kAnalyzeGood);
  EXPECT_TRUE(logs.Contains("no system info, couldn't detect hardware"));
  // A part that could not look for anything still shows its card, so the page gets the same six as
  // in a normal run.
  EXPECT_EQ(view.shown.size(), 6u);
}

TEST_F(ControllerTest, ObjectsOnTheirWayGetTheRequestsOfTheirRun) {
  // Answers later, as the engine does.
  class SlowEngine : public TaskEngine {
   public:
    void GetGlobalObject(std::string name, zel::ObjectCallback callback) override {
      if (name == "global.system_info") held = std::move(callback);
      else TaskEngine::GetGlobalObject(name, std::move(callback));
    }
    zel::ObjectCallback held;
  };
  auto slow = std::make_shared<SlowEngine>();
  // SetUp() registered the fakes with the first engine, so they are carried over to the new one.
  slow->objects = engine->objects;
  shell.engine = slow;
  // The fixture's pointer must follow, or Last(engine->task, ...) and TearDown() would look at the
  // engine that is no longer in use.
  engine = slow;
  Make();
  controller->StartDiagnosis(false);
  controller->StartDiagnosis(true);
  // Both starts have queued their requests by now. The first start's tasks see that their run is
  // over and do nothing.
  slow->held(system_info);
  // Only the current run's requests are sent.
  EXPECT_EQ(system_info->Calls("action.get_third_software").size(), 1u);
  EXPECT_EQ(system_info->Calls("action.get_system_manufacturer").size(), 1u);
}

// Shows where the chain may stop: no connectivity or an unreadable hardware reply ends it before
// the domain check, and an unreadable domain reply ends it without warnings. The time limit lies
// just above 1000: 1000 passes and 1001 is a warning. The last case shows that a leading space, a
// sign and a fraction are tolerated.
TEST_F(ControllerTest, NetworkChainReplies) {
  Make();
  AddSamples(5);
  struct {
    const char* hardware;
    const char* domains;
    size_t domain_calls;
    int warnings;
  } cases[] = {
      {kNoConnectivity, nullptr, 0, 0},
      {"not json", nullptr, 0, 0},
      {kConnected, "error_code: 3", 1, 0},
      {kConnected, R"({"result":[{"domaindetect":{"requestime":"1000"}},{"domaindetect":{"requestime":"1001"}}]})", 1, 1},
      {kConnected, R"({"result":[{"domaindetect":{"requestime":" +1500.7"}}]})", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hardware);
    // The detector's calls add up over the cases, so the growth is compared and not the total.
    size_t before = vespin->Calls("domain_detect").size();
    controller->StartDiagnosis(true);
    AnswerLocalParts();
    Last(engine->task, "run")->reply(true, c.hardware);
    if (Invocation* env = Last(vespin, "get_network_enviroment")) env->reply(true, "{}");
    EXPECT_EQ(vespin->Calls("domain_detect").size(), before + c.domain_calls);
    if (c.domains) Last(vespin, "domain_detect")->reply(true, c.domains);
    EXPECT_NE(controller->GetAnalyzeStatus(), kAnalyzeRunning);
    EXPECT_EQ(controller->result().warnings.network, c.warnings);
  }
}

// The cases show the precedence and the checks. proxy-system wins over proxy-server, an http entry
// is used for https as well, and an address with credentials and no port is not handed over but
// logged without its credentials.
TEST_F(ControllerTest, ProxySwitches) {
  struct {
    std::vector<std::pair<const char*, const char*>> switches;
    const char* handed;  // nullptr: nothing handed over
    const char* log;
  } cases[] = {
      {{{"proxy-system", ""}, {"proxy-server", "http=h:1"}}, "proxy-system", nullptr},
      {{{"no-proxy-server", ""}}, "no-proxy-server", nullptr},
      {{{"proxy-server", "http=proxy.example:8080"}}, "http=proxy.example:8080;https=proxy.example:8080", nullptr},
      {{{"proxy-server", "http=user:secret@proxy.example"}}, nullptr, "Abnormal proxy: http=proxy.example"},
      {{}, nullptr, "int no proxy"},
  };
  for (const auto& c : cases) {
    // Appended switches would otherwise carry over, and an earlier case's proxy-system would hide
    // the later ones.
    base::CommandLine::Reset();
    const char* argv[] = {"zel_curavel"};
    base::CommandLine::Init(1, argv);
    for (const auto& [name, value] : c.switches) base::CommandLine::ForCurrentProcess()->AppendSwitchASCII(name, value);
    vespin->calls.clear();
    zc::testing::ScopedLogCapture logs;
    controller = std::make_unique<ExceptionDiagnosisController>(&view);
    controller->Init();
    auto set = vespin->Calls("set_proxy_config");
    if (c.handed) {
      ASSERT_EQ(set.size(), 1u);
      EXPECT_EQ(base::ParseJsonText(set[0]->payload).value("proxy_config", ""), c.handed);
    } else {
      EXPECT_TRUE(set.empty());
    }
    if (c.log) {
      EXPECT_TRUE(logs.Contains(c.log)) << c.log;
    }
    EXPECT_FALSE(logs.Contains("secret"));
    ASSERT_TRUE(Last(vespin, "get_proxy_config"));
    // The detector's own settings are logged as well, so credentials must go from both places: the
    // password field is replaced, and u:pw@ is cut out of the address.
    Last(vespin, "get_proxy_config")
        ->reply(true, R"({"password":"pw-secret","proxy_config":"http://u:pw@p.example:1","username":"u"})");
    EXPECT_TRUE(logs.Contains(
        R"(default proxy: {"password":"[redacted]","proxy_config":"http://p.example:1","username":"u"})"));
    EXPECT_FALSE(logs.Contains("pw-secret"));
  }
}

TEST_F(ControllerTest, RestoreJudgesTheSavedResultAndKeepsIt) {
  Make();
  AddSamples(5);
  // Wraps the data as the event delivers it: the user data is itself JSON text inside a JSON
  // record, next to the path of its file.
  auto restore = [&](const json& user_data) {
    zel::plugin::tools_kit::ParsedUserData parsed{"/r/file.json", user_data.dump()};
    tools->Fire("event.parse.userdata", base::WriteJsonText(json(parsed)));
  };
  // User data without a diagnosis entry restores as an empty result: status good and six cards
  // shown.
  restore(json{{"version", 1}});
  EXPECT_EQ(controller->GetAnalyzeStatus(), kAnalyzeGood);
  EXPECT_EQ(view.shown.size(), 6u);
  DiagnosisResult saved;
  zel::plugin::vespin_detector::HttpDetectInfo failed, slow;
  failed.domain = "failed";
  failed.neterror = -105;
  slow.domain = "slow";
  slow.requestime = "3000";
  saved.net.detect_url = {slow, failed};
  // Acme raises no warning in a live run, as AnswerLocalParts() relies on. The warning below must
  // therefore come from what was saved with the result, matched regardless of case.
  saved.vdi = {true, {"Acme"}, {}, {"ACME", ""}};
  restore(json{{"diagnosis", DiagnosisResultToJson(saved)}});
  EXPECT_EQ(controller->GetAnalyzeStatus(), kAnalyzeWarnings);
  ASSERT_EQ(view.network.back().connect_results.size(), 2u);
  EXPECT_EQ(view.network.back().connect_results[0].result, "ERR_NAME_NOT_RESOLVED");
  // The saved record carried no counts, so they are worked out anew on restoring: one failed check
  // and one slow one.
  EXPECT_EQ(controller->result().warnings.network, 2);
  EXPECT_EQ(controller->result().warnings.vdi, 1);
  // The restored record is the live one: a collection stores it.
  controller->SaveDiagnosisUserData();
  DiagnosisResult stored = DiagnosisResultFromJson(base::ParseJsonText(LastUserData()));
  EXPECT_EQ(stored.net.detect_url.size(), 2u);
  // Two network warnings and one for the virtual machine make 3.
  EXPECT_EQ(stored.warnings.total_warnings, 3);
  // Not JSON, or a value that is not an object: ignored.
  size_t shown = view.shown.size();
  tools->Fire("event.parse.userdata", "nope");
  restore(json::array());
  EXPECT_EQ(view.shown.size(), shown);
}

TEST_F(ControllerTest, InvalidUtf8IsReplacedWhenWritten) {
  // The lone byte 0xff is not valid UTF-8, and a JSON writer that insists on valid text could not
  // store the name.
  shell.current.absolute_path = "/opt/b\xff";
  Make();
  AddSamples(5);
  controller->StartDiagnosis(false);
  // A reply that does not parse finishes its part without findings.
  Last(system_info, "action.get_third_software")->reply(true, "{\"antivirus\":[{\"name\":\"bad\xff\"}]}");
  EXPECT_EQ(view.security.size(), 1u);
  Last(system_info, "action.get_system_environment")->reply(true, R"([{"key":1,"value1":"0x10"}])");
  controller->SaveDiagnosisUserData();
  std::string stored = LastUserData();
  json parsed = base::ParseJsonText(stored);
  ASSERT_TRUE(parsed.is_object()) << stored;
  // The bad byte has become U+FFFD, whose UTF-8 form is EF BF BD, and the rest of the name is
  // kept.
  EXPECT_EQ(parsed["sys_env"]["app_name"], "b\xef\xbf\xbd");
}

TEST_F(ControllerTest, RatingButtons) {
  Make();
  controller->OnResultGreat();
  ASSERT_EQ(shell.toasts.size(), 1u);
  EXPECT_EQ(shell.toasts[0].type, kToastNormal);
  EXPECT_EQ(shell.toasts[0].time_ms, 2000);
  // Just the https address is passed on to be opened. The other schemes could start a local
  // program or run a script, so they are refused; the click itself is reported in each case.
  for (const char* feedback : {"https://feedback.example/x", "file:///bin/sh", "javascript:alert(1)", ""}) {
    shell.current.feedback = feedback;
    controller->OnResultLousy();
  }
  auto starts = task_proxy->Calls("action.start_process");
  ASSERT_EQ(starts.size(), 1u);
  zel::plugin::task_proxy::StartProcessParam param;
  ASSERT_TRUE(zel::plugin::task_proxy::ParseStartProcessParam(starts[0]->payload, &param));
  EXPECT_EQ(param, (zel::plugin::task_proxy::StartProcessParam{true, true, "", "open", "https://feedback.example/x", ""}));
  EXPECT_EQ(Reports("click:result_lousy").size(), 4u);
  // Each refused address, and an open the task proxy could not make, show the error toast.
  starts[0]->reply(false, "");
  std::vector<std::string> errors, warnings;
  for (const auto& toast : shell.toasts) {
    if (toast.type == kToastError) errors.push_back(toast.text);
    if (toast.type == kToastWarning) warnings.push_back(toast.text);
  }
  // Three errors: the file and javascript addresses, and the https one whose start failed.
  EXPECT_EQ(errors, std::vector<std::string>(3, "The file, folder or address could not be opened."));
  // Without an address there is nothing to open, and the toast says so.
  EXPECT_EQ(warnings, std::vector<std::string>{"No feedback address is known for this product."});
}

// ---- messages to the product ----

TEST_F(ControllerTest, DiagnoseOnStartAnnouncesAutoPackAndFinishesWithThePackage) {
  // Both values are read as hexadecimal, with or without a prefix: 0x2a is 42, and 1234 is 4660 in
  // decimal.
  SetSwitches({{"diagnose-on-start", ""}, {"msg-handle", "0x2a"}, {"msg-id", "1234"}});
  Make();
  AddSamples(5);
  shell.NotifyCurrentBrand(shell.current, false);
  ASSERT_EQ(shell.sent.size(), 1u);
  json start = base::ParseJsonText(shell.sent[0].text);
  EXPECT_EQ(start["content"], json({{"scene", "auto_pack_result"}}));
  EXPECT_EQ(start["request_id"], 4660);
  EXPECT_EQ(shell.sent[0].window, 0x2au);
  EXPECT_EQ(shell.sent[0].id, 4660u);
  AnswerLocalParts();
  AnswerNetwork(kNoConnectivity);
  // The end of an automatic run starts the packing by itself. The steps depend on each other: save
  // the user data, pack it with the log, and then send the finish message, as that names the
  // package.
  EXPECT_EQ(shell.collect_requests, 1);
  Invocation* save = Last(tools, "action.save.userdata");
  ASSERT_TRUE(save);
  EXPECT_EQ(save->payload, "/data/b/recover/diagnosis.json");
  EXPECT_FALSE(Last(tools, "action.packet.files"));  // packed after the save
  save->reply(true, "");
  Invocation* pack = Last(tools, "action.packet.files");
  ASSERT_TRUE(pack);
  zel::plugin::tools_kit::PacketFilesParam param;
  ASSERT_TRUE(zel::plugin::tools_kit::ParsePacketFilesParam(pack->payload, &param));
  EXPECT_EQ(param.dst_full_path, "/data/b/brand_curavel_data_2026-01-02T03-04-05.zip");
  ASSERT_EQ(param.src_files.size(), 2u);
  EXPECT_EQ(param.src_files[0].files_path, std::set<std::string>{"/data/b/recover/diagnosis.json"});
  EXPECT_EQ(param.src_files[1].relative_path, "/data/b/log/run.log");
  // The finish message has to wait for the package, so the start message is still the only one.
  EXPECT_EQ(shell.sent.size(), 1u);
  pack->reply(true, param.dst_full_path);
  ASSERT_EQ(shell.sent.size(), 2u);
  // The product gets the bare file name, not the path it was packed to.
  EXPECT_EQ(base::ParseJsonText(shell.sent[1].text)["content"],
            json({{"result_file_name", "brand_curavel_data_2026-01-02T03-04-05.zip"}, {"source", "auto_diagnose"}}));
  // The automatic source holds for one run and falls back once its message is out. Otherwise the
  // user's next run would be announced and packed as automatic.
  EXPECT_EQ(controller->finish_source(), kNormalDiagnose);
  // The user's restart afterwards is a normal one.
  controller->StartDiagnosis(true);
  EXPECT_EQ(base::ParseJsonText(shell.sent.back().text)["content"], json({{"scene", "normal"}}));
  AnswerLocalParts();
  AnswerNetwork(kNoConnectivity);
  // A normal run packs nothing, so its message has no result_file_name.
  EXPECT_EQ(base::ParseJsonText(shell.sent.back().text)["content"], json({{"source", "normal_diagnose"}}));
  EXPECT_EQ(SentStates(), (std::vector<std::string>{"start", "finish", "start", "finish"}));
}

TEST_F(ControllerTest, RestartCancelAndBrandChangeMessages) {
  // A sign before the prefix is accepted too. previous-pid is what makes the first brand
  // notification send the restart message.
  SetSwitches({{"msg-handle", "+0x10"}, {"msg-id", "0x1234"}, {"previous-pid", "5344"}});
  Make();
  shell.NotifyCurrentBrand(shell.current, false);
  ASSERT_EQ(shell.sent.size(), 1u);
  json restart = base::ParseJsonText(shell.sent[0].text);
  EXPECT_EQ(restart["state"], "restart");
  EXPECT_EQ(restart["content"], json({{"previous_pid", "5344"}}));
  EXPECT_EQ(restart["sender"]["pid"], static_cast<uint64_t>(::getpid()));
  controller->StartDiagnosis(false);
  shell.NotifyCurrentBrand(shell.current, false);  // a brand change sends nothing
  // The brand change has already cancelled the run, yet the button still sends its message.
  controller->OnCancelDiagnoseButtonClick();
  EXPECT_EQ(SentStates(), (std::vector<std::string>{"restart", "start", "cancel"}));
  EXPECT_TRUE(base::ParseJsonText(shell.sent.back().text)["content"].is_null());
  // Compares the raw text, which fixes the key order and the absence of spaces, and not just the
  // parsed values.
  EXPECT_EQ(shell.sent.back().text.find(R"({"content":null,"request_id":4660,"sender":{"pid":)"), 0u);
}

TEST_F(ControllerTest, SendButtonCodes) {
  // Without the switches: 6 at once, nothing sent.
  Make();
  std::vector<int> codes;
  controller->OnSendMsgToBizButtonClick([&](int code) { codes.push_back(code); });
  EXPECT_EQ(codes, std::vector<int>{6});
  EXPECT_TRUE(shell.sent.empty());

  // The controller already exists, so these switches are read when a message is sent and not kept
  // from Init(). 2a without a prefix is a valid handle.
  SetSwitches({{"msg-handle", "2a"}, {"msg-id", "7"}});
  controller->OnSendMsgToBizButtonClick([&](int code) { codes.push_back(code); });
  Last(tools, "action.save.userdata")->reply(true, "");
  Last(tools, "action.packet.files")->reply(true, "/data/b/brand_x.zip");
  ASSERT_EQ(shell.sent.size(), 1u);
  EXPECT_EQ(base::ParseJsonText(shell.sent[0].text)["content"]["source"], "click_send");
  // The sender's codes are passed on unchanged.
  for (int code : {0, 2, 4}) shell.sent[0].done(code);
  EXPECT_EQ(codes, (std::vector<int>{6, 0, 2, 4}));

  // A failed save or package: 6 and its ERROR line.
  for (bool save_ok : {false, true}) {
    zc::testing::ScopedLogCapture logs;
    controller->OnSendMsgToBizButtonClick([&](int code) { codes.push_back(code); });
    Last(tools, "action.save.userdata")->reply(save_ok, "");
    if (save_ok) Last(tools, "action.packet.files")->reply(false, "");
    EXPECT_EQ(codes.back(), 6);
    EXPECT_TRUE(logs.Contains("save latest diagnosis result failed"));
  }
  // An empty package path (the brand's name cannot name a file).
  shell.current.name = "";
  controller->OnSendMsgToBizButtonClick([&](int code) { codes.push_back(code); });
  // No save reply is given here: without a package path the step gives up at once with code 6.
  EXPECT_EQ(codes.back(), 6);
  EXPECT_EQ(shell.sent.size(), 1u);
}

TEST_F(ControllerTest, AnUnparsableHandleSendsNothing) {
  // zz is not hexadecimal. A valid msg-id alone is not enough, as a message needs both values.
  SetSwitches({{"msg-handle", "zz"}, {"msg-id", "1"}});
  Make();
  zc::testing::ScopedLogCapture logs;
  controller->StartDiagnosis(false);
  EXPECT_TRUE(shell.sent.empty());
  EXPECT_TRUE(logs.Contains("ConstructStartMsgContent msg hwnd or msg id empty"));
  std::vector<int> codes;
  controller->OnSendMsgToBizButtonClick([&](int code) { codes.push_back(code); });
  EXPECT_EQ(codes, std::vector<int>{6});
}

TEST_F(ControllerTest, WithoutAPageTheStatusStaysRunning) {
  Make(false);
  AddSamples(5);
  controller->StartDiagnosis(false);
  AnswerLocalParts();
  AnswerNetwork(kNoConnectivity);
  // Module lists need a page that is active; the part does not finish.
  EXPECT_EQ(controller->GetAnalyzeStatus(), kAnalyzeRunning);
  // The end report depends on the six parts together, so the one that is still open holds it back.
  EXPECT_TRUE(Reports("diagnosis_end").empty());
}

}  // namespace
}  // namespace curavel
