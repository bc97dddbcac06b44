/*
 * Drives the VespinDetector plug-in and the VespinDetecter worker under it against a scripted
 * library, so each test chooses the return codes, the task ids and the moment a result arrives. In
 * the fixture tests an action enters through DispatchAction, the library records what reached it,
 * and Deliver sends results back by task id; Flush comes before the replies, events and task count
 * are compared. Most asynchronous actions answer twice, first with the task id and then with the
 * result, while streaming actions send their interim results as context events. The plain TEST
 * cases use the worker alone, for its initialisation and its code conversion.
 */
#include "plugins/net_detector/vespin_detector/vespin_detector.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/json_text.h"
#include "plugins/net_detector/test/scripted_vespin.h"
#include "plugins/net_detector/test/test_support.h"
#include "testing/log_capture.h"

namespace zel::plugin::vespin_detector {
namespace {

using net_detector_test::EventContext;
using net_detector_test::Reply;
using net_detector_test::ReplyLog;
using net_detector_test::ScriptedVespin;
using namespace std::chrono_literals;

// Member order matters: the worker is built from library_.Functions() and the detector holds a
// lambda that returns a raw pointer to the worker. Destruction runs in reverse, so the detector
// goes first and the library last.
class VespinDetectorTest : public ::testing::Test {
 protected:
  // The context is set before Init, the order every fixture test relies on.
  VespinDetectorTest() {
    detector_->SetContext(context_);
    EXPECT_TRUE(detector_->Init());
  }

  // For actions that answer inside DispatchAction: the wait is 0 ms, so a later reply counts as a
  // failure. Without a reply it returns an empty Reply, since front() on an empty list would be
  // undefined.
  Reply Once(const std::string& action, const std::string& payload = "") {
    ReplyLog log;
    detector_->DispatchAction(action, payload, log.Callback());
    EXPECT_TRUE(log.WaitFor(1, 0ms)) << action << " did not answer at once";
    return log.replies().empty() ? Reply{} : log.replies().front();
  }
  // The exact text of the first reply; for id 5 it is {"action_request_id":5}.
  static std::string First(uint32_t id) { return "{\"action_request_id\":" + std::to_string(id) + "}"; }

  ScriptedVespin library_;
  VespinDetecter worker_{library_.Functions(), {"/var/log/zc", "k3y"}};
  std::shared_ptr<EventContext> context_ = std::make_shared<EventContext>();
  std::shared_ptr<VespinDetector> detector_ =
      std::make_shared<VespinDetector>([this] { return &worker_; });
};

// Two starts on one worker must share a single initialisation.
TEST(VespinDetecterTest, InitialisesTheLibraryOnceWithItsSettings) {
  ScriptedVespin library;
  {
    // The inner scope destroys the worker before the checks, so the count covers its whole life.
    VespinDetecter worker(library.Functions(), {"/logs", "abc"});
    uint32_t id = 0;
    worker.DoEnvDetect(1, &id, [](const std::string&) {});
    worker.DoEnvDetect(2, &id, [](const std::string&) {});
    EXPECT_TRUE(worker.enabled());
  }
  EXPECT_EQ(library.init_count(), 1);
  // Compared as exact text, so the key order counts too. The first setting arrives as log_path,
  // the second as info_key; the other two values are the worker's own.
  EXPECT_EQ(library.init_settings(),
            R"({"info_key":"abc","log_config":{"log_path":"/logs","min_log_level":0,"process_name":"net_checker"}})");
}

TEST(VespinDetecterTest, AccessKeyIsNeverLogged) {
  zc::testing::ScopedLogCapture log;
  ScriptedVespin library;
  VespinDetecter worker(library.Functions(), {"/logs", "Secret0Key1ForThe2Test3Only4567"});
  std::string out;
  worker.QueryAdaptersInfo(&out);
  // Shows that the capture did see the initialisation, so the next check cannot pass merely
  // because nothing was logged. That check looks for the start of the key only, and so also
  // catches a shortened key.
  EXPECT_TRUE(log.Contains("InitializeVespinSDK init_result: 0"));
  EXPECT_FALSE(log.Contains("Secret0Key1"));
}

// Code -1004 leaves the worker usable just as 0 does, while -1005 and -1003 disable it. A disabled
// worker answers both calls with kDetectNotEnabled, and no start reaches the library.
TEST(VespinDetecterTest, InitialisationFailureDisablesTheWorker) {
  struct Case {
    int32_t init_code;
    bool enabled;
  } cases[] = {{0, true}, {-1004, true}, {-1005, false}, {-1003, false}};
  for (const Case& c : cases) {
    ScriptedVespin library;
    library.SetInitCode(c.init_code);
    VespinDetecter worker(library.Functions(), {});
    EXPECT_EQ(worker.enabled(), c.enabled) << c.init_code;
    uint32_t id = 7;
    std::string out;
    int32_t expected = c.enabled ? 0 : kDetectNotEnabled;
    EXPECT_EQ(worker.DoEnvDetect(3, &id, [](const std::string&) {}), expected) << c.init_code;
    EXPECT_EQ(worker.QueryAdaptersInfo(&out), expected) << c.init_code;
    EXPECT_EQ(library.starts().size(), c.enabled ? 1u : 0u) << c.init_code;
  }
}

// Only -1007, -3001 and -3002 keep a code of their own here; the other failures, the unlisted -42
// among them, become -1001. So does -1004, although initialisation accepts it.
TEST(VespinDetecterTest, ConvertsLibraryCodes) {
  const std::pair<int32_t, int32_t> table[] = {{0, 0},         {-1000, -1001}, {-1003, -1001}, {-1005, -1001},
                                               {-1007, -1004}, {-3001, -2001}, {-3002, -2002}, {-1004, -1001},
                                               {-42, -1001}};
  for (const auto& [sdk, plugin] : table) EXPECT_EQ(ConvertSdkCode(sdk), plugin) << sdk;
}

// Each row gives an action, its payload and what the library must receive. Type 6 actions send a
// fixed parameter object. Type 7 actions add net_detect_task_type to the caller's object and
// overwrite a value already there: connect_detect is given 9 and sends 2.
TEST_F(VespinDetectorTest, SingleResultActionsAnswerIdThenResult) {
  struct Case {
    const char* action;
    const char* payload;
    int type;
    const char* params;  // what reached the library
    // False for the two actions that skip the id reply and answer with the result alone.
    bool first_reply;
  } cases[] = {
      {"get_network_enviroment", "ignored", 1, "", true},
      {"domain_detect", R"([{"domain":"a","host":"h","destip":""}])", 2, R"([{"domain":"a","host":"h","destip":""}])",
       true},
      {"get_vpn_info", "", 6, R"({"net_env_detect_task_type":3})", true},
      {"get_client_info", "", 6, R"({"net_env_detect_task_type":6})", true},
      {"get_dns_info", "", 6, R"({"net_env_detect_task_type":5})", true},
      {"get_hosts_info", "", 6, R"({"net_env_detect_task_type":1})", true},
      {"get_system_proxy_info", "", 6, R"({"net_env_detect_task_type":4})", false},
      {"get_routetable_info", "", 6, R"({"net_env_detect_task_type":2})", true},
      {"dns_detect", R"({"domain":"d","ips":[]})", 7, R"({"domain":"d","ips":[],"net_detect_task_type":1})", true},
      {"connect_detect", R"({"net_detect_task_type":9,"domain":"d"})", 7, R"({"domain":"d","net_detect_task_type":2})",
       true},
      {"http_request_detect", R"({"domain":"d"})", 7, R"({"domain":"d","net_detect_task_type":3})", true},
      {"get_ip_info", R"({"ips":["1.2.3.4"]})", 7, R"({"ips":["1.2.3.4"],"net_detect_task_type":4})", true},
      {"get_firewall_status", "", 6, R"({"net_env_detect_task_type":7})", true},
      {"get_proxy_config", "", 5, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    ReplyLog log;
    detector_->DispatchAction(c.action, c.payload, log.Callback());
    ASSERT_FALSE(library_.starts().empty());
    ScriptedVespin::Start start = library_.starts().back();
    EXPECT_EQ(start.type, c.type);
    EXPECT_EQ(start.params, c.params);
    // The library and worker are shared by all rows, so a count of one also shows that the
    // previous row left no task behind.
    EXPECT_EQ(worker_.TaskCountForTesting(), 1u);
    library_.Deliver(start.id, R"({"result":"r"})");
    library_.Deliver(start.id, R"({"result":"again"})");  // a second result finds no task
    library_.Flush();
    std::vector<Reply> expected;
    if (c.first_reply) expected.push_back({true, First(start.id)});
    expected.push_back({true, R"({"result":"r"})"});
    EXPECT_EQ(log.replies(), expected);
    EXPECT_EQ(worker_.TaskCountForTesting(), 0u);
  }
}

// A refused start gives one failed reply with the converted code and no task id, and leaves no
// task. For example -1005 from the library becomes "error_code: -1001".
TEST_F(VespinDetectorTest, RefusedStartsAnswerOnceWithTheCode) {
  struct Case {
    int32_t sdk_code;
    const char* text;
  } cases[] = {{-1005, "error_code: -1001"}, {-1003, "error_code: -1001"}, {-1007, "error_code: -1004"}};
  for (const Case& c : cases) {
    library_.SetNextStartCode(c.sdk_code);
    ReplyLog log;
    detector_->DispatchAction("domain_detect", "[]", log.Callback());
    ASSERT_TRUE(log.WaitFor(1, 0ms));
    EXPECT_EQ(log.replies(), (std::vector<Reply>{{false, c.text}})) << c.sdk_code;
    EXPECT_EQ(worker_.TaskCountForTesting(), 0u);
  }
}

// The library hands out id 5 twice while the first task is still waiting. The second start is
// refused with -1002 and must not replace the first task, or the result for 5 would go to the
// wrong caller.
TEST_F(VespinDetectorTest, DuplicateIdKeepsTheFirstTask) {
  zc::testing::ScopedLogCapture log_lines;
  library_.SetNextId(5);
  ReplyLog first, second;
  detector_->DispatchAction("get_dns_info", "", first.Callback());
  library_.SetNextId(5);
  detector_->DispatchAction("get_hosts_info", "", second.Callback());
  EXPECT_EQ(second.replies(), (std::vector<Reply>{{false, "error_code: -1002"}}));
  EXPECT_TRUE(log_lines.Contains("zel::plugin::vespin_detector::VespinDetecter::DoTaskInternal duplicate task"));
  library_.Deliver(5, "{\"dns\":1}");
  library_.Flush();
  EXPECT_EQ(first.replies(), (std::vector<Reply>{{true, First(5)}, {true, "{\"dns\":1}"}}));
  EXPECT_EQ(second.replies().size(), 1u);
}

// The result is set to arrive before the start has returned its id. It has to be held back until
// the id reply is out, otherwise the caller would get a result for a task it has not been told
// about.
TEST_F(VespinDetectorTest, ResultBeforeTheStartReturnsComesAfterTheFirstReply) {
  library_.SetQuickResult("{\"quick\":true}");
  ReplyLog log;
  detector_->DispatchAction("get_client_info", "", log.Callback());
  ASSERT_TRUE(log.WaitFor(2));
  library_.Flush();
  uint32_t id = library_.starts().back().id;
  EXPECT_EQ(log.replies(), (std::vector<Reply>{{true, First(id)}, {true, "{\"quick\":true}"}}));
  EXPECT_EQ(worker_.TaskCountForTesting(), 0u);
}

TEST_F(VespinDetectorTest, ResultDeliveredInsideTheStartCallComesAfterTheFirstReply) {
  // A library that answers at once, on the starting thread: the start must
  // not wait on itself.
  struct Case {
    const char* action;
    const char* payload;
    const char* result;
  } cases[] = {{"get_client_info", "", "{\"inline\":1}"},
               {"netlink_detect", R"({"type":0,"params":{}})", R"({"finished":true,"inline":2})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    library_.SetInlineResult(c.result);
    ReplyLog log;
    // The start runs on its own thread so that this one can limit the wait to 5 s instead of
    // blocking inside DispatchAction.
    std::thread caller([&] { detector_->DispatchAction(c.action, c.payload, log.Callback()); });
    ASSERT_TRUE(log.WaitFor(2, 5s)) << "the start never returned";
    caller.join();
    uint32_t id = library_.starts().back().id;
    EXPECT_EQ(log.replies(), (std::vector<Reply>{{true, First(id)}, {true, c.result}}));
    EXPECT_EQ(worker_.TaskCountForTesting(), 0u);
  }
}

// Of the five deliveries, n=1 and n=2 become events, because the string "yes" does not count as a
// true "finished". The unparsable text appears in neither replies nor events, n=3 becomes the
// second reply and ends the task, and n=4 comes too late.
TEST_F(VespinDetectorTest, NetlinkStreamsEventsUntilFinished) {
  zc::testing::ScopedLogCapture log_lines;
  ReplyLog log;
  detector_->DispatchAction("netlink_detect", R"({"type":1,"params":{}})", log.Callback());
  uint32_t id = library_.starts().back().id;
  EXPECT_EQ(library_.starts().back().type, 3);
  library_.Deliver(id, R"({"finished":false,"n":1})");
  library_.Deliver(id, "not json");
  library_.Deliver(id, R"({"finished":"yes","n":2})");
  library_.Deliver(id, R"({"finished":true,"n":3})");
  library_.Deliver(id, R"({"finished":false,"n":4})");  // after the end: no task
  library_.Flush();
  EXPECT_EQ(log.replies(), (std::vector<Reply>{{true, First(id)}, {true, R"({"finished":true,"n":3})"}}));
  EXPECT_EQ(context_->events(), (std::vector<std::string>{R"(netlink_detect_data|{"finished":false,"n":1})",
                                                          R"(netlink_detect_data|{"finished":"yes","n":2})"}));
  EXPECT_TRUE(log_lines.Contains("parse network environment detect param failed"));
  EXPECT_TRUE(log_lines.Contains("parse json failed"));
  EXPECT_EQ(worker_.TaskCountForTesting(), 0u);
}

// Two end conditions meet here: the worker drops its task at a top-level "finished", while the
// plug-in sends the second reply only when "finished" is true inside DownloadTest.
TEST_F(VespinDetectorTest, SpeedTestEndsOnlyAtDownloadTestFinished) {
  ReplyLog log;
  detector_->DispatchAction("net_speed_test", R"({"download_test":{}})", log.Callback());
  uint32_t id = library_.starts().back().id;
  EXPECT_EQ(library_.starts().back().type, 4);
  // The first two become events; the second also ends the worker's task, so the last two find
  // none. That gives two events and no second reply.
  const char* partials[] = {R"({"DownloadTest":{"speed":1}})", R"({"finished":true})",
                            R"({"DownloadTest":{"finished":false}})", R"({"DownloadTest":[1]})"};
  for (const char* p : partials) library_.Deliver(id, p);
  library_.Flush();
  // A top-level "finished" ends the worker's task though the plug-in fires it.
  EXPECT_EQ(worker_.TaskCountForTesting(), 0u);
  EXPECT_EQ(log.replies(), (std::vector<Reply>{{true, First(id)}}));
  EXPECT_EQ(context_->events().size(), 2u);

  ReplyLog second;
  detector_->DispatchAction("net_speed_test", "", second.Callback());
  id = library_.starts().back().id;
  library_.Deliver(id, R"({"DownloadTest":{"speed":1}})");
  library_.Deliver(id, R"({"DownloadTest":{"finished":true}})");
  library_.Flush();
  EXPECT_EQ(second.replies(),
            (std::vector<Reply>{{true, First(id)}, {true, R"({"DownloadTest":{"finished":true}})"}}));
  // The newest event is still the interim one, so the finishing result was sent as a reply and not
  // as an event as well.
  EXPECT_EQ(context_->events().back(), R"(speed_test_detect_data|{"DownloadTest":{"speed":1}})");
}

// The worker and the context outlive the detector here, so late results still have a route in.
// They must touch neither the caller's callback nor the context: the id reply stays the only one.
TEST_F(VespinDetectorTest, StreamResultsAfterTheObjectIsGoneAreDropped) {
  ReplyLog log;
  detector_->DispatchAction("netlink_detect", "{}", log.Callback());
  uint32_t id = library_.starts().back().id;
  detector_.reset();
  library_.Deliver(id, R"({"finished":false})");
  library_.Deliver(id, R"({"finished":true})");
  library_.Flush();
  EXPECT_EQ(log.replies().size(), 1u);
  EXPECT_TRUE(context_->events().empty());
}

// After a cancel the caller hears nothing more, though the worker still counts the task, since
// cancelling does not itself remove the entry.
TEST_F(VespinDetectorTest, CancelStopsTheSecondReply) {
  ReplyLog log;
  detector_->DispatchAction("domain_detect", "[]", log.Callback());
  uint32_t id = library_.starts().back().id;
  EXPECT_EQ(Once("vespin_cancel_task", "{\"request_id\":" + std::to_string(id) + "}"),
            (Reply{true, "error_code: 0"}));
  library_.Deliver(id, "{}");
  library_.Flush();
  EXPECT_EQ(log.replies(), (std::vector<Reply>{{true, First(id)}}));
  EXPECT_EQ(worker_.TaskCountForTesting(), 1u);  // the library reports nothing more for it
  // Without a request_id the cancel still goes to the library, with id 0.
  EXPECT_EQ(Once("vespin_cancel_task", "{}"), (Reply{true, "error_code: 0"}));
  EXPECT_EQ(library_.cancels(), (std::vector<int32_t>{static_cast<int32_t>(id), 0}));
}

// The payload must be a JSON object: an array, plain text and an empty string are each refused and
// logged.
TEST_F(VespinDetectorTest, CancelWithAnUnreadablePayload) {
  for (const char* payload : {"[1]", "not json", ""}) {
    zc::testing::ScopedLogCapture log_lines;
    EXPECT_EQ(Once("vespin_cancel_task", payload), (Reply{false, "parse json failed"})) << payload;
    EXPECT_TRUE(log_lines.Contains(std::string(" json parse failed: ") + payload));
  }
  // A request_id given as a string is not converted; it counts as 0. The single recorded cancel
  // also shows that none of the unreadable payloads reached the library.
  EXPECT_EQ(Once("vespin_cancel_task", R"({"request_id":"3"})"), (Reply{true, "error_code: 0"}));
  EXPECT_TRUE(library_.cancels() == std::vector<int32_t>{0});
}

// These actions answer within the call, which is why Once fits them. The flag is_root_cert picks
// the store, 1 for true and 0 for false, and an unreadable payload gives a failed reply with no
// text.
TEST_F(VespinDetectorTest, SynchronousActions) {
  EXPECT_EQ(Once("get_adapters_info"), (Reply{true, R"({"adapters_info":[{"ip":"10.0.0.2"}]})"}));
  EXPECT_EQ(Once("get_cert_list", R"({"is_root_cert":true})"), (Reply{true, R"({"cert_list":["Root A"]})"}));
  EXPECT_EQ(library_.last_store_selector(), 1);
  EXPECT_EQ(Once("get_cert_list", R"({"is_root_cert":false})"), (Reply{true, R"({"cert_list":["Ca B"]})"}));
  EXPECT_EQ(library_.last_store_selector(), 0);
  for (const char* payload : {"nope", "[true]"}) EXPECT_EQ(Once("get_cert_list", payload), (Reply{false, ""}));

  // The import reports its code in the reply text after conversion, so -3001 is seen as -2001.
  const std::pair<int32_t, Reply> imports[] = {{0, {true, "error_code: 0"}},
                                               {-3001, {false, "error_code: -2001"}},
                                               {-3002, {false, "error_code: -2002"}},
                                               {-1005, {false, "error_code: -1001"}}};
  for (const auto& [code, reply] : imports) {
    library_.SetNextStartCode(code);
    EXPECT_EQ(Once("cert_import", R"({"cert_path":"/c.pem"})"), reply) << code;
    EXPECT_EQ(library_.last_input(), R"({"cert_path":"/c.pem"})");
  }
  // Success or failure shows in the flag alone, with empty text. The payload is passed on
  // unparsed, as "x" shows below.
  EXPECT_EQ(Once("set_proxy_config", R"({"proxy_config":"p"})"), (Reply{true, ""}));
  library_.SetNextStartCode(-1005);
  EXPECT_EQ(Once("set_proxy_config", "x"), (Reply{false, ""}));
  EXPECT_EQ(library_.last_input(), "x");
}

// An array cannot take the added net_detect_task_type, so the text goes on as it came. Unlike a
// cancel, the action does not stop at the parse error; the failed reply carries the library's
// refusal.
TEST_F(VespinDetectorTest, DetectWithUnreadablePayloadGoesToTheLibraryUnchanged) {
  zc::testing::ScopedLogCapture log_lines;
  library_.SetNextStartCode(-1005);
  EXPECT_EQ(Once("dns_detect", "[1]"), (Reply{false, "error_code: -1001"}));
  EXPECT_EQ(library_.starts().back().params, "[1]");
  EXPECT_TRUE(log_lines.Contains("parse json failed"));
}

}  // namespace
}  // namespace zel::plugin::vespin_detector
